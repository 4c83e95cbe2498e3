#include "comun/dbf_upgrade.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>

#include "comun/dbf_access.h"
#include "comun/table_browse.h"
#include "platform/desktop.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace comun {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

void remove_file(const std::string& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

char type_letter(const std::string& type) {
  std::string t = platform::upper(platform::trim(type));
  return t.empty() ? ' ' : t[0];
}

std::vector<dbf::FieldDef> defs_of(const WantedStructure& adbf) {
  std::vector<dbf::FieldDef> defs;
  for (const auto& w : adbf) defs.push_back({w.name, type_letter(w.type), w.len, w.dec});
  return defs;
}

// The structure of a table, read through the opening routine so that a
// table held by another process gets the retry question. The caller's
// current area is selected again.
std::optional<std::vector<dbf::FieldDef>> structure_of(const std::string& base, const std::string& alias) {
  int caller = dbf::current_area();
  std::optional<std::vector<dbf::FieldDef>> fields;
  if (ABREBASE(base, alias, 0, false)) {
    fields = dbf::current()->fields();
    dbf::close_alias(alias);
  }
  dbf::select(caller);
  return fields;
}

bool same_size(const dbf::FieldDef& f, const WantedField& w) { return f.len == w.len && f.dec == w.dec; }

// Every wanted field is in the table, compared trimmed and upper-cased.
bool matches_loosely(const std::vector<dbf::FieldDef>& have, const WantedStructure& adbf) {
  for (const auto& w : adbf) {
    std::string name = platform::upper(platform::trim(w.name));
    std::string type = platform::upper(platform::trim(w.type));
    bool ok = std::any_of(have.begin(), have.end(), [&](const dbf::FieldDef& f) {
      return platform::upper(platform::trim(f.name)) == name && type == std::string(1, f.type) && same_size(f, w);
    });
    if (!ok) return false;
  }
  return true;
}

bool matches_exactly(const std::vector<dbf::FieldDef>& have, const WantedStructure& adbf) {
  for (const auto& w : adbf) {
    bool ok = std::any_of(have.begin(), have.end(), [&](const dbf::FieldDef& f) {
      return f.name == w.name && w.type == std::string(1, f.type) && same_size(f, w);
    });
    if (!ok) return false;
  }
  return true;
}

// The value of field `name` of `from`'s current record as text: numbers
// plain, dates YYYYMMDD, logicals "T"/"F", memos their text.
std::string text_of(const dbf::Table& from, const dbf::FieldDef& f) {
  std::string raw = from.get(f.name);
  switch (f.type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y':
      return platform::trim(raw);
    case 'L':
      return platform::trim(raw).empty() ? std::string() : (from.get_logical(f.name) ? "T" : "F");
    case 'C':
      return platform::rtrim(raw);
    default:
      return raw;
  }
}

// A date read from a text: YYYYMMDD, or dd/mm/yyyy and dd-mm-yyyy; "" when
// it is none.
std::string date_of_text(const std::string& text) {
  std::string t = platform::trim(text);
  auto digits = [](const std::string& x) {
    return !x.empty() && std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (t.size() >= 8 && digits(t.substr(0, 8))) return t.substr(0, 8);
  if (t.size() == 10 && (t[2] == '/' || t[2] == '-') && t[5] == t[2] && digits(t.substr(0, 2)) &&
      digits(t.substr(3, 2)) && digits(t.substr(6, 4)))
    return t.substr(6, 4) + t.substr(3, 2) + t.substr(0, 2);
  return "";
}

// Copies the current record of `from` into the new record of `to`, field by
// field by name. A field whose type changed gets the value converted: into
// a text field the value as text (numbers plain, dates YYYYMMDD, logicals
// T/F, memos their text), into a number the numeric value of the text
// (logicals 1/0, dates YYYYMMDD), into a date a text or number that reads
// as a date (YYYYMMDD, dd/mm/yyyy), into a logical a text beginning with T,
// Y or S or a number other than 0, into a memo the text. The table engine
// fits the value to the new width: texts are cut, numbers that do not fit
// are written as asterisks, as xBase writes them.
void copy_fields(const dbf::Table& from, dbf::Table& to) {
  for (const auto& f : to.fields()) {
    int pos = from.field_pos(f.name);
    if (pos < 0) continue;
    const dbf::FieldDef& src = from.fields()[static_cast<std::size_t>(pos)];
    if (src.type == f.type && src.type != 'N' && src.type != 'F') {
      std::string raw = from.get(f.name);
      if (f.type == 'L' && platform::trim(raw).empty()) continue;
      if (f.type == 'L') to.put_logical(f.name, from.get_logical(f.name));
      else to.put(f.name, raw);
      continue;
    }
    const std::string text = text_of(from, src);
    if (text.empty()) continue;
    switch (f.type) {
      case 'C':
      case 'M':
        to.put(f.name, text);
        break;
      case 'N': case 'F': case 'I': case 'B': case 'Y':
        if (src.type == 'L') to.put_number(f.name, text == "T" ? 1 : 0);
        else to.put_number(f.name, platform::val(text));
        break;
      case 'D':
      case 'T': {
        std::string d = src.type == 'T' ? text.substr(0, 8) : date_of_text(text);
        if (!d.empty()) to.put_date(f.name, d);
        break;
      }
      case 'L': {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        bool v = (src.type == 'N' || src.type == 'F' || src.type == 'I' || src.type == 'B' || src.type == 'Y')
                     ? platform::val(text) != 0
                     : (c == 'T' || c == 'Y' || c == 'S');
        to.put_logical(f.name, v);
        break;
      }
      default:
        break;
    }
  }
}

// Appends every record of `from` to `to`, deleted ones staying deleted.
bool append_all(dbf::Table& from, dbf::Table& to) {
  std::uint32_t n = from.reccount();
  for (std::uint32_t r = 1; r <= n; ++r) {
    from.go_to(r);
    if (!VEREGIS()) continue;
    if (!to.append_blank()) return false;
    copy_fields(from, to);
    if (from.deleted()) to.delete_record();
  }
  to.commit();
  return true;
}

void put_value(dbf::Table& t, const std::string& field, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Number: t.put_number(field, v.number); break;
    case Value::Kind::Text: t.put(field, v.text); break;
    case Value::Kind::Date: t.put_date(field, DTOS(v.date)); break;
    case Value::Kind::Logical: t.put_logical(field, v.logical); break;
    default: break;
  }
}

bool has_memo(const WantedStructure& adbf) {
  return std::any_of(adbf.begin(), adbf.end(), [](const WantedField& w) { return type_letter(w.type) == 'M'; });
}

// The files of an upgrade of one table.
struct UpgradeFiles {
  std::string table;      // the table file as it is on disk (its case kept)
  std::string stem;       // without its extension
  std::string fresh;      // the new table while it is filled: NAME.nue
  std::string fresh_memo; // its memo file, a name of its own: NAME.nue.fpt
  std::string backup;     // NAME.BAK
  std::string memo_backup;// NAME.TBK, the old memo file's backup
  std::string index;      // NAME.cdx (any case)

  explicit UpgradeFiles(const std::string& table_file) : table(table_file) {
    std::string base = table.substr(table.find_last_of('/') + 1);
    auto dot = base.rfind('.');
    stem = dot == std::string::npos ? table : table.substr(0, table.size() - base.size() + dot);
    fresh = stem + ".nue";
    fresh_memo = stem + ".nue.fpt";
    backup = stem + ".BAK";
    memo_backup = stem + ".TBK";
    index = dbf::existing_file(stem + ".cdx");
    if (index.empty()) index = dbf::index_file_name(table);
  }
};

// The table file for a name: NAME.dbf, or the file of that name in another
// case (a table made on Windows: NAME.DBF), so that an upgrade changes that
// file and never puts a twin beside it.
std::string table_file_for(const std::string& base) {
  std::string found = dbf::existing_file(base + ".dbf");
  return found.empty() ? base + ".dbf" : found;
}

enum class Swap { Done, BackupFailed, RenameFailed };

// Keeps `from` also under `to` (a second name for the same file, or a copy
// where links are refused).
bool keep_as(const std::string& from, const std::string& to) {
  remove_file(to);
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// Keeps the old table as NAME.BAK (and its memo file as NAME.TBK) and moves
// the new table over the table file in one rename, so that the table file
// is never missing. The new memo file goes to its place just before.
Swap put_in_place(const UpgradeFiles& u, const std::string& old_memo, bool new_memo) {
  if (!keep_as(u.table, u.backup)) return Swap::BackupFailed;
  if (!old_memo.empty() && new_memo && !keep_as(old_memo, u.memo_backup)) return Swap::BackupFailed;
  std::error_code ec;
  if (new_memo) {
    fs::rename(u.fresh_memo, old_memo.empty() ? dbf::memo_file_name(u.table) : old_memo, ec);
    if (ec) return Swap::RenameFailed;
  }
  fs::rename(u.fresh, u.table, ec);
  return ec ? Swap::RenameFailed : Swap::Done;
}

enum class Rebuilt { Done, OldNotOpened, NewNotOpened, CopyFailed, BackupFailed, RenameFailed };

// Rebuilds a table with the structure `adbf`, holding it exclusively from
// before the copy until the new table is in its place with its indexes: no
// other process can write into the old file meanwhile (its records would
// be missing from the new table). A table held by another process brings
// the retry question (ABREBASE). `opened` runs once the old table is held,
// `filled` once every record is in the new table. The work areas are left
// closed and area 1 selected.
Rebuilt rebuild(const UpgradeFiles& u, const WantedStructure& adbf, const std::string& alias,
                const std::function<void(dbf::Table&)>& opened, const std::function<void(dbf::Table&)>& filled) {
  dbf::close_all();
  dbf::select(1);
  // A wanted structure the new table cannot have (the table's own Visual
  // FoxPro types among them) makes no new table to open: the old one stays
  // as it is.
  if (!dbf::Table::can_create(defs_of(adbf))) return Rebuilt::NewNotOpened;
  if (!ABREBASE(u.table, alias, 1, false)) {
    dbf::close_all();
    return Rebuilt::OldNotOpened;
  }
  dbf::Table& old_table = *dbf::table(alias);
  // Its structural-index flag, which also chooses where other programs
  // lock it: the new table keeps it as it was.
  const bool structural = old_table.lock_scheme().structural;
  // The tags of the table's own index, to build again on the new table.
  std::vector<dbf::OrderInfo> tags;
  if (old_table.attach_index(u.index)) tags = old_table.orders();
  old_table.clear_orders();
  const std::string old_memo = old_table.memo_file();
  if (opened) opened(old_table);

  const bool new_memo = has_memo(adbf);
  remove_file(u.fresh_memo);
  dbf::Table::create(u.fresh, defs_of(adbf), new_memo ? u.fresh_memo : "");
  auto fresh = dbf::Table::open(u.fresh, true, new_memo ? u.fresh_memo : "");
  if (!fresh) {
    dbf::close_all();
    remove_file(u.fresh);
    remove_file(u.fresh_memo);
    return Rebuilt::NewNotOpened;
  }
  bool copied = append_all(old_table, *fresh);
  if (copied && filled) filled(*fresh);
  if (copied) fresh->set_structural_flag(structural);
  Swap swap = copied ? put_in_place(u, old_memo, new_memo) : Swap::BackupFailed;
  if (!copied || swap == Swap::BackupFailed) {
    fresh.reset();
    dbf::close_all();
    remove_file(u.fresh);
    remove_file(u.fresh_memo);
    return copied ? Rebuilt::BackupFailed : Rebuilt::CopyFailed;
  }
  if (swap == Swap::RenameFailed) {
    fresh.reset();
    dbf::close_all();
    return Rebuilt::RenameFailed;
  }
  // The new table is in place and still held: the old one can go, and the
  // indexes are built again on the new records (a tag whose fields are gone
  // is left out).
  dbf::close_all();
  if (!tags.empty()) {
    remove_file(u.index);
    for (const auto& t : tags)
      fresh->index_on(t.tag, t.key_expr, u.index, {t.for_expr, t.unique, t.descending});
  }
  fresh->set_structural_flag(structural);  // building the index sets it
  fresh.reset();
  dbf::select(1);
  return Rebuilt::Done;
}

void show_table(const std::string& path);

}  // namespace

bool VEREGIS() { return true; }

void ACTUESTRUC(const std::string& name, const WantedStructure& adbf, const std::string& de88) {
  std::string base = AGREGASEP(de88) + platform::trim(name);
  std::string table_file = table_file_for(base);
  if (!exists(table_file)) {
    dbf::Table::create(table_file, defs_of(adbf));
    dbf::close_current();
    return;
  }
  auto have = structure_of(table_file, "act1");
  if (!have || matches_loosely(*have, adbf)) return;

  UpgradeFiles u(table_file);
  switch (rebuild(u, adbf, "act1", nullptr, nullptr)) {
    case Rebuilt::OldNotOpened:
      platform::ui::warning("ERROR APERTURA " + u.table);
      break;
    case Rebuilt::NewNotOpened:
      platform::ui::warning("ERROR APERTURA " + u.fresh);
      break;
    case Rebuilt::BackupFailed:
      platform::ui::warning("NO SE PUEDE RENOMBRAR EL ARCHIVO ORIGINAL.  RESTAURE EL BACKUP!!!");
      break;
    case Rebuilt::RenameFailed:
      platform::ui::warning("NO SE PUEDE RENOMBRAR EL NUEVO ARCHIVO.  RESTAURE EL BACKUP!!!");
      break;
    case Rebuilt::CopyFailed:
    case Rebuilt::Done:
      break;
  }
}

bool QMX_DYNCHSTRUC(const std::string& name, const WantedStructure& adbf, const std::optional<std::string>& folder,
                    const std::string& de88, std::ostream* console) {
  std::ostream& out = console ? *console : std::cout;
  std::string base = (folder ? AGREGASEP(*folder) : AGREGASEP(de88)) + name;
  std::string table_file = table_file_for(base);
  if (!exists(table_file)) {
    dbf::Table::create(table_file, defs_of(adbf));
    dbf::close_current();
    return true;
  }
  auto have = structure_of(table_file, "act");
  if (!have) return false;
  if (matches_exactly(*have, adbf)) return false;
  std::vector<const WantedField*> added;
  for (const auto& w : adbf)
    if (std::none_of(have->begin(), have->end(), [&](const dbf::FieldDef& f) { return f.name == w.name; }))
      added.push_back(&w);

  UpgradeFiles u(table_file);
  std::uint32_t converted = 0;
  Rebuilt r = rebuild(
      u, adbf, "act",
      [&](dbf::Table& old_table) {
        out << "\nESPERE UN MOMENTO... CONVIRTIENDO ARCHIVO " << u.table << "\n";
        out << "Procesando:" << std::string(10, ' ') << "de: " << platform::str_digits(old_table.reccount(), 10)
            << "\n";
      },
      [&](dbf::Table& new_table) {
        for (const WantedField* w : added) {
          if (!w->fill) continue;
          for (std::uint32_t r = 1; r <= new_table.reccount(); ++r) {
            new_table.go_to(r);
            put_value(new_table, new_table.fields()[static_cast<std::size_t>(new_table.field_pos(w->name))].name,
                      *w->fill);
          }
        }
        new_table.commit();
        converted = new_table.reccount();
      });
  if (r != Rebuilt::Done) return false;
  out << "\nCONVERSION TERMINADA...";
  out << "\nSe convirtieron " << converted << " registros";
  out << "\nLa base de datos original se conserv\xA2"
      << " como " << name << ".BAK";
  out << "\nPOR FAVOR INGRESE AL SISTEMA Y EFECTUE LA REORGANIZACION CORRESPONDIENTE\n";
  out.flush();
  return true;
}

void EDITARBASES(const std::string& de88) {
  std::string folder = AGREGASEP(de88);
  if (auto* d = platform::ui::desktop()) {
    platform::desktop::FileDialogSpec desc{"EDICION BASES DE DATOS", "BASES DE DATOS", "*.DBF",
                                           folder.empty() ? "." : folder};
    const auto file = d->open_file(desc);
    if (platform::ui::desktop()) {  // else lost meanwhile: asked as without windows
      platform::ui::log_window("filepicker", "EDICION BASES DE DATOS", folder, file.value_or(""));
      if (file) show_table(*file);
      return;
    }
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (it->is_regular_file(ec) && file.size() > 4 && platform::upper(file.substr(file.size() - 4)) == ".DBF")
      files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  std::string chosen;
  for (const auto& f : files)
    if (platform::ui::yesno("BASES DE DATOS (*.DBF)\r\n" + f, "EDICION BASES DE DATOS")) {
      chosen = folder + f;
      break;
    }
  if (chosen.empty()) return;
  show_table(chosen);
}

namespace {

// Opens the chosen table under "transit" and shows it: the table editor on
// the desktop, a read-only listing in a text window otherwise.
void show_table(const std::string& path) {
  // The name keeps its extension: on a case-sensitive system "X.DBF" is
  // not "X.dbf".
  int caller = dbf::current_area();
  if (!ABREBASE(path, "transit", 0, true)) {
    dbf::select(caller);
    return;
  }
  if (auto* d = platform::ui::desktop()) {
    DbfTableSource source("transit");
    platform::desktop::EditorSpec desc;
    desc.title = path;  // a file name: bytes of the file system, UTF-8
    set_date_form(desc);
    platform::ui::log_window("editor", "EDICION BASES DE DATOS", path, "");
    d->table_editor(source, desc);
    if (platform::ui::desktop()) {  // else lost meanwhile: listed as without windows
      dbf::close_alias("transit");
      dbf::select(caller);
      return;
    }
  }
  dbf::Table& t = *dbf::table("transit");
  std::vector<std::size_t> widths;
  std::string header = " ";
  for (const auto& f : t.fields()) {
    std::size_t w = std::max<std::size_t>(f.type == 'M' ? 10 : static_cast<std::size_t>(f.len), f.name.size());
    widths.push_back(w);
    header += " " + platform::padr(f.name, w);
  }
  std::string text = platform::rtrim(header);
  for (t.go_top(); !t.eof(); t.skip()) {
    std::string line = t.deleted() ? "*" : " ";
    for (std::size_t i = 0; i < t.fields().size(); ++i) {
      std::string v = t.get(t.fields()[i].name);
      std::replace_if(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
      char type = t.fields()[i].type;
      line += " " + (type == 'N' || type == 'F' ? platform::padl(platform::trim(v), widths[i])
                                                 : platform::padr(v, widths[i]));
    }
    text += "\r\n" + platform::rtrim(line);
  }
  platform::ui::text_window(text, path);
  dbf::close_alias("transit");
  dbf::select(caller);
}

}  // namespace

namespace {

// The text of a value as the joined sort keys use it: untrimmed, numbers
// right-aligned in ten columns.
std::string key_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text: return v.text;
    case Value::Kind::Number: return platform::padl(display_text(v), std::max<std::size_t>(10, display_text(v).size()));
    default: return CSTRT(v);
  }
}

// Texts compare over the length of the shorter; a shorter text with that
// part equal is smaller only when it stands on the left.
int compare_text(const std::string& a, const std::string& b, bool a_left_shorter_smaller) {
  std::size_t n = std::min(a.size(), b.size());
  int c = a.compare(0, n, b, 0, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return a_left_shorter_smaller && a.size() < b.size() ? -1 : 0;
}

int kind_rank(const Value& v) { return static_cast<int>(v.kind); }

// a < b (less) or a > b (!less), as the xBase operators answer.
bool before(const Value& a, const Value& b, bool less) {
  if (a.kind != b.kind) return less ? kind_rank(a) < kind_rank(b) : kind_rank(a) > kind_rank(b);
  switch (a.kind) {
    case Value::Kind::Text: {
      if (less) return compare_text(a.text, b.text, true) < 0;
      // a > b: the shorter on the left counts smaller, so only a byte
      // difference makes the left one greater.
      return compare_text(a.text, b.text, true) > 0;
    }
    case Value::Kind::Number: return less ? a.number < b.number : a.number > b.number;
    case Value::Kind::Date: {
      auto da = std::make_tuple(a.date.year, a.date.month, a.date.day);
      auto db = std::make_tuple(b.date.year, b.date.month, b.date.day);
      return less ? da < db : da > db;
    }
    case Value::Kind::Logical: return less ? (!a.logical && b.logical) : (a.logical && !b.logical);
    default: return false;
  }
}

bool empty_value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return true;
    case Value::Kind::Text: return platform::trim(v.text).empty();
    case Value::Kind::Number: return v.number == 0;
    case Value::Kind::Logical: return !v.logical;
    case Value::Kind::Date: return v.date.empty();
    case Value::Kind::List: return v.list.empty();
  }
  return false;
}

std::size_t leading(const TableColumn& col) {
  std::size_t n = 0;
  while (n < col.size() && !col[n].is_nil()) ++n;
  return n;
}

// A merge sort that stays within bounds and ends even when the comparison
// is no strict weak order (texts that are prefixes of each other).
template <class T, class Before>
void merge_sort(std::vector<T>& v, Before b) {
  std::vector<T> tmp(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = b(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

}  // namespace

ColumnTable& QMX_TABLESORT(ColumnTable& table, const std::string& order, int key1, int key2, int key3) {
  if (key1 == 0) return table;
  std::size_t cols = 0;
  while (cols < table.size() && !table[cols].empty() && !table[cols][0].is_nil()) ++cols;
  for (int k : {key1, key2, key3})
    if (k < 0 || static_cast<std::size_t>(k) > cols) return table;
  std::size_t rows = cols ? leading(table[0]) : 0;
  bool less = platform::starts_with(order, "A");

  struct Row {
    std::vector<Value> cells;
    Value key;
  };
  std::vector<Row> data(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) data[r].cells.push_back(r < table[c].size() ? table[c][r] : Value());
    auto cell = [&](int k) { return data[r].cells[static_cast<std::size_t>(k - 1)]; };
    if (key2 == 0 && key3 == 0) {
      data[r].key = cell(key1);
    } else {
      std::string joined = key_text(cell(key1));
      if (key2) joined += key_text(cell(key2));
      if (key3) joined += key_text(cell(key3));
      data[r].key = Value(joined);
    }
  }
  merge_sort(data, [&](const Row& a, const Row& b) { return before(a.key, b.key, less); });

  std::size_t kept = 0;
  for (const auto& row : data) {
    if (empty_value(row.cells[static_cast<std::size_t>(key1 - 1)])) continue;
    for (std::size_t c = 0; c < cols; ++c) {
      if (table[c].size() <= kept) table[c].resize(kept + 1);
      table[c][kept] = row.cells[c];
    }
    ++kept;
  }
  for (std::size_t c = 0; c < cols; ++c) table[c].resize(kept);
  return table;
}

}  // namespace comun
