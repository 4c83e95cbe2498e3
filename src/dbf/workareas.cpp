// The process-wide work areas: the one place that knows which table is
// open under which alias.
#include <filesystem>
#include <map>

#include "dbf/dbf.h"
#include "errorlog/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace dbf {

namespace {

struct Area {
  std::string alias;
  std::unique_ptr<Table> table;
};

struct Registry {
  std::map<int, Area> areas;  // only occupied areas
  int current = 1;
};

Registry& reg() {
  static Registry r;
  return r;
}

}  // namespace

int current_area() { return reg().current; }

int first_free_area() {
  int n = 1;
  for (const auto& [k, a] : reg().areas) {
    if (k != n) break;
    ++n;
  }
  return n;
}

int select(int area) {
  reg().current = area <= 0 ? first_free_area() : area;
  return reg().current;
}

int area_of(const std::string& alias) {
  std::string u = platform::upper(platform::trim(alias));
  if (u.empty()) return 0;
  for (const auto& [k, a] : reg().areas)
    if (a.alias == u) return k;
  return 0;
}

bool select(const std::string& alias) {
  int n = area_of(alias);
  if (n == 0) return false;
  reg().current = n;
  return true;
}

bool use(const std::string& name, const std::string& alias, bool exclusive) {
  std::string u = platform::upper(platform::trim(alias));
  close_area(reg().current);
  if (int other = area_of(u)) close_area(other);
  auto t = Table::open(platform::disk_path(name), exclusive);
  if (!t) return false;
  if (autoopen()) {
    std::string cdx = index_file_name(t->file());
    if (index_available(cdx, *t) && t->attach_index(cdx)) {
      t->set_order(0);
      t->go_top();
    }
  }
  reg().areas[reg().current] = Area{u, std::move(t)};
  return true;
}

Table* current() { return table_in(reg().current); }

Table* table(const std::string& alias) {
  int n = area_of(alias);
  return n ? table_in(n) : nullptr;
}

Table* table_in(int area) {
  auto it = reg().areas.find(area);
  return it == reg().areas.end() ? nullptr : it->second.table.get();
}

std::string alias() { return alias_of(reg().current); }

std::string alias_of(int area) {
  auto it = reg().areas.find(area);
  return it == reg().areas.end() ? std::string() : it->second.alias;
}

void close_area(int area) {
  auto it = reg().areas.find(area);
  if (it == reg().areas.end()) return;
  // Destroying the table writes its header and releases its locks.
  it->second.table.reset();
  reg().areas.erase(it);
}

void close_current() { close_area(reg().current); }

bool close_alias(const std::string& alias) {
  int n = area_of(alias);
  if (!n) return false;
  close_area(n);
  return true;
}

void close_all() {
  while (!reg().areas.empty()) close_area(reg().areas.begin()->first);
  reg().current = 1;
}

void commit_all() {
  for (auto& [k, a] : reg().areas) a.table->commit();
}

void unlock_all() {
  for (auto& [k, a] : reg().areas) a.table->unlock();
}

void install_close_hook() { errorlog::set_close_all_tables(&close_all); }

}  // namespace dbf
