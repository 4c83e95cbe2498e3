// The registry lookup (getPersona_v2) with a stand-in for the access layer:
// the request, the reading of replies shaped like the real ones, the result
// line, the tax list, the boxes and silent mode.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/text.h"
#include "taxpayer/datoscuit.h"

namespace {

using taxpayer::TaxpayerLookup;
using taxpayer_test::JobFixture;
using Outcome = TaxpayerLookup::Outcome;

const std::string kIssuer = "20123456789";

std::string el(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

std::string envelope(const std::string& persona_return) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<ns2:getPersona_v2Response xmlns:ns2=\"http://a5.soap.ws.server.puc.sr/\"><personaReturn>" +
         persona_return + "</personaReturn></ns2:getPersona_v2Response></soap:Body></soap:Envelope>";
}

// datosGenerales as the registry sends it (members in alphabetical order).
struct General {
  std::string apellido = "PEREZ", nombre = "JUAN", razon_social, tipo_persona = "FISICA";
  std::string id = "20111111112", cod_postal = "1900", direccion = "CALLE 7 1234";
  std::string id_provincia = "1", localidad = "LA PLATA", estado = "ACTIVO";

  std::string xml() const {
    std::string dom = el("codPostal", cod_postal) + el("descripcionProvincia", "X") + el("direccion", direccion) +
                      el("idProvincia", id_provincia);
    if (!localidad.empty()) dom += el("localidad", localidad);
    dom += el("tipoDomicilio", "FISCAL");
    std::string g;
    if (!apellido.empty()) g += el("apellido", apellido);
    g += el("domicilioFiscal", dom) + el("estadoClave", estado) + el("idPersona", id) + el("mesCierre", "12");
    if (!nombre.empty()) g += el("nombre", nombre);
    if (!razon_social.empty()) g += el("razonSocial", razon_social);
    g += el("tipoClave", "CUIT") + el("tipoPersona", tipo_persona);
    return el("datosGenerales", g);
  }
};

std::string taxes(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& i : ids)
    out += el("impuesto", el("descripcionImpuesto", "IMP " + i) + el("idImpuesto", i) + el("periodo", "201101"));
  return out;
}

std::string regimen(const std::vector<std::string>& ids) {
  return el("datosRegimenGeneral",
            el("actividad", el("descripcionActividad", "SERVICIOS") + el("idActividad", "620100") +
                                el("nomenclador", "883") + el("orden", "1") + el("periodo", "201311")) +
                taxes(ids));
}

std::string metadata() {
  return el("metadata", el("fechaHora", "2021-06-20T14:38:12.163-03:00") + el("servidor", "setiwsh2"));
}

TEST(PersonaRequest, LinesValuesAndTheCopyWithoutCredentials) {
  comun::AccessCredentials cred{"TOK+/=", "SIG"};
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
      "xmlns:a5=\"http://a5.soap.ws.server.puc.sr/\">\r\n"
      "<soapenv:Header/>\r\n"
      "<soapenv:Body>\r\n"
      "   <a5:getPersona_v2>\r\n"
      "       <token>TOK+/=</token>\r\n"
      "       <sign>SIG</sign>\r\n"
      "       <cuitRepresentada>20123456789</cuitRepresentada>\r\n"
      "       <idPersona> 20111111112</idPersona>\r\n"
      "   </a5:getPersona_v2>\r\n"
      "</soapenv:Body>\r\n"
      "</soapenv:Envelope>\r\n";
  // Values are pasted as given, blanks included.
  EXPECT_EQ(taxpayer::persona_request(&cred, kIssuer, " 20111111112"), expected);

  const std::string copy = taxpayer::persona_request(nullptr, kIssuer, " 20111111112");
  EXPECT_EQ(copy.find("token"), std::string::npos);
  EXPECT_EQ(copy.find("sign>"), std::string::npos);
  EXPECT_NE(copy.find("<idPersona> 20111111112</idPersona>\r\n"), std::string::npos);
}

