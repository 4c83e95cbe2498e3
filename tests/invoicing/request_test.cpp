#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoicing/request.h"

namespace {

using invoicing::authorization_request;
using invoicing::query_request;

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

const char* kEnvelope =
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";

comun::InvoiceRecordSet full_records() {
  comun::InvoiceRecordSet r;
  r.ACABENT = {{"0005", "011", " 3", "20240105", "20240120", "20240101", "20240131",
                " 20111111112 ", "80", "100.00", "", " ", "123.00", "PES", "1.00", "3", "ACME SA"}};
  r.ACABIVA = {{"5", "100.00", "21.00"}, {"4", "0", "0"}};
  r.ACABOTI = {{"99", "Tasa <Municipal> & \"Otros\"", "100.00", "1.00", "1.50"},
               {"7", " ", "", "", "0.50"}};
  r.ACABOPC = {{"2101", "0123"}};
  r.ACABMUL = {{"80", "20111111112", "100"}};
  r.AASOCENT = {{"1", "0005", "119", "20111111112", "20240101"}};
  r.APERASOC = {{"20231201", "20231231"}, {"20230101", "20230131"}};
  r.AACTIVI = {{"620100"}, {"631100"}};
  return r;
}

std::vector<std::string> full_body() {
  return {
      "      <FeCAEReq>",
      "         <FeCabReq>",
      "            <CantReg>1</CantReg>",
      "            <PtoVta>5</PtoVta>",
      "            <CbteTipo>011</CbteTipo>",
      "         </FeCabReq>",
      "         <FeDetReq>",
      "            <FECAEDetRequest>",
      "               <Concepto>3</Concepto>",
      "               <DocTipo>80</DocTipo>",
      "               <DocNro>20111111112</DocNro>",
      "               <CbteDesde>120</CbteDesde>",
      "               <CbteHasta>122</CbteHasta>",
      "               <CbteFch>20240105</CbteFch>",
      "               <ImpTotal>123.00</ImpTotal>",
      "               <ImpTotConc>0.00</ImpTotConc>",
      "               <ImpNeto>100.00</ImpNeto>",
      "               <ImpOpEx>0.00</ImpOpEx>",
      "               <ImpTrib>2.00</ImpTrib>",
      "               <ImpIVA>21.00</ImpIVA>",
      "               <FchServDesde>20240101</FchServDesde>",
      "               <FchServHasta>20240131</FchServHasta>",
      "               <FchVtoPago>20240120</FchVtoPago>",
      "               <MonId>PES</MonId>",
      "               <MonCotiz>1.00</MonCotiz>",
      "               <CbtesAsoc>",
      "                  <CbteAsoc>",
      "                     <Tipo>1</Tipo>",
      "                     <PtoVta>0005</PtoVta>",
      "                     <Nro>119</Nro>",
      "                     <Cuit>20111111112</Cuit>",
      "                     <CbteFch>20240101</CbteFch>",
      "                  </CbteAsoc>",
      "               </CbtesAsoc>",
      "               <Tributos>",
      "                  <Tributo>",
      "                     <Id>99</Id>",
      "                     <Desc>Tasa &lt;Municipal&gt; &amp; &quot;Otros&quot;</Desc>",
      "                     <BaseImp>100.00</BaseImp>",
      "                     <Alic>1.00</Alic>",
      "                     <Importe>1.50</Importe>",
      "                  </Tributo>",
      "                  <Tributo>",
      "                     <Id>7</Id>",
      "                     <Importe>0.50</Importe>",
      "                  </Tributo>",
      "               </Tributos>",
      "               <Iva>",
      "                  <AlicIva>",
      "                     <Id>5</Id>",
      "                     <BaseImp>100.00</BaseImp>",
      "                     <Importe>21.00</Importe>",
      "                  </AlicIva>",
      "                  <AlicIva>",
      "                     <Id>4</Id>",
      "                     <BaseImp>0</BaseImp>",
      "                     <Importe>0</Importe>",
      "                  </AlicIva>",
      "               </Iva>",
      "               <Opcionales>",
      "                  <Opcional>",
      "                     <Id>2101</Id>",
      "                     <Valor>0123</Valor>",
      "                  </Opcional>",
      "               </Opcionales>",
      "               <Compradores>",
      "                  <Comprador>",
      "                     <DocTipo>80</DocTipo>",
      "                     <DocNro>20111111112</DocNro>",
      "                     <Porcentaje>100</Porcentaje>",
      "                  </Comprador>",
      "               </Compradores>",
      "               <PeriodoAsoc>",
      "                  <FchDesde>20231201</FchDesde>",
      "                  <FchHasta>20231231</FchHasta>",
      "               </PeriodoAsoc>",
      "               <Actividades>",
      "                  <Actividad>",
      "                     <Id>620100</Id>",
      "                  </Actividad>",
      "                  <Actividad>",
      "                     <Id>631100</Id>",
      "                  </Actividad>",
      "               </Actividades>",
      "            </FECAEDetRequest>",
      "         </FeDetReq>",
      "      </FeCAEReq>",
      "   </FECAESolicitar>",
      "</soap:Body>",
      "</soap:Envelope>",
      "<!zorvtak4 2.63  20240405>",
  };
}

TEST(AuthorizationRequest, FullRecordSetGivesTheExactText) {
  comun::AccessCredentials cred{"TOKEN-abc", "SIGN-xyz"};
  auto r = authorization_request(full_records(), &cred, "20123456789", 120,
                                 "ZORVTAK4 2.63  20240405");
  std::vector<std::string> expected = {
      kEnvelope,
      "<soap:Header/>",
      "<soap:Body>",
      "   <FECAESolicitar xmlns=\"http://ar.gov.afip.dif.FEV1/\">",
      "      <Auth>",
      "         <Token>TOKEN-abc</Token>",
      "         <Sign>SIGN-xyz</Sign>",
      "         <Cuit>20123456789</Cuit>",
      "      </Auth>",
  };
  for (const auto& l : full_body()) expected.push_back(l);
  EXPECT_EQ(r.text(), crlf(expected));
  EXPECT_EQ(r.cuit_line(), 7u);  // the eighth line
}

TEST(AuthorizationRequest, WithoutCredentialsHoldsNoTokenOrSign) {
  auto r = authorization_request(full_records(), nullptr, "20123456789", 120, "");
  const std::string text = r.text();
  EXPECT_EQ(text.find("Token"), std::string::npos);
  EXPECT_EQ(text.find("Sign>"), std::string::npos);
  EXPECT_EQ(r.lines()[r.cuit_line()], "         <Cuit>20123456789</Cuit>");
  // No version text: the envelope's end is the last line.
  EXPECT_EQ(r.lines().back(), "</soap:Envelope>");
}

TEST(AuthorizationRequest, MinimalHeaderAndEmptyAmounts) {
  comun::InvoiceRecordSet rs;
  rs.ACABENT = {{"12", "6", "1", "20240105", "  ", "", "", "  ", "99", "", "", "", "", "DOL",
                 "900.5", "1", ""}};
  rs.ACABOTI = {{"99", "x", "10", "1", "1.10"}, {"99", "x", "10", "1", "-1.10"}};
  rs.ACABIVA = {{"3", "0", "0.00"}};
  auto r = authorization_request(rs, nullptr, "2", 7, "");
  const std::string t = r.text();
  for (const char* want :
       {"<PtoVta>12</PtoVta>", "<DocNro>0</DocNro>", "<CbteDesde>7</CbteDesde>",
        "<CbteHasta>7</CbteHasta>", "<ImpTotal></ImpTotal>", "<ImpTotConc>0.00</ImpTotConc>",
        "<ImpNeto>0.00</ImpNeto>", "<ImpOpEx>0.00</ImpOpEx>", "<ImpTrib>0.00</ImpTrib>",
        "<ImpIVA>0.00</ImpIVA>", "<Iva>", "<MonCotiz>900.5</MonCotiz>"})
    EXPECT_NE(t.find(want), std::string::npos) << want;
  for (const char* absent : {"Tributos", "FchVtoPago", "FchServDesde", "FchServHasta",
                             "CbtesAsoc", "Opcionales", "Compradores", "PeriodoAsoc",
                             "Actividades"})
    EXPECT_EQ(t.find(absent), std::string::npos) << absent;
}

TEST(AuthorizationRequest, CallerValuesCannotAddElements) {
  comun::InvoiceRecordSet rs = full_records();
  rs.ACABENT[0][comun::InvoiceHeader::kCurrency] = "PES</MonId><MonCotiz>999</MonCotiz><MonId>";
  rs.ACABENT[0][comun::InvoiceHeader::kDocNumber] = "1'2\"3";
  auto t = authorization_request(rs, nullptr, "20<x>", 1, "").text();
  EXPECT_NE(t.find("<MonId>PES&lt;/MonId&gt;&lt;MonCotiz&gt;999&lt;/MonCotiz&gt;&lt;MonId&gt;</MonId>"),
            std::string::npos);
  EXPECT_NE(t.find("<DocNro>1&apos;2&quot;3</DocNro>"), std::string::npos);
  EXPECT_NE(t.find("<Cuit>20&lt;x&gt;</Cuit>"), std::string::npos);
}

TEST(QueryRequest, LastNumberRequestLineByLine) {
  comun::AccessCredentials cred{"T", "S"};
  auto r = query_request("FECompUltimoAutorizado", &cred, "20123456789",
                         {{"PtoVta", "0005"}, {"CbteTipo", "011"}});
  EXPECT_EQ(r.text(), crlf({
                          kEnvelope,
                          "<soap:Body>   ",
                          "   <FECompUltimoAutorizado xmlns=\"http://ar.gov.afip.dif.FEV1/\">",
                          "      <Auth>",
                          "         <Token>T</Token>",
                          "         <Sign>S</Sign>",
                          "         <Cuit>20123456789</Cuit>",
                          "      </Auth>",
                          "      <PtoVta>0005</PtoVta>",
                          "      <CbteTipo>011</CbteTipo>",
                          "   </FECompUltimoAutorizado>",
                          "</soap:Body>",
                          "</soap:Envelope>",
                      }));
  auto bare = query_request("FECompTotXRequest", nullptr, "20123456789", {});
  EXPECT_EQ(bare.lines().size(), 9u);
  EXPECT_EQ(bare.lines()[3], "      <Auth>");
  EXPECT_EQ(bare.lines()[4], "         <Cuit>20123456789</Cuit>");
}

}  // namespace
