#include "taxpayer/datoscuit.h"

#include <cerrno>
#include <cstdio>

#include "comun/provincias.h"
#include "comun/writefile.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "platform/ui.h"

namespace taxpayer {

namespace {

constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kA5Ns = "http://a5.soap.ws.server.puc.sr/";

class AccessPort : public RegistryPort {
 public:
  bool ticket(comun::JobContext& job, const std::string& ticket_file, const std::string& cuit,
              comun::AccessCredentials& cred) override {
    return taxaccess::LEERULTIMOTKT(job, ticket_file, cuit, cred);
  }
  taxaccess::WsReply post(comun::JobContext& job, const std::string& request) override {
    // No SOAP action: the header carries "NONE".
    return taxaccess::LLAMARALWSNEG(job, request, "CONSULTARCUIT");
  }
};

std::unique_ptr<RegistryPort>& port_slot() {
  static std::unique_ptr<RegistryPort> port = std::make_unique<AccessPort>();
  return port;
}

// Replaces `path` with `data`; false when the file cannot be written.
bool write_copy(const std::string& path, const std::string& data) {
  return platform::write_replacing(path, data);
}

// Index of the first pair of a name, or reply.size().
std::size_t first_index(const taxaccess::FlatReply& reply, std::string_view name) {
  for (std::size_t i = 0; i < reply.size(); ++i)
    if (reply[i].name == name) return i;
  return reply.size();
}

std::string without_commas(std::string s) { return platform::replace_all(std::move(s), ",", ""); }

// The taxpayer's address: the members of domicilioFiscal, and nothing
// else. The registry lists the members of datosGenerales alphabetically, so
// the taxpayer's tax office (dependencia, with an address, locality,
// postcode and province of its own) comes before the fiscal address, and a
// reply may name the office and no fiscal address at all: the office's
// address is never the taxpayer's.
std::string fiscal(const taxaccess::FlatReply& reply, std::string_view name) {
  for (const auto& f : reply)
    if (f.name == name && f.within == "DOMICILIOFISCAL") return f.value;
  return {};
}

// The registry's error blocks; true when one was found and reported.
bool report_errors(comun::JobContext& job, const taxaccess::FlatReply& reply) {
  const bool loud = !job.LSILENCIOSO;
  const std::size_t n = reply.size();

  if (std::size_t i = first_index(reply, "FAULTSTRING"); i < n) {
    if (loud) platform::ui::warning("ERROR: \r\n" + reply[i].value, job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "ERROR FAULTSTRING: " + reply[i].value);
    return true;
  }
  if (std::size_t i = first_index(reply, "ERRORCONSTANCIA"); i < n) {
    for (std::size_t k = i + 1; k < n; ++k) {
      if (reply[k].name != "ERROR") continue;
      const std::string text = "ERROR CONSTANCIA: " + platform::trim(reply[k].value);
      if (loud) platform::ui::warning(text, job.CVERSION);
      comun::WRITEFILE(job.CFILEERROR, text);
    }
    return true;
  }
  // A regime block: every ERROR directly followed by its MENSAJE.
  auto regime = [&](std::string_view block, const std::string& label) {
    std::size_t i = first_index(reply, block);
    if (i >= n) return false;
    for (std::size_t k = i + 1; k + 1 < n; ++k) {
      if (reply[k].name != "ERROR" || reply[k + 1].name != "MENSAJE") continue;
      const std::string code = platform::trim(reply[k].value);
      const std::string message = platform::trim(reply[k + 1].value);
      if (loud) platform::ui::warning(label + code + "\r\n" + message, job.CVERSION);
      comun::WRITEFILE(job.CFILEERROR, label + code + " " + message);
    }
    return true;
  };
  if (regime("ERRORREGIMENGENERAL", "ERROR REGIMEN GENERAL: ")) return true;
  if (regime("ERRORMONOTRIBUTO", "ERROR MONOTRIBUTO: ")) return true;
  return false;
}

// The values the lookup ran with are of no use once it has ended; the
// driver ends the run right after.
void discard_run_values(comun::JobContext& job) {
  job.records = {};
  job.endpoints = {};
  job.CCAE.clear();
  job.CNROCOMP.clear();
  job.CVTOCAE.clear();
  job.CSTRINGCODBARAFIP.clear();
  job.CRAZONSOC.clear();
}

TaxpayerLookup read_taxpayer(comun::JobContext& job, const taxaccess::FlatReply& reply,
                             const std::string& represented_cuit) {
  TaxpayerLookup out;
  out.outcome = TaxpayerLookup::Outcome::Found;
  TaxpayerRecord& r = out.record;

  r.person_type = first_value(reply, "TIPOPERSONA");
  std::string surname, first_name;
  if (platform::trim(r.person_type) == "JURIDICA") {
    surname = first_value(reply, "RAZONSOCIAL");
  } else {
    surname = first_value(reply, "APELLIDO");
    first_name = first_value(reply, "NOMBRE");
  }
  surname = without_commas(surname);
  first_name = without_commas(first_name);
  const std::string address = without_commas(fiscal(reply, "DIRECCION"));

  // A fiscal address without a province names none: neither code 0, the
  // City of Buenos Aires, nor "INEXISTENTE".
  r.province_code = fiscal(reply, "IDPROVINCIA");
  const bool has_province = !platform::trim(r.province_code).empty();
  const double province = platform::val(r.province_code);
  if (has_province) {
    const comun::ProvinceInfo info = comun::PROVI2AFIP(province);
    r.province_letter = platform::trim(info.letter);
    r.province_name = platform::trim(info.name);
  }
  const std::string locality = has_province && province == 0
                                   ? std::string("C.A.B.A.")
                                   : without_commas(fiscal(reply, "LOCALIDAD"));

  r.postcode = fiscal(reply, "CODPOSTAL");
  r.key_type = first_value(reply, "TIPOCLAVE");
  r.id = first_value(reply, "IDPERSONA");
  r.key_state = first_value(reply, "ESTADOCLAVE");

  std::vector<double> tax_ids;
  std::vector<std::string> tax_lines;
  for (const auto& f : reply) {
    if (f.name != "IDIMPUESTO") continue;
    const double id = platform::val(platform::trim(f.value));
    tax_ids.push_back(id);
    tax_lines.push_back(r.id + "," + platform::str_columns(id, 3));
  }
  const VatCondition vat = vat_condition(tax_ids);
  r.vat_letter = vat.letter;
  r.vat_text = vat.text;

  if (!job.LSILENCIOSO) {
    const std::vector<std::string> lines = {
        "DATOS CONSULTADOS:",
        "",
        "TIPO INSCRIPCION: " + r.key_type,
        platform::W("Nº INSCRIPCION: ") + r.id,
        "TIPO PERSONA: " + r.person_type,
        "APELLIDO/RAZON SOCIAL: " + surname,
        "NOMBRE: " + first_name,
        "DOMICILIO: " + address,
        "LOCALIDAD: " + locality,
        "PROVINCIA: " + r.province_code + " " + r.province_name,
        "COD.POSTAL: " + r.postcode,
        "INSCRIPCION: " + r.vat_letter + " " + r.vat_text,
        "STATUS: " + r.key_state,
    };
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    platform::ui::msg(text, job.CVERSION);
  }

  r.first_name = comun::RARO2OEM(first_name);
  r.address = comun::RARO2OEM(address);
  r.locality = comun::RARO2OEM(locality);

  const std::vector<std::string> fields = {
      r.key_type,        r.id,           r.person_type,        comun::RARO2OEM(surname),
      r.first_name,      r.address,      r.locality,           r.province_code,
      r.province_letter, r.province_name, r.postcode,          r.vat_letter,
      r.vat_text,        r.key_state,    represented_cuit,
  };
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  comun::WRITEFILE(job.CFILESALIDA, line);
  for (const auto& l : tax_lines) comun::WRITEFILE(job.CFILESALIDAIMP, l);
  return out;
}

}  // namespace

void set_registry_port(std::unique_ptr<RegistryPort> port) {
  port_slot() = port ? std::move(port) : std::make_unique<AccessPort>();
}

RegistryPort& registry_port() { return *port_slot(); }


std::string persona_request(const comun::AccessCredentials* cred, std::string_view represented_cuit,
                            std::string_view cuit) {
  auto element = [](std::string_view name, std::string_view value) {
    return "       <" + std::string(name) + ">" + platform::xml::escape(value) + "</" + std::string(name) + ">\r\n";
  };
  std::string r;
  r += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  r += "<soapenv:Envelope xmlns:soapenv=\"" + std::string(kSoapEnvelopeNs) + "\"\r\n";
  r += "xmlns:a5=\"" + std::string(kA5Ns) + "\">\r\n";
  r += "<soapenv:Header/>\r\n";
  r += "<soapenv:Body>\r\n";
  r += "   <a5:getPersona_v2>\r\n";
  if (cred) {
    r += element("token", cred->CTOKEN);
    r += element("sign", cred->CSIGN);
  }
  r += element("cuitRepresentada", represented_cuit);
  r += element("idPersona", cuit);
  r += "   </a5:getPersona_v2>\r\n";
  r += "</soapenv:Body>\r\n";
  r += "</soapenv:Envelope>\r\n";
  return r;
}

VatCondition vat_condition(const std::vector<double>& tax_ids) {
  auto has = [&](double v) {
    for (double t : tax_ids)
      if (t == v) return true;
    return false;
  };
  if (tax_ids.empty()) return {"F", "CONSUMIDOR FINAL"};
  if (has(20) || has(21) || has(22)) return {"M", "MONOTRIBUTO"};
  if (has(30)) return {"I", "IVA INSCRIPTO"};
  if (has(32)) return {"E", "IVA EXENTO"};
  if (has(33)) return {"N", "IVA NO INSCRIPTO"};
  if (has(34)) return {"Z", "NO ALCANZADO"};
  return {"F", "CONSUMIDOR FINAL"};
}

bool CONEXIONWS(comun::JobContext& job, const std::string& cuit, comun::ServerMode mode,
                comun::AccessCredentials& cred, bool /*debug*/) {
  // The represented CUIT names the ticket file.
  if (!comun::check_name_part(job, cuit)) return false;
  job.endpoints = taxaccess::endpoints_for(taxaccess::Service::Registry, mode);
  const std::string ticket_file =
      job.CPATHOUT + "zorva5_" + cuit + comun::mode_suffix(mode) + ".tkt";
  const bool got = registry_port().ticket(job, ticket_file, cuit, cred);
  return taxaccess::usable_credentials(job, got, cred);
}

TaxpayerLookup TRAIGODATOSCUIT(comun::JobContext& job, const std::string& cuit,
                               const std::string& /*pdf_flag*/, const std::string& /*open_flag*/,
                               const std::string& represented_cuit, comun::ServerMode mode,
                               bool debug) {
  TaxpayerLookup out;
  comun::AccessCredentials cred;
  if (!CONEXIONWS(job, represented_cuit, mode, cred, debug)) return out;
  // The CUIT looked up names the copies in the input folder.
  if (!comun::check_name_part(job, cuit)) return out;

  const std::string request = persona_request(&cred, represented_cuit, cuit);
  if (debug) {
    const std::string path = job.CPATHIN + "pedidoa5_" + cuit + ".xml";
    if (!write_copy(path, persona_request(nullptr, represented_cuit, cuit))) {
      platform::ui::msg("NO SE PUDO CREAR " + path, job.CVERSION);
      return out;
    }
  }

  const taxaccess::WsReply reply = registry_port().post(job, request);
  if (job.LXMLDIFERENCIADO)
    write_copy(job.CPATHIN + "respuestaa5_" + cuit + ".xml", reply.text + '\x1a');  // a copy that fails is skipped

  const bool usable = reply.kind == taxaccess::WsReply::Kind::Text;
  const taxaccess::FlatReply flat = taxaccess::LEERXML(job, usable ? reply.text : "", "CONSULTARCUIT");

  out.outcome = TaxpayerLookup::Outcome::NoData;
  if (report_errors(job, flat)) {
    // reported
  } else if (first_index(flat, "TIPOPERSONA") < flat.size()) {
    out = read_taxpayer(job, flat, represented_cuit);
  } else {
    if (!job.LSILENCIOSO)
      platform::ui::warning("ERROR INDETERMINADO... REVISAR XML RESPUESTA", job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "ERROR INDETERMINADO... REVISAR XML DE RESPUESTA");
  }
  discard_run_values(job);
  return out;
}

}  // namespace taxpayer