TEST(PersonaRequest, AValueCannotOpenOrCloseAnElement) {
  comun::AccessCredentials cred{"a<b", "c&d"};
  const std::string r = taxpayer::persona_request(&cred, kIssuer, "1</idPersona><x>\"'");
  EXPECT_NE(r.find("<token>a&lt;b</token>"), std::string::npos);
  EXPECT_NE(r.find("<sign>c&amp;d</sign>"), std::string::npos);
  EXPECT_NE(r.find("<idPersona>1&lt;/idPersona&gt;&lt;x&gt;&quot;&apos;</idPersona>"), std::string::npos);
}

TEST(VatCondition, FirstRuleThatApplies) {
  struct Case {
    std::vector<double> ids;
    std::string letter, text;
  } cases[] = {
      {{}, "F", "CONSUMIDOR FINAL"},
      {{10, 11}, "F", "CONSUMIDOR FINAL"},
      {{30, 20}, "M", "MONOTRIBUTO"},
      {{21}, "M", "MONOTRIBUTO"},
      {{22, 34}, "M", "MONOTRIBUTO"},
      {{11, 30}, "I", "IVA INSCRIPTO"},
      {{33, 32}, "E", "IVA EXENTO"},
      {{33}, "N", "IVA NO INSCRIPTO"},
      {{34, 10}, "Z", "NO ALCANZADO"},
  };
  for (const auto& c : cases) {
    auto v = taxpayer::vat_condition(c.ids);
    EXPECT_EQ(v.letter, c.letter) << c.text;
    EXPECT_EQ(v.text, c.text);
  }
}

