// Key expressions of orders, compiled once against a table structure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbf/dbf.h"

namespace dbf::detail {

struct KeyValue {
  bool numeric = false;
  double n = 0;
  std::string s;
};

// Reads field i of the record being keyed, as stored.
using FieldReader = std::function<std::string(int field)>;

class KeyExpr {
 public:
  // nullptr when the expression cannot be compiled against the fields.
  static std::unique_ptr<KeyExpr> compile(const std::string& expr, const std::vector<FieldDef>& fields);
  virtual ~KeyExpr() = default;
  virtual KeyValue eval(const FieldReader& rd) const = 0;
  virtual bool numeric() const = 0;
};

}  // namespace dbf::detail
