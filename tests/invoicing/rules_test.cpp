#include <gtest/gtest.h>

#include "fixture.h"
#include "invoicing/datosfac.h"
#include "invoicing/reply_rules.h"

namespace {

using taxaccess::FlatReply;
using invoicing_test::JobFixture;

// Flattened forms of real replies (the service's header block first, the
// voucher's block after it, the error block last).
const FlatReply kApproved = {
    {"FECAESOLICITARRESPONSE", ""}, {"FECAESOLICITARRESULT", ""}, {"FECABRESP", ""},
    {"CUIT", "20267565393"}, {"PTOVTA", "4000"}, {"CBTETIPO", "1"},
    {"FCHPROCESO", "20210701172101"}, {"CANTREG", "1"}, {"RESULTADO", "A"},
    {"REPROCESO", "N"}, {"FEDETRESP", ""}, {"FECAEDETRESPONSE", ""}, {"CONCEPTO", "3"},
    {"DOCTIPO", "80"}, {"DOCNRO", "30000000007"}, {"CBTEDESDE", "1836"},
    {"CBTEHASTA", "1836"}, {"CBTEFCH", "20210701"}, {"RESULTADO", "A"},
    {"CAE", "71263951827464"}, {"CAEFCHVTO", "20210711"}};

FlatReply with_obs() {
  FlatReply r = kApproved;
  r.insert(r.end() - 2, {{"OBSERVACIONES", ""}, {"OBS", ""}, {"CODE", "10217"},
                         {"MSG", "El credito fiscal ..."}});
  return r;
}

FlatReply rejected(const char* first_result) {
  FlatReply r = kApproved;
  r[8].value = first_result;
  r[18].value = "R";
  r[19].value = "";
  r[20].value = "";
  return r;
}

FlatReply rejected_with_errors() {
  FlatReply r = rejected("R");
  r.insert(r.end(), {{"ERRORS", ""}, {"ERR", ""}, {"CODE", "10016"},
                     {"MSG", "El numero o fecha del comprobante no se corresponde"},
                     {"ERR", ""}, {"CODE", " 10015 "}, {"MSG", " Otro "}});
  return r;
}

FlatReply rejected_with_detail_obs() {
  FlatReply r = rejected("R");
  r.insert(r.end() - 2, {{"OBSERVACIONES", ""}, {"OBS", ""}, {"CODE", "10048"},
                         {"MSG", "Msg del detalle"}});
  return r;
}

struct Case {
  const char* name;
  FlatReply reply;
  bool error;
  std::string boxes;   // box texts joined by "|" (not silent)
  std::string lines;   // error-file content
};

TEST(ErrorRules, TableOfReplies) {
  const std::vector<Case> cases = {
      {"approved", kApproved, false, "", ""},
      {"approved with observations", with_obs(), false, "", ""},
      {"rejected with errors", rejected_with_errors(), true,
       "ERROR : 10016\r\nEl numero o fecha del comprobante no se corresponde|"
       "ERROR : 10015\r\nOtro|",
       "10016 - El numero o fecha del comprobante no se corresponde\r\n10015 - Otro\r\n"},
      {"rejected with detail observations", rejected_with_detail_obs(), true,
       "OPERACION RECHAZADA\r\nOBSERVACIONES: 10048\r\nMsg del detalle|",
       "10048 - Msg del detalle\r\n"},
      {"partial approval counts as rejected", rejected("P"), true,
       "OPERACION RECHAZADA\r\nOBSERVACIONES: \r\n|", " - \r\n"},
      {"soap fault: no rule", {{"FAULTSTRING", "Server was unable to process request."}}, false,
       "", ""},
      {"empty reply (ERROR or not XML)", {}, false, "", ""},
      {"error block without codes", {{"ERRORS", ""}, {"ERR", ""}}, true, "", ""},
      {"code as the very last pair",
       {{"ERRORS", ""}, {"CODE", "1"}, {"MSG", "a"}, {"CODE", "2"}}, true, "ERROR : 1\r\na|",
       "1 - a\r\n"},
      {"service unavailable page", {{"H1", "Service Unavailable"}, {"RESULTADO", "R"}}, true,
       "RESPUESTA AFIP: 'SERVICE UNAVAILABLE' (Servicio No Disponible)|",
       "RESPUESTA AFIP: 'SERVICE UNAVAILABLE' (Servicio No Disponible)\r\n"},
      {"other html page hides Resultado", {{"H1", "Bad Request"}, {"RESULTADO", "R"}}, false,
       "", ""},
      {"events after the error block count too",
       {{"ERRORS", ""}, {"CODE", "600"}, {"MSG", "token"}, {"EVENTS", ""}, {"EVT", ""},
        {"CODE", "22"}, {"MSG", "aviso"}},
       true, "ERROR : 600\r\ntoken|ERROR : 22\r\naviso|", "600 - token\r\n22 - aviso\r\n"},
  };
  for (const auto& c : cases) {
    // The authorization decides on an approval before anything is reported.
    EXPECT_EQ(invoicing::reply_reports_error(c.reply), c.error) << c.name;
    for (bool silent : {false, true}) {
      JobFixture f("rules");
      f.job.LSILENCIOSO = silent;
      EXPECT_EQ(invoicing::HAYERRORES_FAC(f.job, c.reply), c.error) << c.name;
      EXPECT_EQ(f.box_texts(), silent ? "" : c.boxes) << c.name << " silent=" << silent;
      EXPECT_EQ(f.errors(), c.lines) << c.name;
      for (const auto& b : f.ui->boxes) {
        EXPECT_EQ(b.kind, platform::ui::Kind::Warning);
        EXPECT_EQ(b.title, f.job.CVERSION);
      }
    }
  }
}

}  // namespace

namespace {

std::string sample_text(const std::string& name) {
  return zorvtest::read_file(std::string(ZORV_SOURCE_DIR) + "/tests/invoicing/data/" + name);
}

std::string names_of(const taxaccess::FlatReply& r) {
  std::string out;
  for (const auto& f : r) out += f.name + "=" + f.value + " ";
  return out;
}

TEST(InvoiceReader, KeepsTheServiceNamesOfARealReply) {
  JobFixture f("reader");
  auto flat = invoicing::LEERXMLFAC(f.job, sample_text("FECompUltimoAutorizado-response.xml"),
                                    "todos");
  // The header's <id> is one of the names; envelope elements never are.
  EXPECT_EQ(names_of(flat), "ID=4.3.0.0 PTOVTA=4000 CBTETIPO=1 CBTENRO=1835 ");
  EXPECT_TRUE(invoicing::LEERXMLFAC(f.job, sample_text("FECompUltimoAutorizado-response.xml"),
                                    "TA")
                  .empty());
  EXPECT_TRUE(invoicing::LEERXMLFAC(f.job, "ERROR", "TODOS").empty());

  // The hand-made replies of the rule table have the real order of names.
  auto approved = invoicing::LEERXMLFAC(
      f.job, sample_text("FECAESolicitar-approved-with-obs-response.xml"), "TODOS");
  ASSERT_FALSE(approved.empty());
  EXPECT_EQ(approved.front().name, "ID");
  approved.erase(approved.begin());
  FlatReply expected = with_obs();
  for (auto& p : approved)
    if (p.name == "MSG") p.value = p.value.substr(0, 17) + " ...";
  EXPECT_EQ(names_of(approved), names_of(expected));
  EXPECT_FALSE(invoicing::HAYERRORES_FAC(f.job, approved));
}

}  // namespace