// A taxpayer found: the result line, the tax list and the record, for a
// table of replies.
TEST(Lookup, FoundTaxpayersGiveTheirLineTaxListAndRecord) {
  General natural;
  natural.apellido = "MU+\xE6OZ, DE LA  CRUZ";  // the registry's N-tilde
  natural.nombre = "JUAN, CARLOS";
  natural.direccion = "CALLE 7, 1234";

  General company;
  company.apellido.clear();
  company.nombre.clear();
  company.razon_social = "EMPRESA DEL SUR, S.A.";
  company.tipo_persona = "JURIDICA";
  company.id = "30333333334";
  company.id_provincia = "0";
  company.localidad = "PALERMO";  // the capital's code wins over the locality sent
  company.cod_postal = "1425";

  General odd_type = natural;
  odd_type.tipo_persona = "JURIDICAS";  // anything but exactly JURIDICA is a natural person
  odd_type.razon_social = "NO SE LEE";
  odd_type.apellido = "GOMEZ";
  odd_type.nombre = "ANA";

  General unknown_province;
  unknown_province.apellido = "SOSA";
  unknown_province.id_provincia = "15";
  unknown_province.localidad = "";

  struct Case {
    std::string name, reply, line, tax_lines;
    std::string first_name, locality, vat_letter;
  } cases[] = {
      {"natural person, VAT registered",
       envelope(natural.xml() + regimen({"11", "30"}) + metadata()),
       "CUIT,20111111112,FISICA,MU\xA5OZ DE LA  CRUZ,JUAN CARLOS,CALLE 7 1234,LA PLATA,1,B,BUENOS AIRES,1900,I,"
       "IVA INSCRIPTO,ACTIVO," + kIssuer,
       "20111111112, 11\r\n20111111112, 30\r\n", "JUAN CARLOS", "LA PLATA", "I"},
      {"company in the capital, exempt",
       envelope(company.xml() + regimen({"10", "32", "33"}) + metadata()),
       "CUIT,30333333334,JURIDICA,EMPRESA DEL SUR S.A.,,CALLE 7 1234,C.A.B.A.,0,C,C.A.B.A,1425,E,IVA EXENTO,ACTIVO," +
           kIssuer,
       "30333333334, 10\r\n30333333334, 32\r\n30333333334, 33\r\n", "", "C.A.B.A.", "E"},
      {"simplified regime wins, tax number of four digits",
       envelope(odd_type.xml() +
                el("datosMonotributo", el("categoriaMonotributo", el("idCategoria", "1")) + taxes({"20"})) +
                regimen({"30", "1000"}) + metadata()),
       "CUIT,20111111112,JURIDICAS,GOMEZ,ANA,CALLE 7 1234,LA PLATA,1,B,BUENOS AIRES,1900,M,MONOTRIBUTO,ACTIVO," +
           kIssuer,
       "20111111112, 20\r\n20111111112, 30\r\n20111111112,***\r\n", "ANA", "LA PLATA", "M"},
      {"no taxes, province outside the table",
       envelope(unknown_province.xml() + metadata()),
       "CUIT,20111111112,FISICA,SOSA,JUAN,CALLE 7 1234,,15,,INEXISTENTE,1900,F,CONSUMIDOR FINAL,ACTIVO," + kIssuer,
       "", "JUAN", "", "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f("found");
    f.reply_text(c.reply);
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
    ASSERT_EQ(r.outcome, Outcome::Found) << f.box_texts() << f.errors();
    EXPECT_EQ(f.file("zorvcae.csv"), c.line + "\r\n");
    EXPECT_EQ(f.file("zorvcuitimp.csv"), c.tax_lines);
    EXPECT_FALSE(f.exists("zorverro.txt"));
    EXPECT_EQ(r.record.first_name, c.first_name);
    EXPECT_EQ(r.record.locality, c.locality);
    EXPECT_EQ(r.record.vat_letter, c.vat_letter);
    EXPECT_TRUE(r.record.empty.empty());
    ASSERT_EQ(f.ui->boxes.size(), 1u);
    EXPECT_EQ(f.ui->boxes[0].kind, platform::ui::Kind::Plain);
    EXPECT_EQ(f.ui->boxes[0].title, f.job.CVERSION);
  }
}

// The recorded homologation reply of getPersona (general regime, its
// fiscal address in the City of Buenos Aires without a locality), kept in
// the repository as a starting input of the reply fuzzer.
std::string recorded_reply() {
  return zorvtest::read_file(
      ZORV_SOURCE_DIR
      "/tests/fuzz/corpus/reply/getPersona-regimen-general-with-errorMonotributo-response");
}

// `text` with the first `what` replaced by `with`.
std::string swapped(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// The taxpayer's address is domicilioFiscal's alone. The registry lists
// datosGenerales' members alphabetically, so the taxpayer's tax office
// (dependencia, with an address of its own) comes before the fiscal
// address; a reply may name the office and no fiscal address: the address,
// locality, postcode and province are then empty, never the office's. A
// fiscal address without idProvincia names no province (not the City of
// Buenos Aires, code 0).
TEST(Lookup, TheAddressIsTheFiscalOneOrNone) {
  // The recorded reply without its error block, which would win over the data.
  const std::string real =
      swapped(recorded_reply(),
              "<errorMonotributo><error>Datos de monotributo incompletos- no posee "
              "categor\xC3\xAD"
              "a</error><mensaje>No cumple con las condiciones para "
              "enviar datos monotributo</mensaje></errorMonotributo>",
              "");
  const std::string fiscal =
      "<domicilioFiscal><codPostal>1030</codPostal><descripcionProvincia>CIUDAD AUTONOMA BUENOS "
      "AIRES</descripcionProvincia><direccion>LARREA 1</direccion><idProvincia>0</idProvincia>"
      "<tipoDomicilio>FISCAL</tipoDomicilio></domicilioFiscal>";
  const std::string office =
      "<dependencia><codPostal>5000</codPostal><descripcionDependencia>AGENCIA NRO. 3 "
      "CORDOBA</descripcionDependencia><descripcionProvincia>CORDOBA</descripcionProvincia>"
      "<direccion>BOULEVARD SAN JUAN 325 PB</direccion><idDependencia>263</idDependencia>"
      "<idProvincia>3</idProvincia><localidad>CORDOBA</localidad></dependencia>";
  auto with_fiscal = [&](const std::string& replacement) {
    return swapped(real, fiscal, office + replacement);
  };
  const std::string head = "CUIT,20201797064,FISICA,VICTORIA CAROLINA,DARIO,";
  const std::string tail = ",I,IVA INSCRIPTO,ACTIVO," + kIssuer + "\r\n";
  struct Case {
    std::string name, reply, address_fields, address_box;
  } cases[] = {
      {"the recorded reply: the City of Buenos Aires", real, "LARREA 1,C.A.B.A.,0,C,C.A.B.A,1030",
       "DOMICILIO: LARREA 1\r\nLOCALIDAD: C.A.B.A.\r\nPROVINCIA: 0 C.A.B.A\r\nCOD.POSTAL: 1030"},
      {"the tax office before the fiscal address", with_fiscal(fiscal),
       "LARREA 1,C.A.B.A.,0,C,C.A.B.A,1030",
       "DOMICILIO: LARREA 1\r\nLOCALIDAD: C.A.B.A.\r\nPROVINCIA: 0 C.A.B.A\r\nCOD.POSTAL: 1030"},
      {"the tax office and no fiscal address", with_fiscal(""), ",,,,,",
       "DOMICILIO: \r\nLOCALIDAD: \r\nPROVINCIA:  \r\nCOD.POSTAL: \r\n"},
      {"a fiscal address without province or locality",
       with_fiscal(swapped(fiscal, "<idProvincia>0</idProvincia>", "")), "LARREA 1,,,,,1030",
       "DOMICILIO: LARREA 1\r\nLOCALIDAD: \r\nPROVINCIA:  \r\nCOD.POSTAL: 1030"},
      {"a fiscal address with a locality and no province",
       with_fiscal(
           swapped(fiscal, "<idProvincia>0</idProvincia>", "<localidad>PALERMO</localidad>")),
       "LARREA 1,PALERMO,,,,1030",
       "DOMICILIO: LARREA 1\r\nLOCALIDAD: PALERMO\r\nPROVINCIA:  \r\nCOD.POSTAL: 1030"},
      {"a fiscal address in Cordoba with its locality",
       with_fiscal(swapped(fiscal, "<idProvincia>0</idProvincia>",
                           "<idProvincia>3</idProvincia><localidad>VILLA CARLOS PAZ</localidad>")),
       "LARREA 1,VILLA CARLOS PAZ,3,X,CORDOBA,1030",
       "DOMICILIO: LARREA 1\r\nLOCALIDAD: VILLA CARLOS PAZ\r\nPROVINCIA: 3 CORDOBA\r\nCOD.POSTAL: "
       "1030"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f("address");
    f.reply_text(c.reply);
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20201797064", "", "", kIssuer,
                                       comun::ServerMode::Homologation, false);
    ASSERT_EQ(r.outcome, Outcome::Found) << f.box_texts() << f.errors();
    EXPECT_EQ(f.file("zorvcae.csv"), head + c.address_fields + tail);
    ASSERT_EQ(f.ui->boxes.size(), 1u);
    EXPECT_NE(f.ui->boxes[0].text.find(c.address_box), std::string::npos) << f.ui->boxes[0].text;
  }
}

TEST(Lookup, TheBoxShowsTheDataBeforeTheNTildeRepair) {
  JobFixture f("box");
  General g;
  g.apellido = "MU+\xE6OZ, PEREZ";
  f.reply_text(envelope(g.xml() + regimen({"30"})));
  auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
  ASSERT_EQ(r.outcome, Outcome::Found);
  EXPECT_EQ(r.record.id, "20111111112");
  EXPECT_EQ(r.record.key_type, "CUIT");
  EXPECT_EQ(r.record.key_state, "ACTIVO");
  EXPECT_EQ(r.record.province_code, "1");
  EXPECT_EQ(r.record.province_letter, "B");
  EXPECT_EQ(r.record.province_name, "BUENOS AIRES");
  EXPECT_EQ(r.record.postcode, "1900");
  EXPECT_EQ(r.record.vat_text, "IVA INSCRIPTO");
  ASSERT_EQ(f.ui->boxes.size(), 1u);
  EXPECT_EQ(f.ui->boxes[0].text,
            "DATOS CONSULTADOS:\r\n\r\nTIPO INSCRIPCION: CUIT\r\n" + platform::W("Nº INSCRIPCION: ") +
                "20111111112\r\nTIPO PERSONA: FISICA\r\nAPELLIDO/RAZON SOCIAL: MU+\xE6OZ PEREZ\r\n"
                "NOMBRE: JUAN\r\nDOMICILIO: CALLE 7 1234\r\nLOCALIDAD: LA PLATA\r\n"
                "PROVINCIA: 1 BUENOS AIRES\r\nCOD.POSTAL: 1900\r\nINSCRIPCION: I IVA INSCRIPTO\r\n"
                "STATUS: ACTIVO");
}

TEST(Lookup, TaxListAccumulatesFromLookupToLookup) {
  JobFixture f("accumulate");
  f.reply_text(envelope(General().xml() + regimen({"5", "217"})));
  taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
  taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
  EXPECT_EQ(f.file("zorvcuitimp.csv"),
            "20111111112,  5\r\n20111111112,217\r\n20111111112,  5\r\n20111111112,217\r\n");
}

// The registry's errors: boxes and lines, never a result line.
TEST(Lookup, RegistryErrorsAreReportedAndNoDataIsRead) {
  const std::string data = General().xml() + regimen({"30"});
  struct Case {
    std::string name, reply, errors;
    std::vector<std::string> boxes;
  } cases[] = {
      {"SOAP fault",
       "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
       "<soapenv:Fault><faultcode>soap:Server</faultcode><faultstring>No existe persona con ese Id</faultstring>"
       "</soapenv:Fault></soapenv:Body></soapenv:Envelope>",
       "ERROR FAULTSTRING: No existe persona con ese Id\r\n",
       {"ERROR: \r\nNo existe persona con ese Id"}},
      {"registration errors, and the ERROR pairs of a later block too",
       envelope(el("errorConstancia", el("apellido", "X") + el("error", "La CUIT se encuentra inactiva") +
                                          el("error", "Domicilio no confirmado") + el("idPersona", "2")) +
                el("errorMonotributo", el("error", "Sin categoria") + el("mensaje", "No cumple"))),
       "ERROR CONSTANCIA: La CUIT se encuentra inactiva\r\nERROR CONSTANCIA: Domicilio no confirmado\r\n"
       "ERROR CONSTANCIA: Sin categoria\r\n",
       {"ERROR CONSTANCIA: La CUIT se encuentra inactiva", "ERROR CONSTANCIA: Domicilio no confirmado",
        "ERROR CONSTANCIA: Sin categoria"}},
      {"general-regime error beside the taxpayer's data",
       envelope(data + el("errorRegimenGeneral", el("error", "Sin actividades") + el("mensaje", "No cumple")) +
                metadata()),
       "ERROR REGIMEN GENERAL: Sin actividades No cumple\r\n", {"ERROR REGIMEN GENERAL: Sin actividades\r\nNo cumple"}},
      {"the recorded reply: general regime with a simplified-regime error",
       envelope(data + el("errorMonotributo",
                          el("error", platform::W("Datos de monotributo incompletos- no posee categoría")) +
                              el("mensaje", "No cumple con las condiciones para enviar datos monotributo")) +
                metadata()),
       platform::W("ERROR MONOTRIBUTO: Datos de monotributo incompletos- no posee categoría") +
           " No cumple con las condiciones para enviar datos monotributo\r\n",
       {platform::W("ERROR MONOTRIBUTO: Datos de monotributo incompletos- no posee categoría") +
        "\r\nNo cumple con las condiciones para enviar datos monotributo"}},
      {"an ERROR without its MENSAJE, and one that ends the reply, are passed over",
       envelope(el("errorMonotributo", el("error", "A") + el("error", "B") + el("mensaje", "MB")) +
                el("errorMonotributo", el("error", "LAST"))),
       "ERROR MONOTRIBUTO: B MB\r\n", {"ERROR MONOTRIBUTO: B\r\nMB"}},
      {"a reply without any known name",
       envelope(metadata()),
       "ERROR INDETERMINADO... REVISAR XML DE RESPUESTA\r\n", {"ERROR INDETERMINADO... REVISAR XML RESPUESTA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool silent : {false, true}) {
      JobFixture f("errors");
      f.job.LSILENCIOSO = silent;
      f.reply_text(c.reply);
      auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
      EXPECT_EQ(r.outcome, Outcome::NoData);
      EXPECT_EQ(f.errors(), c.errors);
      EXPECT_FALSE(f.exists("zorvcae.csv"));
      EXPECT_FALSE(f.exists("zorvcuitimp.csv"));
      if (silent) {
        EXPECT_TRUE(f.ui->boxes.empty()) << f.box_texts();
        continue;
      }
      ASSERT_EQ(f.ui->boxes.size(), c.boxes.size()) << f.box_texts();
      for (std::size_t i = 0; i < c.boxes.size(); ++i) {
        EXPECT_EQ(f.ui->boxes[i].text, c.boxes[i]);
        EXPECT_EQ(f.ui->boxes[i].kind, platform::ui::Kind::Warning);
        EXPECT_EQ(f.ui->boxes[i].title, f.job.CVERSION);
      }
    }
  }
}

TEST(Lookup, TransportFailureOrEmptyReplyIsIndeterminate) {
  for (auto kind : {taxaccess::WsReply::Kind::Error, taxaccess::WsReply::Kind::Empty,
                    taxaccess::WsReply::Kind::NoObject}) {
    JobFixture f("transport");
    f.port->reply.kind = kind;
    f.port->reply.text = kind == taxaccess::WsReply::Kind::Error ? "ERROR" : "";
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
    EXPECT_EQ(r.outcome, Outcome::NoData);
    EXPECT_EQ(f.errors(), "ERROR INDETERMINADO... REVISAR XML DE RESPUESTA\r\n");
    EXPECT_FALSE(f.exists("zorvcae.csv"));
  }
}

TEST(Connection, EndpointsTicketFileAndTicketProblems) {
  {
    JobFixture f("conn");
    f.reply_text(envelope(General().xml()));
    taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Production, false);
    ASSERT_EQ(f.port->ticket_files.size(), 1u);
    EXPECT_EQ(f.port->ticket_files[0], f.job.CPATHOUT + "zorva5_" + kIssuer + "_prod.tkt");
    EXPECT_EQ(f.port->url_at_post, "https://aws.afip.gov.ar/sr-padron/webservices/personaServiceA5");
  }
  {
    JobFixture f("conn-test");
    comun::AccessCredentials cred;
    ASSERT_TRUE(taxpayer::CONEXIONWS(f.job, kIssuer, comun::ServerMode::Homologation, cred));
    EXPECT_EQ(f.port->ticket_files[0], f.job.CPATHOUT + "zorva5_" + kIssuer + "_test.tkt");
    EXPECT_EQ(f.job.endpoints.CWSNEGURL, "https://awshomo.afip.gov.ar/sr-padron/webservices/personaServiceA5");
    EXPECT_EQ(f.job.endpoints.CSERVICIOWEB, "ws_sr_constancia_inscripcion");
    EXPECT_EQ(f.job.endpoints.CIDUNICO, "3508230626");
    EXPECT_EQ(f.job.endpoints.CWSAAURL, "https://wsaahomo.afip.gov.ar/ws/services/LoginCms");
    EXPECT_EQ(cred.CTOKEN, "TOKEN-1");
  }
  // Both ticket boxes are shown in silent mode too; nothing is posted.
  {
    JobFixture f("no-ticket");
    f.job.LSILENCIOSO = true;
    f.port->has_ticket = false;
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
    EXPECT_EQ(r.outcome, Outcome::NotSent);
    EXPECT_TRUE(f.port->requests.empty());
    EXPECT_EQ(f.errors(), "PROBLEMAS CON EL TICKET DE ACCESO\r\n");
    ASSERT_EQ(f.ui->boxes.size(), 1u);
    EXPECT_EQ(f.ui->boxes[0].text, "PROBLEMAS CON EL TICKET DE ACCESO...\r\nNO SE PUEDE CONTINUAR...");
  }
  {
    JobFixture f("no-sign");
    f.job.LSILENCIOSO = true;
    f.port->cred.CSIGN.clear();
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
    EXPECT_EQ(r.outcome, Outcome::NotSent);
    EXPECT_TRUE(f.port->requests.empty());
    EXPECT_FALSE(f.exists("zorverro.txt"));
    ASSERT_EQ(f.ui->boxes.size(), 1u);
    EXPECT_EQ(f.ui->boxes[0].text, "ERROR EN TOKEN O SIGN");
  }
}

TEST(Copies, RequestCopyInDebugReplyCopyUnderTheSwitch) {
  JobFixture f("copies");
  f.job.LXMLDIFERENCIADO = true;
  const std::string fault =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
      "<soapenv:Fault><faultcode>soap:Server</faultcode><faultstring>X</faultstring></soapenv:Fault>"
      "</soapenv:Body></soapenv:Envelope>";
  f.reply_text(fault);
  taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, true);
  ASSERT_EQ(f.port->requests.size(), 1u);
  EXPECT_NE(f.port->requests[0].find("<token>TOKEN-1</token>"), std::string::npos);
  EXPECT_EQ(f.file("pedidoa5_20111111112.xml"), taxpayer::persona_request(nullptr, kIssuer, "20111111112"));
  EXPECT_EQ(f.file("pedidoa5_20111111112.xml").find("TOKEN-1"), std::string::npos);
  EXPECT_EQ(f.file("respuestaa5_20111111112.xml"), fault + "\x1a");

  // Without debug and without the switch neither copy is written.
  JobFixture g("no-copies");
  g.reply_text(fault);
  taxpayer::TRAIGODATOSCUIT(g.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
  EXPECT_FALSE(g.exists("pedidoa5_20111111112.xml"));
  EXPECT_FALSE(g.exists("respuestaa5_20111111112.xml"));
}

TEST(Copies, ARequestCopyThatCannotBeCreatedStopsTheLookup) {
  JobFixture f("no-copy");
  f.job.LSILENCIOSO = true;
  f.job.CPATHIN = (f.dir / "missing").string() + "/";
  f.reply_text(envelope(General().xml()));
  auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, true);
  EXPECT_EQ(r.outcome, Outcome::NotSent);
  EXPECT_TRUE(f.port->requests.empty());
  ASSERT_EQ(f.ui->boxes.size(), 1u);
  EXPECT_EQ(f.ui->boxes[0].text, "NO SE PUDO CREAR " + f.job.CPATHIN + "pedidoa5_20111111112.xml");
  EXPECT_EQ(f.ui->boxes[0].kind, platform::ui::Kind::Plain);
}

// The CUIT names files in the input and output folders: a value that is no
// number never becomes part of a path.
TEST(Copies, ACuitThatIsNoNumberNamesNoFile) {
  for (std::string bad : {"../../etc/x", "2011/1", "abc"}) {
    JobFixture f("bad-cuit");
    f.job.LXMLDIFERENCIADO = true;
    f.reply_text(envelope(General().xml()));
    auto r = taxpayer::TRAIGODATOSCUIT(f.job, bad, "", "", kIssuer, comun::ServerMode::Homologation, true);
    EXPECT_EQ(r.outcome, Outcome::NotSent);
    EXPECT_TRUE(f.port->requests.empty());
    EXPECT_EQ(f.errors(), "VALOR NO NUMERICO PARA NOMBRE DE ARCHIVO: " + bad + "\r\n");
  }
  JobFixture f("bad-issuer");
  auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", "../x", comun::ServerMode::Homologation, false);
  EXPECT_EQ(r.outcome, Outcome::NotSent);
  EXPECT_TRUE(f.port->ticket_files.empty());
}

}  // namespace
