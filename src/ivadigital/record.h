// The VAT-book record as values: what goes into each of the 32 fields of
// zorvivadig.dbf for one voucher, computed without touching the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "comun/job_context.h"
#include "ivadigital/decimal.h"

namespace ivadigital {

struct FieldSpec {
  const char* name;
  int width;  // every field is a character field
};

inline constexpr std::size_t kFieldCount = 32;
extern const std::array<FieldSpec, kFieldCount> kFields;

// A fixed-width value and whether significant characters were lost on the
// way (cut on the left, or a number too large for its columns).
struct Fixed {
  std::string text;
  bool lost = false;
};
Fixed dvs_checked(std::string_view value, int width, long long scale = 1);

// VAT sums by rate, in the order 10.5 %, 21 %, 27 %, 5 %, 2.5 %
// (rate codes 4, 5, 6, 8, 9).
struct VatSums {
  std::array<Decimal, 5> base;
  std::array<Decimal, 5> vat;
};
VatSums sum_vat(const std::vector<comun::Row>& ACABIVA);

// Other-tax amounts by tax code.
struct TaxBuckets {
  Decimal nocat;    // 13
  Decimal nacion;   // 1, 6
  Decimal iibb;     // 2, 5, 7
  Decimal munic;    // 3, 8
  Decimal interno;  // 4
  Decimal otros;    // every other code
};
TaxBuckets sum_other_taxes(const std::vector<comun::Row>& ACABOTI);

// A value that did not fit its field: the field and the value as the
// voucher gave it (for sums, the sum with two decimals).
struct Overflow {
  std::string field;
  std::string value;
};

struct VatBookRecord {
  std::array<std::string, kFieldCount> values;  // table order, each at its field's width
  std::vector<Overflow> overflows;
};

VatBookRecord build_record(const std::vector<comun::Row>& ACABENT,
                           const std::vector<comun::Row>& ACABIVA,
                           const std::vector<comun::Row>& ACABOTI, const std::string& CNROCOMP);

// The error-file line of a voucher whose VAT-book record could not be
// written: "LIBRO DE IVA DIGITAL: NO SE GRABO EL COMPROBANTE " + type in 3
// digits + "-" + point of sale in 5 digits + "-" + number in 8 digits (the
// numbering of the QR file), so that the caller can add it later.
std::string lost_record_line(const std::vector<comun::Row>& ACABENT, const std::string& CNROCOMP);

}  // namespace ivadigital
