#include "utillib/param.h"

#include <cctype>
#include <filesystem>

#include "comun/dbf_access.h"
#include "comun/table_browse.h"
#include "platform/desktop.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/public_vars.h"

namespace utillib {

namespace {

std::string& folder_setting() {
  static std::string f;
  return f;
}

TableEditor& editor_hook() {
  static TableEditor e;
  return e;
}

bool regular_file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string two_digits(int n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// A text read as a date in the display format in force; the empty date when
// it is none.
comun::Date ctod(const std::string& text) {
  std::vector<int> parts;
  std::vector<std::size_t> widths;
  std::size_t i = 0;
  while (i < text.size() && parts.size() < 3) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    int n = 0;
    std::size_t w = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (w < 9) n = n * 10 + (text[i] - '0');
      ++w;
      ++i;
    }
    parts.push_back(n);
    widths.push_back(w);
  }
  if (parts.size() < 3) return {};
  int y = 0, m = 0, d = 0;
  switch (comun::SET_DATE()) {
    case 2:
    case 3:
    case 5: d = parts[0]; m = parts[1]; y = parts[2]; break;
    case 4: y = parts[0]; m = parts[1]; d = parts[2]; break;
    default: m = parts[0]; d = parts[1]; y = parts[2]; break;
  }
  if (y > 9999 || m > 99 || d > 99) return {};
  // STOD applies the two-digit-year window to a year below 100.
  std::string yyyy = std::to_string(y);
  yyyy = std::string(4 - yyyy.size(), '0') + yyyy;
  return comun::STOD(yyyy + two_digits(m) + two_digits(d));
}

// The caller's work area, selected again on every way out.
struct CallerArea {
  int area = dbf::current_area();
  void restore() const { dbf::select(area); }
};

// Positions `t` on the parameter `name` (upper-cased, trimmed); false when
// there is none. Without the order "item" the table is scanned.
bool find_item(dbf::Table* t, const std::string& name, bool indexed) {
  auto matches = [&] { return platform::upper(platform::trim(t->get("ITEM"))) == name; };
  if (indexed && t->set_order("item")) {
    return t->seek(name, false) && matches();
  }
  t->set_order(0);
  for (t->go_top(); !t->eof(); t->skip()) {
    if (matches()) return true;
  }
  return false;
}

const char* kParamTable = "param";
const char* kParamAlias = "par";

}  // namespace

void set_default_folder(const std::string& folder) { folder_setting() = folder; }
const std::string& default_folder() { return folder_setting(); }

std::string in_default_folder(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return folder_setting() + name;
}

void set_table_editor(TableEditor editor) { editor_hook() = std::move(editor); }
bool table_editor_available() { return static_cast<bool>(editor_hook()); }

comun::Value TRAEPARAM(const std::string& item, const comun::Value& def, bool use_index, bool upper_text,
                       bool current_folder) {
  if (platform::trim(item).empty()) {
    platform::ui::warning("FALTA ESPECIFICAR PARAMETRO...");
    return def;
  }
  CallerArea caller;
  auto finish = [&](const comun::Value& v) {
    set_default_folder(setting_DE88());
    caller.restore();
    return v;
  };
  if (current_folder) set_default_folder("");

  const std::string base = in_default_folder(kParamTable);
  if (!regular_file_exists(dbf::table_file_name(base))) return finish(def);
  if (!comun::NUSE(base, kParamAlias)) {
    platform::ui::warning("ERROR AL ABRIR TABLA DE PARAMETROS...\r\n" + item + "\r\n" + comun::display_text(def));
    return finish(def);
  }
  dbf::Table* t = dbf::current();
  // NUSE opened the table's index with it when there is one.
  const bool indexed = use_index && !t->orders().empty();
  const std::string name = platform::upper(platform::trim(item));
  comun::Value result = def;
  if (find_item(t, name, indexed)) {
    const std::string type = platform::upper(platform::rtrim(t->get("TIPO")));
    const std::string value = platform::trim(t->get("VALOR"));
    if (platform::starts_with(type, "N")) {
      result = comun::Value(platform::val(value));
    } else if (platform::starts_with(type, "C")) {
      result = comun::Value(upper_text ? platform::upper(value) : value);
    } else if (platform::starts_with(type, "D")) {
      result = comun::Value(ctod(value));
    } else if (platform::starts_with(type, "X") && indexed) {
      result = comun::Value(value);
    } else {
      platform::ui::warning("TIPO DE PARAMETRO INCORRECTO..." + type);
    }
  }
  dbf::close_alias(kParamAlias);
  return finish(result);
}

