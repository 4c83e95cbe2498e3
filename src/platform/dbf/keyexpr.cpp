#include "platform/dbf/keyexpr.h"

#include <cctype>
#include <cmath>

#include "platform/text.h"

namespace dbf::detail {

namespace {

// A node yields a text or a number; types are settled at compile time so a
// bad expression is refused before any record is read.
struct Node {
  virtual ~Node() = default;
  virtual KeyValue eval(const FieldReader& rd) const = 0;
  bool numeric = false;
};
using NodeP = std::unique_ptr<Node>;

struct FieldNode : Node {
  int idx;
  char type;
  KeyValue eval(const FieldReader& rd) const override {
    KeyValue v;
    std::string raw = rd(idx);
    if (type == 'N' || type == 'F') {
      v.numeric = true;
      v.n = platform::val(raw);
    } else if (type == 'L') {
      bool t = !raw.empty() && (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
      v.s.assign(1, t ? 'T' : 'F');
    } else {
      v.s = raw;
    }
    return v;
  }
};

struct LiteralNode : Node {
  KeyValue v;
  KeyValue eval(const FieldReader&) const override { return v; }
};

struct FuncNode : Node {
  std::string name;
  std::vector<NodeP> args;
  KeyValue eval(const FieldReader& rd) const override {
    std::vector<KeyValue> a;
    for (auto& n : args) a.push_back(n->eval(rd));
    KeyValue r;
    if (name == "UPPER") {
      r.s = platform::upper(a[0].s);
    } else if (name == "DTOS") {
      r.s = a[0].s;
    } else if (name == "STR") {
      int len = a.size() > 1 ? static_cast<int>(a[1].n) : 10;
      int dec = a.size() > 2 ? static_cast<int>(a[2].n) : 0;
      r.s = platform::str_columns(a[0].n, len, dec);
    } else if (name == "LEFT") {
      int n = std::max(0, static_cast<int>(a[1].n));
      r.s = a[0].s.substr(0, std::min<std::size_t>(n, a[0].s.size()));
    } else if (name == "SUBSTR") {
      int start = std::max(1, static_cast<int>(a[1].n));
      if (static_cast<std::size_t>(start) <= a[0].s.size()) {
        r.s = a[0].s.substr(start - 1);
        if (a.size() > 2) r.s = r.s.substr(0, std::max(0, static_cast<int>(a[2].n)));
      }
    } else if (name == "TRIM" || name == "RTRIM") {
      r.s = platform::rtrim(a[0].s);
    } else if (name == "LTRIM") {
      r.s = platform::ltrim(a[0].s);
    } else if (name == "ALLTRIM") {
      r.s = platform::trim(a[0].s);
    }
    return r;
  }
};

struct PlusNode : Node {
  NodeP l, r;
  KeyValue eval(const FieldReader& rd) const override {
    KeyValue a = l->eval(rd), b = r->eval(rd);
    KeyValue v;
    if (numeric) {
      v.numeric = true;
      v.n = a.n + b.n;
    } else {
      v.s = a.s + b.s;
    }
    return v;
  }
};

class Parser {
 public:
  Parser(const std::string& s, const std::vector<FieldDef>& f) : s_(s), f_(f) {}

  NodeP parse() {
    NodeP n = sum();
    ws();
    if (!n || i_ != s_.size()) return nullptr;
    return n;
  }

 private:
  void ws() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  NodeP sum() {
    NodeP left = term();
    if (!left) return nullptr;
    while (eat('+')) {
      NodeP right = term();
      if (!right || right->numeric != left->numeric) return nullptr;
      auto p = std::make_unique<PlusNode>();
      p->numeric = left->numeric;
      p->l = std::move(left);
      p->r = std::move(right);
      left = std::move(p);
    }
    return left;
  }

  NodeP term() {
    ws();
    if (i_ >= s_.size()) return nullptr;
    char c = s_[i_];
    if (c == '"' || c == '\'') {
      std::size_t end = s_.find(c, i_ + 1);
      if (end == std::string::npos) return nullptr;
      auto n = std::make_unique<LiteralNode>();
      n->v.s = s_.substr(i_ + 1, end - i_ - 1);
      i_ = end + 1;
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      std::size_t st = i_;
      ++i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
      auto n = std::make_unique<LiteralNode>();
      n->numeric = true;
      n->v.numeric = true;
      n->v.n = platform::val(s_.substr(st, i_ - st));
      return n;
    }
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) return nullptr;
    std::size_t st = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    std::string id = platform::upper(s_.substr(st, i_ - st));
    // An alias prefix ("FIELD->X", "A->X") names the same field.
    ws();
    if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] == '>') {
      i_ += 2;
      return term();
    }
    if (eat('(')) return func(id);
    for (std::size_t k = 0; k < f_.size(); ++k) {
      if (f_[k].name == id) {
        if (f_[k].type == 'M') return nullptr;
        auto n = std::make_unique<FieldNode>();
        n->idx = static_cast<int>(k);
        n->type = f_[k].type;
        n->numeric = (n->type == 'N' || n->type == 'F');
        return n;
      }
    }
    return nullptr;
  }

  NodeP func(const std::string& id) {
    auto n = std::make_unique<FuncNode>();
    n->name = id;
    if (!eat(')')) {
      do {
        NodeP a = sum();
        if (!a) return nullptr;
        n->args.push_back(std::move(a));
      } while (eat(','));
      if (!eat(')')) return nullptr;
    }
    auto& a = n->args;
    auto is_text = [&](std::size_t k) { return k < a.size() && !a[k]->numeric; };
    auto is_num = [&](std::size_t k) { return k < a.size() && a[k]->numeric; };
    bool ok = false;
    if (id == "UPPER" || id == "TRIM" || id == "RTRIM" || id == "LTRIM" || id == "ALLTRIM" || id == "DTOS")
      ok = a.size() == 1 && is_text(0);
    else if (id == "STR")
      ok = a.size() >= 1 && a.size() <= 3 && is_num(0) && (a.size() < 2 || is_num(1)) && (a.size() < 3 || is_num(2));
    else if (id == "LEFT")
      ok = a.size() == 2 && is_text(0) && is_num(1);
    else if (id == "SUBSTR")
      ok = (a.size() == 2 || a.size() == 3) && is_text(0) && is_num(1) && (a.size() < 3 || is_num(2));
    if (!ok) return nullptr;
    n->numeric = false;
    return n;
  }

  const std::string& s_;
  const std::vector<FieldDef>& f_;
  std::size_t i_ = 0;
};

class Compiled : public KeyExpr {
 public:
  explicit Compiled(NodeP n) : n_(std::move(n)) {}
  KeyValue eval(const FieldReader& rd) const override { return n_->eval(rd); }
  bool numeric() const override { return n_->numeric; }

 private:
  NodeP n_;
};

}  // namespace

std::unique_ptr<KeyExpr> KeyExpr::compile(const std::string& expr, const std::vector<FieldDef>& fields) {
  Parser p(expr, fields);
  NodeP n = p.parse();
  if (!n) return nullptr;
  return std::make_unique<Compiled>(std::move(n));
}

}  // namespace dbf::detail
