/*
 * Compiles a key or FOR expression into a tree of nodes against a table's record layout, then
 * evaluates that tree on the raw bytes of a record. The Parser works by recursive descent (OR,
 * then AND, then NOT, comparison, sum, unary, primary), giving each node a kind and a width as it
 * goes; a type mismatch or an unknown name makes the whole compile fail with nullptr. Compiled
 * wraps the root node, key_len() picks the key's byte length from the root's kind and width, and
 * key() encodes an evaluated value into the sortable bytes of codec.h. key_of_text() turns the
 * text of a seek into the same form.
 */
#include "dbf/keyexpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dbf/codec.h"
#include "platform/text.h"

namespace dbf::detail {

namespace {

// Upper bound for widths, positions and lengths taken from an expression (65535), so that a huge
// or negative argument cannot size a key or a substring beyond what a field can hold.
constexpr int kMaxWidth = 0xFFFF;

// Every node's kind and width are settled by the parser before any evaluation; width is the text
// width of the result and feeds key_len(), so number nodes other than fields leave it 0.
struct Node {
  virtual ~Node() = default;
  virtual KeyValue eval(const RecordView& r) const = 0;
  Kind kind = Kind::Text;
  int width = 0;
};
using NodeP = std::unique_ptr<Node>;

// Only T, t, Y and y count as true; a blank or '?' logical field reads as false.
bool logical_char(char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

// Reads one field straight from the record bytes at the layout's offset; how the bytes become a
// value depends on the field's stored type, not on the node's kind.
struct FieldNode : Node {
  int off = 0, len = 0, dec = 0;
  char type = 'C';
  KeyValue eval(const RecordView& r) const override {
    KeyValue v;
    v.kind = kind;
    std::string_view raw;
    // A record too short to hold the field leaves raw empty: N/F then give val(""), D gives 8
    // blanks, L false, text "".
    if (static_cast<std::size_t>(off + len) <= r.data.size()) raw = r.data.substr(off, len);
    switch (type) {
      case 'N': case 'F':
        v.n = platform::val(raw);
        break;
      case 'I': case 'B': case 'Y': case 'T':
        v.n = binary_field_number(type, raw);
        break;
      case 'D':
        // Padded to 8 so that a short or empty slice still compares as an eight-character date.
        v.s = platform::padr(raw, 8);
        break;
      case 'L':
        v.b = !raw.empty() && logical_char(raw[0]);
        break;
      default:
        v.s = std::string(raw);
    }
    return v;
  }
};

struct LiteralNode : Node {
  KeyValue v;
  KeyValue eval(const RecordView&) const override { return v; }
};

struct RecnoNode : Node {
  KeyValue eval(const RecordView& r) const override {
    KeyValue v;
    v.kind = Kind::Number;
    v.n = r.recno;
    return v;
  }
};

// The deletion flag is the record's first byte; empty data counts as not deleted.
struct DeletedNode : Node {
  KeyValue eval(const RecordView& r) const override {
    KeyValue v;
    v.kind = Kind::Logical;
    v.b = !r.data.empty() && r.data[0] == '*';
    return v;
  }
};

// A date value already holds "YYYYMMDD" text, so DTOS() returns it unchanged.
std::string text_of_date(const KeyValue& v) { return v.s; }

// Evaluates every argument first, then picks the function by name; the parser has already checked
// the argument count and kinds, so eval indexes `a` without checks.
struct FuncNode : Node {
  std::string name;
  std::vector<NodeP> args;
  // Used only when STR/STRZERO has one argument: the width and decimals of a bare N/F field, else
  // 10 and 0.
  int str_len = 10, str_dec = 0;  // STR/STRZERO defaults settled at compile time

  KeyValue eval(const RecordView& r) const override {
    std::vector<KeyValue> a;
    a.reserve(args.size());
    for (const auto& n : args) a.push_back(n->eval(r));
    KeyValue v;
    v.kind = kind;
    // Widths and positions from an expression of outside origin stay within
    // what a key or a field can hold.
    auto arg_int = [&](std::size_t k) {
      double v = a[k].n;
      if (!(v > -kMaxWidth)) v = -kMaxWidth;
      if (v > kMaxWidth) v = kMaxWidth;
      return static_cast<int>(std::lround(v));
    };
    if (name == "UPPER") {
      v.s = platform::upper(a[0].s);
    } else if (name == "LOWER") {
      v.s = platform::lower(a[0].s);
    } else if (name == "TRIM" || name == "RTRIM") {
      v.s = platform::rtrim(a[0].s);
    } else if (name == "LTRIM") {
      v.s = platform::ltrim(a[0].s);
    } else if (name == "ALLTRIM") {
      v.s = platform::trim(a[0].s);
    } else if (name == "DTOS") {
      v.s = text_of_date(a[0]);
    } else if (name == "STR" || name == "STRZERO") {
      int len = a.size() > 1 ? arg_int(1) : str_len;
      // With an explicit length and no decimal argument, decimals are 0, not str_dec: STR(x,6) of
      // 3.75 gives six columns with no decimals, while STR(x) on an N(6,2) field gives "  3.75".
      int dec = a.size() > 2 ? arg_int(2) : (a.size() > 1 ? 0 : str_dec);
      v.s = platform::str_columns(a[0].n, std::max(1, len), std::max(0, dec));
      // Every blank and minus becomes '0', then a minus is put back in the first column: -5 in
      // five columns is "   -5", then "00005", then "-0005".
      if (name == "STRZERO") {
        std::string& s = v.s;
        bool neg = s.find('-') != std::string::npos;
        for (char& c : s)
          if (c == ' ' || c == '-') c = '0';
        if (neg && !s.empty()) s[0] = '-';
      }
    } else if (name == "LEFT") {
      // A negative count gives an empty text; a count past the end gives the whole text.
      std::size_t n = static_cast<std::size_t>(std::max(0, arg_int(1)));
      v.s = a[0].s.substr(0, std::min(n, a[0].s.size()));
    } else if (name == "RIGHT") {
      std::size_t n = static_cast<std::size_t>(std::max(0, arg_int(1)));
      v.s = n >= a[0].s.size() ? a[0].s : a[0].s.substr(a[0].s.size() - n);
    } else if (name == "SUBSTR") {
      // A start below 1 counts as 1; a start past the end leaves v.s empty. SUBSTR("ABCDE",2,3)
      // gives "BCD".
      int start = std::max(1, arg_int(1));
      if (static_cast<std::size_t>(start) <= a[0].s.size()) {
        v.s = a[0].s.substr(static_cast<std::size_t>(start - 1));
        if (a.size() > 2) v.s = v.s.substr(0, static_cast<std::size_t>(std::max(0, arg_int(2))));
      }
    } else if (name == "PADR") {
      v.s = platform::padr(a[0].s, static_cast<std::size_t>(std::max(0, arg_int(1))));
    } else if (name == "PADL") {
      v.s = platform::padl(a[0].s, static_cast<std::size_t>(std::max(0, arg_int(1))));
    } else if (name == "VAL") {
      v.n = platform::val(a[0].s);
    } else if (name == "EMPTY") {
      // Text and date are empty when only blanks remain; a number when it is zero; a logical when
      // false.
      switch (a[0].kind) {
        case Kind::Text: v.b = platform::trim(a[0].s).empty(); break;
        case Kind::Date: v.b = platform::trim(a[0].s).empty(); break;
        case Kind::Number: v.b = a[0].n == 0; break;
        case Kind::Logical: v.b = !a[0].b; break;
      }
    } else if (name == "IIF") {
      // Both branches were already evaluated above; the chosen one is copied and given the kind
      // the parser settled.
      KeyValue pick = a[0].b ? a[1] : a[2];
      pick.kind = kind;
      return pick;
    }
    return v;
  }
};

// Normalizes std::string::compare to -1, 0 or 1.
int compare_text(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct BinaryNode : Node {
  std::string op;
  NodeP l, r;
  KeyValue eval(const RecordView& rec) const override {
    KeyValue a = l->eval(rec), b = r->eval(rec);
    KeyValue v;
    v.kind = kind;
    // No short-circuit: both operands were evaluated before the operator is chosen.
    if (op == ".AND.") {
      v.b = a.b && b.b;
    } else if (op == ".OR.") {
      v.b = a.b || b.b;
    } else if (op == "+") {
      if (kind == Kind::Text) v.s = a.s + b.s;
      else if (kind == Kind::Number) v.n = a.n + b.n;
      else {  // a date and a number of days
        const KeyValue& d = a.kind == Kind::Date ? a : b;
        double days = a.kind == Kind::Date ? b.n : a.n;
        long jd = julian_day(d.s);
        v.s = jd > 0 ? date_of_julian(jd + std::lround(days)) : d.s;
      }
    } else if (op == "-") {
      // The parser only builds "-" between two numbers.
      v.n = a.n - b.n;
    } else if (op == "$") {
      // True when the left text occurs anywhere in the right one.
      v.b = b.s.find(a.s) != std::string::npos;
    } else {
      int c = 0;
      bool exact = op == "==";
      switch (a.kind) {
        case Kind::Number: c = a.n < b.n ? -1 : (a.n > b.n ? 1 : 0); break;
        case Kind::Logical: c = a.b == b.b ? 0 : (a.b ? 1 : -1); break;
        case Kind::Date: c = compare_text(a.s, b.s); break;
        case Kind::Text:
          // Without SET EXACT a text equals another that it begins with.
          if (!exact && (op == "=" || op == "!=" || op == "<>" || op == "#") && a.s.size() >= b.s.size())
            c = compare_text(a.s.substr(0, b.s.size()), b.s);
          else
            c = compare_text(a.s, b.s);
          break;
      }
      if (op == "=" || op == "==") v.b = c == 0;
      else if (op == "!=" || op == "<>" || op == "#") v.b = c != 0;
      else if (op == "<") v.b = c < 0;
      else if (op == ">") v.b = c > 0;
      else if (op == "<=") v.b = c <= 0;
      else if (op == ">=") v.b = c >= 0;
    }
    return v;
  }
};

struct NotNode : Node {
  NodeP a;
  KeyValue eval(const RecordView& r) const override {
    KeyValue v;
    v.kind = Kind::Logical;
    v.b = !a->eval(r).b;
    return v;
  }
};

struct NegNode : Node {
  NodeP a;
  KeyValue eval(const RecordView& r) const override {
    KeyValue v;
    v.kind = Kind::Number;
    v.n = -a->eval(r).n;
    return v;
  }
};

// Holds the expression and the layout by reference, so both must outlive the parse; i_ is the read
// position, moved by every successful step.
class Parser {
 public:
  Parser(const std::string& s, const RecordLayout& l) : s_(s), l_(l) {}

  NodeP parse() {
    NodeP n = or_expr();
    ws();
    // The whole text must be consumed: "NAME X" parses NAME and then fails on the leftover.
    if (!n || i_ != s_.size()) return nullptr;
    return n;
  }

 private:
  void ws() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Case-insensitive match of the upper-case word `w` at the current position, after blanks; it
  // does not check what follows the word.
  bool peek_word(const char* w) {
    ws();
    std::size_t n = std::char_traits<char>::length(w);
    if (i_ + n > s_.size()) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (std::toupper(static_cast<unsigned char>(s_[i_ + k])) != w[k]) return false;
    return true;
  }
  bool eat_word(const char* w) {
    if (!peek_word(w)) return false;
    i_ += std::char_traits<char>::length(w);
    return true;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Also absorbs a failed right operand: a null `b` makes the pair null, and the loop in
  // or_expr/and_expr stops on it.
  static NodeP logical_pair(const std::string& op, NodeP a, NodeP b) {
    if (!a || !b || a->kind != Kind::Logical || b->kind != Kind::Logical) return nullptr;
    auto n = std::make_unique<BinaryNode>();
    n->op = op;
    n->kind = Kind::Logical;
    n->width = 1;
    n->l = std::move(a);
    n->r = std::move(b);
    return n;
  }

  NodeP or_expr() {
    NodeP a = and_expr();
    while (a && eat_word(".OR.")) a = logical_pair(".OR.", std::move(a), and_expr());
    return a;
  }
  NodeP and_expr() {
    NodeP a = not_expr();
    while (a && eat_word(".AND.")) a = logical_pair(".AND.", std::move(a), not_expr());
    return a;
  }
  // A '!' followed by '=' is left for comparison() as "!="; a '!' as the very last character is
  // not taken as NOT.
  NodeP not_expr() {
    ws();
    bool neg = false;
    if (eat_word(".NOT.")) neg = true;
    else if (i_ + 1 < s_.size() && s_[i_] == '!' && s_[i_ + 1] != '=') {
      ++i_;
      neg = true;
    }
    if (neg) {
      NodeP a = not_expr();
      if (!a || a->kind != Kind::Logical) return nullptr;
      auto n = std::make_unique<NotNode>();
      n->kind = Kind::Logical;
      n->width = 1;
      n->a = std::move(a);
      return n;
    }
    return comparison();
  }

  // Operators are tried in the listed order so that two-character ones win over their
  // one-character prefixes ("<=" before "<"). Only one comparison per level: "A < B < C" leaves "<
  // C" unconsumed and parse() fails.
  NodeP comparison() {
    NodeP a = sum();
    if (!a) return nullptr;
    ws();
    static const char* ops[] = {"==", "!=", "<>", "<=", ">=", "=", "#", "<", ">", "$"};
    for (const char* op : ops) {
      std::size_t n = std::char_traits<char>::length(op);
      if (s_.compare(i_, n, op) != 0) continue;
      i_ += n;
      NodeP b = sum();
      if (!b || b->kind != a->kind) return nullptr;
      if (std::string(op) == "$" && a->kind != Kind::Text) return nullptr;
      auto c = std::make_unique<BinaryNode>();
      c->op = op;
      c->kind = Kind::Logical;
      c->width = 1;
      c->l = std::move(a);
      c->r = std::move(b);
      return c;
    }
    return a;
  }

  // Left-associative chain of + and -; "+" joins two texts, adds two numbers, or moves a date by a
  // number of days, and any other pairing fails.
  NodeP sum() {
    NodeP left = unary();
    if (!left) return nullptr;
    for (;;) {
      ws();
      if (i_ >= s_.size()) break;
      char c = s_[i_];
      // "->" belongs to an alias, never to a subtraction
      if (c != '+' && !(c == '-' && !(i_ + 1 < s_.size() && s_[i_ + 1] == '>'))) break;
      ++i_;
      NodeP right = unary();
      if (!right) return nullptr;
      auto p = std::make_unique<BinaryNode>();
      p->op = std::string(1, c);
      if (c == '+') {
        if (left->kind == Kind::Text && right->kind == Kind::Text) {
          p->kind = Kind::Text;
          // A text join's width is the sum of both sides, capped at kMaxWidth.
          p->width = std::min(kMaxWidth, left->width + right->width);
        } else if (left->kind == Kind::Number && right->kind == Kind::Number) {
          p->kind = Kind::Number;
        } else if ((left->kind == Kind::Date && right->kind == Kind::Number) ||
                   (left->kind == Kind::Number && right->kind == Kind::Date)) {
          p->kind = Kind::Date;
          p->width = 8;
        } else {
          return nullptr;
        }
      } else {
        if (left->kind != Kind::Number || right->kind != Kind::Number) return nullptr;
        p->kind = Kind::Number;
      }
      p->l = std::move(left);
      p->r = std::move(right);
      left = std::move(p);
    }
    return left;
  }

  NodeP unary() {
    ws();
    // A '-' directly followed by a digit is left to primary() as part of a number literal; any
    // other '-' negates a number operand.
    if (i_ < s_.size() && s_[i_] == '-' && !(i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      ++i_;
      NodeP a = unary();
      if (!a || a->kind != Kind::Number) return nullptr;
      auto n = std::make_unique<NegNode>();
      n->kind = Kind::Number;
      n->a = std::move(a);
      return n;
    }
    return primary();
  }

  // No escapes: the literal ends at the first closing character, and an unterminated one fails.
  NodeP text_literal(char close) {
    std::size_t end = s_.find(close, i_ + 1);
    if (end == std::string::npos) return nullptr;
    auto n = std::make_unique<LiteralNode>();
    n->v.s = s_.substr(i_ + 1, end - i_ - 1);
    n->kind = Kind::Text;
    n->width = static_cast<int>(n->v.s.size());
    i_ = end + 1;
    return n;
  }

  NodeP primary() {
    ws();
    if (i_ >= s_.size()) return nullptr;
    char c = s_[i_];
    if (c == '(') {
      ++i_;
      NodeP n = or_expr();
      if (!n || !eat(')')) return nullptr;
      return n;
    }
    if (c == '"' || c == '\'') return text_literal(c);
    if (c == '[') return text_literal(']');
    for (const char* w : {".T.", ".F.", ".Y.", ".N."}) {
      if (eat_word(w)) {
        auto n = std::make_unique<LiteralNode>();
        n->kind = n->v.kind = Kind::Logical;
        n->width = 1;
        n->v.b = (w[1] == 'T' || w[1] == 'Y');
        return n;
      }
    }
    // A '-' only gets here followed by a digit; the literal then takes every digit and dot, and
    // val() reads them, so "1.2.3" is one token.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      std::size_t st = i_;
      ++i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
      auto n = std::make_unique<LiteralNode>();
      n->kind = n->v.kind = Kind::Number;
      n->v.n = platform::val(s_.substr(st, i_ - st));
      return n;
    }
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) return nullptr;
    std::string id = ident();
    ws();
    // "FIELD->X", "ALIAS->X": a field of the table being indexed.
    if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] == '>') {
      i_ += 2;
      ws();
      if (i_ >= s_.size() || !(std::isalpha(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) return nullptr;
      return field(ident());
    }
    if (eat('(')) return func(id);
    return field(id);
  }

  std::string ident() {
    std::size_t st = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    return platform::upper(s_.substr(st, i_ - st));
  }

  // Short names are searched before long names, which are compared upper-cased; a long name's
  // index is used for fields and offsets, so the three lists run parallel.
  NodeP field(const std::string& id) {
    int idx = -1;
    for (std::size_t k = 0; k < l_.fields.size() && idx < 0; ++k)
      if (l_.fields[k].name == id) idx = static_cast<int>(k);
    for (std::size_t k = 0; k < l_.long_names.size() && idx < 0; ++k)
      if (platform::upper(l_.long_names[k]) == id) idx = static_cast<int>(k);
    if (idx < 0) return nullptr;
    const FieldDef& f = l_.fields[static_cast<std::size_t>(idx)];
    auto n = std::make_unique<FieldNode>();
    n->off = l_.offsets[static_cast<std::size_t>(idx)];
    n->len = f.len;
    n->dec = f.dec;
    n->type = f.type;
    switch (f.type) {
      case 'C': case 'V': case 'Q':
        n->kind = Kind::Text;
        n->width = f.len;
        break;
      case 'N': case 'F': case 'I': case 'B': case 'Y': case 'T':
        n->kind = Kind::Number;
        n->width = f.len;
        break;
      case 'D':
        n->kind = Kind::Date;
        n->width = 8;
        break;
      case 'L':
        n->kind = Kind::Logical;
        n->width = 1;
        break;
      default:
        return nullptr;  // memo, general, null flags: no keys
    }
    return n;
  }

  // Only a number literal qualifies, so a computed argument such as 2+1 makes LEFT, PADR, SUBSTR
  // or STR(x,n) fail; the range check also rejects NaN.
  static bool const_int(const NodeP& n, int& out) {
    auto* lit = dynamic_cast<const LiteralNode*>(n.get());
    if (!lit || lit->kind != Kind::Number || !(lit->v.n >= -kMaxWidth && lit->v.n <= kMaxWidth)) return false;
    out = static_cast<int>(std::lround(lit->v.n));
    return true;
  }

  // Arguments are full expressions separated by commas; an empty "()" gives no arguments.
  NodeP func(const std::string& id) {
    auto n = std::make_unique<FuncNode>();
    n->name = id;
    if (!eat(')')) {
      do {
        NodeP a = or_expr();
        if (!a) return nullptr;
        n->args.push_back(std::move(a));
      } while (eat(','));
      if (!eat(')')) return nullptr;
    }
    auto& a = n->args;
    auto is = [&](std::size_t k, Kind kind) { return k < a.size() && a[k]->kind == kind; };
    int k1 = 0, k2 = 0;
    if (id == "RECNO" || id == "DELETED") {
      if (!a.empty()) return nullptr;
      if (id == "RECNO") {
        auto r = std::make_unique<RecnoNode>();
        r->kind = Kind::Number;
        return r;
      }
      auto d = std::make_unique<DeletedNode>();
      d->kind = Kind::Logical;
      d->width = 1;
      return d;
    }
    if (id == "UPPER" || id == "LOWER" || id == "TRIM" || id == "RTRIM" || id == "LTRIM" || id == "ALLTRIM") {
      if (a.size() != 1 || !is(0, Kind::Text)) return nullptr;
      n->kind = Kind::Text;
      n->width = a[0]->width;
    } else if (id == "DTOS") {
      if (a.size() != 1 || !is(0, Kind::Date)) return nullptr;
      n->kind = Kind::Text;
      n->width = 8;
    } else if (id == "STR" || id == "STRZERO") {
      if (a.empty() || a.size() > 3 || !is(0, Kind::Number)) return nullptr;
      for (std::size_t k = 1; k < a.size(); ++k)
        if (!is(k, Kind::Number)) return nullptr;
      if (a.size() == 1) {
        // STR(FIELD) takes a bare N/F field's own width and decimals; with any other single
        // argument the 10,0 defaults stay.
        if (auto* f = dynamic_cast<const FieldNode*>(a[0].get()); f && (f->type == 'N' || f->type == 'F')) {
          n->str_len = f->len;
          n->str_dec = f->dec;
        }
        n->width = n->str_len;
      } else if (const_int(a[1], k1)) {
        n->width = k1;
      } else {
        return nullptr;
      }
      n->kind = Kind::Text;
    } else if (id == "LEFT" || id == "RIGHT" || id == "PADR" || id == "PADL") {
      if (a.size() != 2 || !is(0, Kind::Text) || !const_int(a[1], k1)) return nullptr;
      n->kind = Kind::Text;
      n->width = std::max(0, k1);
    } else if (id == "SUBSTR") {
      if (a.size() < 2 || a.size() > 3 || !is(0, Kind::Text) || !const_int(a[1], k1)) return nullptr;
      if (a.size() == 3 && !const_int(a[2], k2)) return nullptr;
      n->kind = Kind::Text;
      // Without a length the width is what remains of the source: SUBSTR of a C10 field from 3 has
      // width 10 - 3 + 1 = 8.
      n->width = a.size() == 3 ? std::max(0, k2) : std::max(0, a[0]->width - std::max(1, k1) + 1);
    } else if (id == "VAL") {
      if (a.size() != 1 || !is(0, Kind::Text)) return nullptr;
      n->kind = Kind::Number;
    } else if (id == "EMPTY") {
      if (a.size() != 1) return nullptr;
      n->kind = Kind::Logical;
      n->width = 1;
    } else if (id == "IIF") {
      if (a.size() != 3 || !is(0, Kind::Logical) || a[1]->kind != a[2]->kind) return nullptr;
      n->kind = a[1]->kind;
      // Both branches must have the same kind; the width is the wider one, so every key of the tag
      // has the same length.
      n->width = std::max(a[1]->width, a[2]->width);
    } else {
      return nullptr;
    }
    return n;
  }

  const std::string& s_;
  const RecordLayout& l_;
  std::size_t i_ = 0;
};

class Compiled : public KeyExpr {
 public:
  explicit Compiled(NodeP n) : n_(std::move(n)) {
    auto* f = dynamic_cast<const FieldNode*>(n_.get());
    integer_ = f && f->type == 'I';
  }
  KeyValue eval(const RecordView& r) const override { return n_->eval(r); }
  Kind kind() const override { return n_->kind; }
  int width() const override { return n_->width; }
  bool integer_field() const override { return integer_; }

 private:
  NodeP n_;
  bool integer_ = false;
};

}  // namespace

std::unique_ptr<KeyExpr> KeyExpr::compile(const std::string& expr, const RecordLayout& layout) {
  // A blank expression fails before parsing.
  if (platform::trim(expr).empty()) return nullptr;
  Parser p(expr, layout);
  NodeP n = p.parse();
  if (!n) return nullptr;
  return std::make_unique<Compiled>(std::move(n));
}

int KeyExpr::key_len() const {
  switch (kind()) {
    // A text key is at least 1 byte and at most kMaxKeyLen bytes, however wide the expression.
    case Kind::Text: return std::min(std::max(width(), 1), kMaxKeyLen);
    case Kind::Number: return integer_field() ? 4 : 8;
    case Kind::Date: return 8;
    case Kind::Logical: return 1;
  }
  return 1;
}

namespace {

// Dates become number keys of their Julian day, so an invalid or blank date encodes as
// number_key(0); logicals become "T" or "F" padded with blanks.
std::string encode(const KeyValue& v, int key_len) {
  switch (v.kind) {
    case Kind::Text: return platform::padr(v.s, static_cast<std::size_t>(key_len));
    case Kind::Number:
      // A 4-byte number key rounds the value to an integer first.
      if (key_len == 4) return int_key(static_cast<std::int32_t>(std::lround(v.n)));
      return number_key(v.n);
    case Kind::Date: return number_key(static_cast<double>(julian_day(v.s)));
    case Kind::Logical: return platform::padr(v.b ? "T" : "F", static_cast<std::size_t>(key_len));
  }
  return std::string(static_cast<std::size_t>(key_len), ' ');
}

}  // namespace

std::string KeyExpr::key(const RecordView& r, int key_len) const {
  std::string k = encode(eval(r), key_len);
  // Cuts a longer text key and pads a shorter one with blanks ("ABC" at key_len 5 gives "ABC  ");
  // binary keys are padded with zero bytes.
  k.resize(static_cast<std::size_t>(key_len), kind() == Kind::Text || kind() == Kind::Logical ? ' ' : '\0');
  return k;
}

bool KeyExpr::test(const RecordView& r) const {
  KeyValue v = eval(r);
  // A result that is not logical counts as true, so a non-logical FOR expression keeps every
  // record.
  return v.kind != Kind::Logical || v.b;
}

std::string key_of_text(Kind kind, const std::string& text, int key_len) {
  KeyValue v;
  v.kind = kind;
  switch (kind) {
    // Seek text is returned without padding, so the seek matches only the leading bytes it gives;
    // numbers go through val(), dates must be "YYYYMMDD", and logicals follow logical_char().
    case Kind::Text: return text;  // seeks compare the leading bytes
    case Kind::Number: v.n = platform::val(text); break;
    case Kind::Date: v.s = text; break;
    case Kind::Logical: v.b = !text.empty() && logical_char(text[0]); break;
  }
  return encode(v, key_len);
}

}  // namespace dbf::detail
