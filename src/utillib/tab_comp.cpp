#include "utillib/tab_comp.h"

#include <optional>

#include "comun/dbf_access.h"
#include "comun/table_browse.h"
#include "comun/tabg.h"
#include "platform/desktop.h"
#include "errorlog/errors.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/param.h"
#include "utillib/public_vars.h"

namespace utillib {

namespace {

bool is_text(const comun::Value& v) { return v.kind == comun::Value::Kind::Text; }

using comun::tabg_table;

void use_order(dbf::Table* t, const char* tag) { comun::tabg_use_order(t, tag); }

std::string five_columns(const comun::Value& code) { return platform::str_columns(code.number, 5); }

// The picker "tabgen" of a code list: the codes of the filtered list with
// their descriptions. tabg follows the row selected in it and stays on the
// row the user left selected. Without a display: the list in a text window,
// tabg left on its first row.
void show_picker(dbf::Table* t, bool text_code) {
  if (auto* d = platform::ui::desktop()) {
    t->go_top();
    comun::DbfTableSource source("tabg");
    // A click on a header sets the code order and then "tabg_calf".
    source.on_header = [t, text_code](int) {
      use_order(t, text_code ? "tabg_coa" : "tabg_con");
      use_order(t, "tabg_calf");
    };
    platform::desktop::PickerSpec desc;
    desc.columns = {{"CODIGO", t->field_pos(text_code ? "CODIGOA" : "CODIGON"), 120},
                    {"DESCRIPCION", t->field_pos("DESCRIP"), 300}};
    desc.tooltip = platform::to_utf8(platform::W("Seleccione código"));
    const bool chosen = d->picker(source, desc);
    if (platform::ui::desktop()) {  // else lost meanwhile: listed as without windows
      platform::ui::log_window("tabgen", "Tablas Generales", t->eof() ? "" : t->get("DESCRIP"),
                               chosen ? std::to_string(t->recno()) : "0");
      return;
    }
  }
  std::string rows = "CODIGO      DESCRIPCION";
  for (t->go_top(); !t->eof(); t->skip()) {
    std::string code = text_code ? t->get("CODIGOA") : t->get("CODIGON");
    rows += "\r\n" + platform::padr(code, 12) + platform::trim(t->get("DESCRIP"));
  }
  t->go_top();
  platform::ui::text_window(rows, "Tablas Generales");
}

}  // namespace

bool VALTABGXXX(const std::string& table_code, const comun::Value& code) {
  if (table_code.empty()) {
    platform::ui::warning("FALTA CODIGO DE TABLA...");
    return false;
  }
  const int caller = dbf::current_area();
  dbf::Table* t = tabg_table();
  dbf::select("tabg");
  const bool text_code = is_text(code);
  use_order(t, text_code ? "tabg_coa" : "tabg_con");
  t->clear_filter();
  t->go_top();

  bool exists = false;
  if (text_code) {
    const std::string padded = platform::padr(code.text, 5);
    exists = t->seek(table_code + padded, false) && padded[0] != ' ';
  } else {
    exists = t->seek(table_code + five_columns(code), false) && code.number != 0;
  }
  if (!exists) {
    use_order(t, "tabg_alf");
    t->set_filter([table_code](const dbf::Table& r) { return r.get("TABLA").rfind(table_code, 0) == 0; });
    show_picker(t, text_code);
  }
  dbf::select(caller);
  return true;
}

std::string DES_TABG(const std::string& table_code, const comun::Value& code, int width) {
  const int caller = dbf::current_area();
  dbf::Table* t = tabg_table();
  const int order = t->order();
  const bool text_code = is_text(code);
  const std::string code_text = text_code ? code.text : five_columns(code);
  use_order(t, text_code ? "tabg_coa" : "tabg_con");
  const bool found = t->seek(table_code + code_text, false);
  const std::string descrip = found ? t->get("DESCRIP") : std::string();
  t->set_order(order);
  dbf::select(caller);

  const std::string text = found ? platform::trim(descrip) + std::string(100, ' ') : code_text + " INEXISTENTE";
  return text.substr(0, static_cast<std::size_t>(width < 0 ? 0 : width));
}

namespace {

const char* kGroup = "FA|FB|FC|DA|DB|DC|CA|CB|CC";

bool same_branch(const dbf::Table* t, const comun::Value& branch) {
  if (branch.kind == comun::Value::Kind::Number) return t->get_number("COD_SUCUR") == branch.number;
  return platform::trim(t->get("COD_SUCUR")) == platform::trim(comun::CSTRT(branch));
}

void put_branch(dbf::Table* t, const comun::Value& branch) {
  if (branch.kind == comun::Value::Kind::Number) {
    t->put_number("COD_SUCUR", branch.number);
  } else {
    t->put("COD_SUCUR", comun::CSTRT(branch));
  }
}

// First record whose COD_COMP begins with `code` for the branch.
bool find_voucher(dbf::Table* t, const std::string& code, const comun::Value& branch) {
  for (t->go_top(); !t->eof(); t->skip()) {
    if (t->get("COD_COMP").rfind(code, 0) == 0 && same_branch(t, branch)) return true;
  }
  return false;
}

// The record that holds the code's number: the letter's shared counter
// for the group codes unless every code keeps its own.
std::string counter_code(const std::string& code, bool& shared) {
  shared = !code.empty() && platform::is_part_of(code, kGroup) && !setting_DP13();
  return shared ? std::string("U") + code.back() : code;
}

struct OpenCounters {
  int caller = dbf::current_area();
  dbf::Table* t = nullptr;
  OpenCounters() {
    if (comun::ABREBASE(in_default_folder("tab_comp"), "co", 0, false)) t = dbf::current();
  }
  ~OpenCounters() {
    if (t) dbf::close_alias("co");
    dbf::select(caller);
  }
};

}  // namespace

double TRATO_FORMUL(const std::string& voucher_code, const comun::Value& branch) {
  OpenCounters co;
  if (!co.t) return 1;
  dbf::Table* t = co.t;
  bool shared = false;
  const std::string key = counter_code(voucher_code, shared);
  if (find_voucher(t, key, branch)) {
    const double n = t->get_number("NRO_COMP");
    if (n != 0) return n;
  }
  if (!shared && voucher_code.rfind("@@", 0) == 0) {
    const double n = 98765432;
    if (comun::NAPPEND()) {
      t->put("COD_COMP", "@@");
      put_branch(t, branch);
      t->put_number("NRO_COMP", n);
      t->commit();
    }
    return n;
  }
  return 1;
}

double TRATO_FORMUL(const std::string& voucher_code, const comun::Value& branch, double number,
                    const std::string& descrip) {
  OpenCounters co;
  if (!co.t) return 1;
  dbf::Table* t = co.t;
  bool shared = false;
  const std::string key = counter_code(voucher_code, shared);
  bool have = find_voucher(t, key, branch);
  if (!have && comun::NAPPEND()) {
    t->put("COD_COMP", key);
    put_branch(t, branch);
    if (!shared) t->put("DESCRIP", descrip);
    t->commit();
    have = true;
  }
  if (have && (!shared || number > t->get_number("NRO_COMP")) && comun::NRLOCK()) {
    t->put_number("NRO_COMP", number);
    t->commit();
  }
  return number;
}

}  // namespace utillib
