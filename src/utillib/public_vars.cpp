#include "utillib/public_vars.h"

#include <map>

#include "platform/text.h"

namespace utillib {

namespace {
std::map<std::string, comun::Value>& store() {
  static std::map<std::string, comun::Value> s;
  return s;
}
std::string key(const std::string& name) { return platform::upper(platform::trim(name)); }
}  // namespace

void set_public(const std::string& name, const comun::Value& value) { store()[key(name)] = value; }

std::optional<comun::Value> get_public(const std::string& name) {
  auto it = store().find(key(name));
  if (it == store().end()) return std::nullopt;
  return it->second;
}

bool public_exists(const std::string& name) { return store().count(key(name)) > 0; }
void release_public(const std::string& name) { store().erase(key(name)); }
void release_all_publics() { store().clear(); }

std::string setting_DE88() {
  auto v = get_public("DE88");
  if (!v || v->kind != comun::Value::Kind::Text) return "";
  return v->text;
}

bool setting_DP13() {
  auto v = get_public("DP13");
  if (!v) return false;
  if (v->kind == comun::Value::Kind::Logical) return v->logical;
  if (v->kind == comun::Value::Kind::Text) return platform::upper(platform::trim(v->text)).rfind("S", 0) == 0;
  return false;
}

}  // namespace utillib