std::string GRABAPARAM(const std::string& item, const std::optional<std::string>& type, const std::string& value,
                       const std::string& is_public, const std::string& descrip, bool use_index) {
  if (platform::trim(item).empty()) {
    platform::ui::warning("FALTA ESPECIFICAR PARAMETRO...");
    return "E";
  }
  CallerArea caller;
  const std::string base = in_default_folder(kParamTable);
  if (!regular_file_exists(dbf::table_file_name(base))) {
    caller.restore();
    return "E";
  }
  if (!comun::NUSE(base, kParamAlias)) {
    platform::ui::warning("ERROR AL ABRIR TABLA DE PARAMETROS...");
    caller.restore();
    return "E";
  }
  dbf::Table* t = dbf::current();
  // Without the index (NUSE opens it with the table) the parameter is
  // looked for by scan.
  const bool indexed = use_index && !t->orders().empty();
  const std::string name = platform::upper(platform::trim(item));
  const std::string tipo = type.value_or("C");
  std::string result = "E";
  if (!(platform::starts_with(tipo, "N") || platform::starts_with(tipo, "C") ||
        platform::starts_with(tipo, "D"))) {
    platform::ui::warning("TIPO DE PARAMETRO INCORRECTO..." + tipo);
  } else if (find_item(t, name, indexed)) {
    if (comun::NRLOCK()) {
      t->put("VALOR", value);
      result = "M";
    }
  } else if (comun::NAPPEND()) {
    t->put("ITEM", name);
    t->put("TIPO", tipo);
    t->put("VALOR", value);
    t->put("PUBLICO", is_public);
    t->put("DESCRIP", descrip);
    result = "A";
  }
  t->commit();
  dbf::close_alias(kParamAlias);
  caller.restore();
  return result;
}

bool CARGAPARAM() {
  CallerArea caller;
  if (!comun::NUSE(in_default_folder(kParamTable), kParamAlias)) {
    caller.restore();
    return false;
  }
  dbf::Table* t = dbf::current();
  for (t->go_top(); !t->eof(); t->skip()) {
    if (!platform::starts_with(t->get("PUBLICO"), "S")) continue;
    const std::string name = platform::trim(t->get("ITEM"));
    if (name.empty()) continue;  // no variable can bear an empty name
    const std::string type = platform::upper(platform::rtrim(t->get("TIPO")));
    const std::string stored = t->get("VALOR");
    comun::Value v;
    if (platform::starts_with(type, "N")) {
      v = comun::Value(platform::val(platform::trim(stored)));
    } else if (platform::starts_with(type, "C")) {
      v = comun::Value(stored);
    } else if (platform::starts_with(type, "D")) {
      v = comun::Value(ctod(platform::trim(stored)));
    }
    set_public(name, v);
  }
  dbf::close_alias(kParamAlias);
  caller.restore();
  return true;
}

namespace {
void edit_table(const std::string& table, const std::string& alias, const std::string& title) {
  if (!comun::ABREBASE(in_default_folder(table), alias, 0, false)) return;
  if (editor_hook()) {
    editor_hook()(platform::upper(alias), title);
  } else if (auto* d = platform::ui::desktop()) {
    comun::DbfTableSource source(alias);
    platform::desktop::EditorSpec desc;
    desc.title = platform::to_utf8(title);
    comun::set_date_form(desc);
    platform::ui::log_window("editor", title, platform::upper(alias), "");
    d->table_editor(source, desc);
  }
  comun::CIERRA();
}
}  // namespace

void MANE_PARAM() { edit_table(kParamTable, "param", platform::W("Parámetros del Sistema")); }
void MANE_NUMER() { edit_table("tab_comp", "tab_comp", "Numeradores del Sistema"); }

}  // namespace utillib
