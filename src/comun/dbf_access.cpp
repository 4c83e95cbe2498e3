#include "comun/dbf_access.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "dbf/dbf.h"
#include "errorlog/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace comun {

namespace {

Sleeper& sleeper() {
  static Sleeper s;
  return s;
}

void pause(std::chrono::milliseconds ms) {
  if (sleeper()) sleeper()(ms);
  else std::this_thread::sleep_for(ms);
}

dbf::Table& need_current(const char* op) {
  dbf::Table* t = dbf::current();
  if (!t) {
    errorlog::RunTimeError e;
    e.gencode = errorlog::EG_NOTABLE;
    e.subsystem = "DBCMD";
    e.subcode = 2001;
    e.description = "Workarea not in use";
    e.operation = op;
    errorlog::raise(e);
    std::abort();  // not reached: the fatal path ends the process
  }
  return *t;
}

// Windows ignores the case of names: a table or index whose name differs
// from the one asked for only in case is the same file.
bool table_file_exists(const std::string& f) { return !dbf::existing_file(f).empty(); }

// One lock routine, two kinds: the texts name the kind.
bool lock_with_questions(std::optional<int> tries, const std::string& what,
                         const std::function<bool(dbf::Table&)>& lock) {
  dbf::Table& t = need_current(what == "Registro" ? "RLOCK" : "FLOCK");
  std::string subject = what + " en " + platform::upper(dbf::alias());
  if (what == "Archivo") subject = what + " " + platform::upper(dbf::alias());
  if (tries) {
    if (*tries < 1) return false;
    for (int i = 1; i <= *tries; ++i) {
      if (lock(t)) return true;
      if (!platform::ui::yesno(subject + " bloqueado por otro usuario, Reintenta (S/N)?", "Pregunta")) return false;
    }
    return false;
  }
  for (;;) {
    if (lock(t)) return true;
    platform::ui::info(subject + " bloqueado por otro usuario, [ENTER] reintenta", "Informacion");
  }
}

}  // namespace

void set_append_sleeper(Sleeper s) { sleeper() = std::move(s); }

bool ABREBASE(const std::string& name, const std::string& alias, int mode, bool use_index, bool quit_when_missing) {
  // Names keep their case on Linux: only the blanks go.
  std::string n = platform::trim(name);
  std::string table_file = dbf::table_file_name(n);
  // The engine reads the files under their names on disk; the boxes name them as given.
  const std::string index_file = platform::disk_path(dbf::index_file_name(n));
  if (!table_file_exists(platform::disk_path(table_file))) {
    platform::ui::info("Archivo " + table_file + " no encontrado... no puede seguir el programa.", "Error");
    if (quit_when_missing) {
      dbf::close_all();
      std::exit(0);
    }
    return false;
  }
  // Without an alias the table goes by its file name without folder and
  // extension, as an xBase USE names it, so a later call can find and close it.
  std::string al = platform::trim(alias);
  if (al.empty()) {
    std::string base = table_file.substr(table_file.find_last_of('/') + 1);
    al = platform::upper(base.substr(0, base.find('.')));
  }
  for (;;) {
    dbf::close_alias(al);
    dbf::select(0);
    bool opened = dbf::use(table_file, al, mode == 1);
    if (opened && use_index && dbf::index_available(index_file, *dbf::current())) {
      dbf::Table* t = dbf::current();
      // An index the engine already opened with the table stays open once;
      // either way its first order is the table's first.
      if (t->attach_index(index_file) || !t->orders().empty()) {
        t->set_order(1);
        t->go_top();
      }
    }
    if (!errorlog::network_error()) return opened;
    if (!platform::ui::yesno("Archivo " + table_file + " Bloqueado por otro usuario, Reintenta (S/N)?",
                             "Pregunta"))
      return false;
  }
}

bool NUSE(const std::string& name, const std::string& alias, bool exclusive) {
  return ABREBASE(name, alias, exclusive ? 1 : 0, true, false);
}

bool NAPPEND(int tries, bool ask_more, const std::optional<std::string>& message) {
  return NAPPEND(std::function<void(dbf::Table&)>{}, tries, ask_more, message);
}

bool NAPPEND(const std::function<void(dbf::Table&)>& fill, int tries, bool ask_more,
             const std::optional<std::string>& message) {
  if (tries == 0) tries = 3;
  if (tries < 0) return false;
  dbf::Table& t = need_current("APPEND");
  std::string msg = message ? *message : "ARCHIVO " + platform::upper(dbf::alias()) + " OCUPADO EN APPEND;REINTENTA ?";
  const int series = tries;
  int left = tries;
  while (left > 0) {
    t.append_blank(fill);
    if (!errorlog::network_error()) return true;
    --left;
    if (left == 0) {
      if (ask_more && platform::ui::yesno(msg, "Pregunta")) left = series;
    } else {
      pause(std::chrono::milliseconds(500));
    }
  }
  return false;
}

bool GETRLOCK(std::optional<int> tries) {
  return lock_with_questions(tries, "Registro", [](dbf::Table& t) {
    // A record lock of this kind replaces the table's earlier locks.
    if (t.record_locked(t.recno()) && !t.file_locked()) return true;
    t.unlock();
    return t.lock_record();
  });
}

bool LOCKFILE(std::optional<int> tries) {
  return lock_with_questions(tries, "Archivo", [](dbf::Table& t) { return t.lock_file(); });
}

bool NRLOCK(int tries) { return GETRLOCK(tries); }
bool NFLOCK(int tries) { return LOCKFILE(tries); }

void MYUNLOCK() {
  if (dbf::Table* t = dbf::current()) t->unlock();
  dbf::commit_all();
}

void MYUNLOCK(bool) {
  dbf::unlock_all();
  dbf::commit_all();
}

void ALVOLVER() {
  dbf::unlock_all();
  dbf::set_autoopen(true);
}

void ALSALIR() {
  dbf::set_deleted_hidden(true);
  dbf::set_softseek(false);
  dbf::set_autoopen(true);
}

void CIERRA() {
  ALVOLVER();
  dbf::commit_all();
  dbf::close_all();
}

SavedPosition SAVESETDB() {
  SavedPosition p;
  p.alias = dbf::alias();
  if (dbf::Table* t = dbf::current()) {
    p.order = t->order();
    p.recno = t->recno();
  }
  return p;
}

void RESTSETDB(const SavedPosition& position) {
  if (!position.alias.empty() && !dbf::select(position.alias)) return;
  dbf::Table* t = dbf::current();
  if (!t) return;
  t->set_order(position.order);
  t->go_to(position.recno);
}

bool FT_FEXIST(const std::string& field) {
  dbf::Table* t = dbf::current();
  return t && t->field_exists(field);
}

}  // namespace comun
