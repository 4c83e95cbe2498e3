// Key and FOR expressions of orders, compiled once against a table
// structure: the small part of the xBase expression language that index
// keys and conditions are written in.
//
//   fields (by their name, with an optional "alias->" prefix, or by the
//   long name a database container gives them), text literals in quotes or
//   brackets, numbers, .T. and .F.;
//   + (texts joined, numbers added, days added to a date), - (numbers);
//   = == != <> # < > <= >= $, !, .NOT., .AND., .OR.;
//   UPPER LOWER TRIM RTRIM LTRIM ALLTRIM LEFT RIGHT SUBSTR PADR PADL DTOS
//   STR STRZERO VAL RECNO DELETED EMPTY IIF.
//
// STR() of a single field takes the field's own width and decimals, as
// xBase numbers carry them; of anything else, 10 columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"

namespace dbf::detail {

// The fields a record is made of. `long_names`, when not empty, holds the
// name that a database container gives each field (same positions).
struct RecordLayout {
  std::vector<FieldDef> fields;
  std::vector<int> offsets;  // of each field in the record (the deletion flag is byte 0)
  std::vector<std::string> long_names;
};

// One record as an expression reads it.
struct RecordView {
  std::string_view data;  // the whole record, deletion flag first
  std::uint32_t recno = 0;
};

enum class Kind : char { Text = 'C', Number = 'N', Date = 'D', Logical = 'L' };

struct KeyValue {
  Kind kind = Kind::Text;
  std::string s;  // Text; Date as "YYYYMMDD" or 8 blanks
  double n = 0;   // Number
  bool b = false; // Logical
};

// Longest key an index holds.
inline constexpr int kMaxKeyLen = 240;

class KeyExpr {
 public:
  // nullptr when the expression cannot be compiled against the layout.
  static std::unique_ptr<KeyExpr> compile(const std::string& expr, const RecordLayout& layout);
  virtual ~KeyExpr() = default;

  virtual KeyValue eval(const RecordView& r) const = 0;
  virtual Kind kind() const = 0;
  virtual int width() const = 0;        // characters of a text result
  virtual bool integer_field() const = 0;  // a lone I field: 4-byte keys

  // Bytes of the key in an index: texts padded or cut to key_len, numbers
  // and dates in their sortable 8-byte form (Julian day for dates), a lone
  // integer field in 4 bytes, logicals as "T" or "F".
  int key_len() const;
  std::string key(const RecordView& r, int key_len) const;
  // A logical result (a FOR condition); a non-logical one counts as true.
  bool test(const RecordView& r) const;
};

// The bytes a key of `kind` has for a value given as text (seeks and
// scopes): texts as they are, numbers by their numeric value, dates from
// "YYYYMMDD". `key_len` 4 is the integer form.
std::string key_of_text(Kind kind, const std::string& text, int key_len);

}  // namespace dbf::detail
