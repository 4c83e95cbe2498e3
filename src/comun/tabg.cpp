#include "comun/tabg.h"

#include "errorlog/errors.h"
#include "dbf/dbf.h"
#include "platform/text.h"

namespace comun {

namespace {

std::string lookup(const std::string& tableCode, const std::string& codeText, const char* tag,
                   int width) {
  dbf::Table* t = tabg_table();
  const int area = dbf::current_area();
  const int order = t->order();

  tabg_use_order(t, tag);
  t->go_top();
  const bool found = t->seek(tableCode + codeText, false);
  const std::string descrip = found ? t->get("DESCRIP") : std::string();

  t->set_order(order);
  dbf::select(area);

  const std::string text =
      found ? platform::trim(descrip) + std::string(30, ' ') : codeText + " INEXISTENTE";
  return text.substr(0, static_cast<std::size_t>(width < 0 ? 0 : width));
}

}  // namespace

dbf::Table* tabg_table() {
  dbf::Table* t = dbf::table("tabg");
  if (!t) {
    errorlog::RunTimeError e;
    e.gencode = errorlog::EG_NOALIAS;
    e.subsystem = "BASE";
    e.subcode = 1002;
    e.description = "Alias does not exist";
    e.operation = "TABG";
    errorlog::raise(e);
  }
  return t;
}

void tabg_use_order(dbf::Table* t, const char* tag) {
  if (t->set_order(tag)) return;
  errorlog::RunTimeError e;
  e.gencode = errorlog::EG_NOORDER;
  e.subsystem = "DBFCDX";
  e.subcode = 1201;
  e.description = "Work area not indexed";
  e.filename = t->file();
  e.operation = tag;
  errorlog::raise(e);
}

std::string DES_TABG(const std::string& tableCode, const std::string& code, int width) {
  return lookup(tableCode, code, "tabg_coa", width);
}

std::string DES_TABG(const std::string& tableCode, double code, int width) {
  return lookup(tableCode, platform::str_columns(code, 5), "tabg_con", width);
}

}  // namespace comun
