/*
 * Checks the fixed-width VAT book record: the field table's layout, how VAT rows sum into five
 * rate pairs, how other-tax rows fall into buckets by code, and how build_record pads, cuts and
 * reports values taken from an invoice header and those rows. build_record takes a header list,
 * VAT rows, other-tax rows and a voucher number, and returns one string per field plus an
 * overflows list. The helpers below build a sample header and index the result by field name.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ivadigital/record.h"

namespace ivadigital {
namespace {

using comun::Row;

// Pairs each kFields name with the value at the same index, so values must hold one entry per
// field in kFields order.
std::map<std::string, std::string> by_name(const VatBookRecord& r) {
  std::map<std::string, std::string> m;
  for (std::size_t i = 0; i < kFields.size(); ++i) m[kFields[i].name] = r.values[i];
  return m;
}

Row header() {
  return comun::InvoiceHeader::make({
      .point_of_sale = "1",
      .voucher_type = "6",
      .concept_code = "1",
      .voucher_date = "20240105",
      .payment_due_date = "",
      .doc_number = "20123456786",
      .doc_type = "80",
      .net_taxed = "100.00",
      .not_taxed = "0.00",
      .exempt = "0",
      .total = "9.50",
      .currency = "PES",
      .exchange_rate = "1.00",
      .buyer_name = "JUAN PEREZ",
  });
}

TEST(VatBookLayout, ThirtyTwoCharacterFieldsOfTheVoucherLine) {
  ASSERT_EQ(kFields.size(), 32u);
  int line = 0;
  // The first 22 fields, through FECHAVTO at index 21, must total 266 characters.
  for (std::size_t i = 0; i < 22; ++i) line += kFields[i].width;
  EXPECT_EQ(line, 266);
  EXPECT_STREQ(kFields[0].name, "FECHAEMIS");
  EXPECT_STREQ(kFields[21].name, "FECHAVTO");
  EXPECT_STREQ(kFields[31].name, "IMP250");
}

// One sum_vat input with its expected base and VAT strings per slot.
struct VatCase {
  std::vector<Row> rows;
  std::array<const char*, 5> base;  // 10.5, 21, 27, 5, 2.5 with 2 decimals
  std::array<const char*, 5> vat;
};

// Worked case 1: two code-5 rows give base 100 + 50.50 = 150.50 and VAT 21 + 10.605 = 31.605,
// shown as 31.61 at two decimals. Case 2 maps codes 4, 5, 6, 8 and 9 to slots 0 to 4. In case 4, "
// 05" and "5.0" both count as 5 and "5.5" does not; the short "5.0" row adds 0.1 to the base only,
// so base is 1.20 and VAT 0.23.
TEST(VatBuckets, RateCodesFeedTheirPairs) {
  const std::vector<VatCase> cases = {
      {{}, {"0.00", "0.00", "0.00", "0.00", "0.00"}, {"0.00", "0.00", "0.00", "0.00", "0.00"}},
      {{{"5", "100", "21"}, {"5", "50.50", "10.605"}},
       {"0.00", "150.50", "0.00", "0.00", "0.00"},
       {"0.00", "31.61", "0.00", "0.00", "0.00"}},
      {{{"4", "10", "1.05"}, {"6", "10", "2.7"}, {"8", "10", "0.5"}, {"9", "10", "0.25"}},
       {"10.00", "0.00", "10.00", "10.00", "10.00"},
       {"1.05", "0.00", "2.70", "0.50", "0.25"}},
      // codes outside the five (3 = 0 %, 7, text, empty) add to nothing
      {{{"3", "100", "0"}, {"7", "1", "1"}, {"X", "1", "1"}, {"", "1", "1"}},
       {"0.00", "0.00", "0.00", "0.00", "0.00"},
       {"0.00", "0.00", "0.00", "0.00", "0.00"}},
      // code by numeric value; a short row reads as zeros
      {{{" 05", "1.1", "0.231"}, {"5.0", "0.1"}, {"5.5", "9", "9"}},
       {"0.00", "1.20", "0.00", "0.00", "0.00"},
       {"0.00", "0.23", "0.00", "0.00", "0.00"}},
      // negative rows (a correction) subtract
      {{{"5", "100", "21"}, {"5", "-30", "-6.3"}},
       {"0.00", "70.00", "0.00", "0.00", "0.00"},
       {"0.00", "14.70", "0.00", "0.00", "0.00"}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    VatSums s = sum_vat(cases[n].rows);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(s.base[k].str(2), cases[n].base[k]) << "base " << k;
      EXPECT_EQ(s.vat[k].str(2), cases[n].vat[k]) << "vat " << k;
    }
  }
}

TEST(OtherTaxBuckets, TaxCodesFeedTheirBuckets) {
  struct Case {
    const char* code;
    const char* bucket;
  };
  const std::vector<Case> cases = {
      {"13", "nocat"}, {"1", "nacion"}, {"6", "nacion"}, {"2", "iibb"},  {"5", "iibb"},
      {"7", "iibb"},   {"3", "munic"},  {"8", "munic"},  {"4", "interno"}, {"9", "otros"},
      {"99", "otros"}, {"0", "otros"},  {"", "otros"},   {"13.0", "nocat"}, {"013", "nocat"},
      {"6.5", "otros"}, {"abc", "otros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code \"") + c.code + "\"");
    // Each code is fed alone with amount 3.33 in the fifth column, and only its bucket may read
    // 3.33. Codes compare by numeric value, so "13.0" and "013" go to nocat, while "6.5", "0", ""
    // and text fall to otros.
    TaxBuckets b = sum_other_taxes({{c.code, "desc", "100", "3", "3.33"}});
    std::map<std::string, std::string> got = {
        {"nocat", b.nocat.str(2)}, {"nacion", b.nacion.str(2)}, {"iibb", b.iibb.str(2)},
        {"munic", b.munic.str(2)}, {"interno", b.interno.str(2)}, {"otros", b.otros.str(2)}};
    for (const auto& [name, value] : got) EXPECT_EQ(value, name == c.bucket ? "3.33" : "0.00") << name;
  }
  // Codes 2, 5 and 7 all add to iibb. Read at three decimals, 0.1 + 0.2 + 0.005 = 0.305 shows the
  // sum keeps more than two decimals.
  TaxBuckets b = sum_other_taxes({{"2", "", "", "", "0.1"}, {"5", "", "", "", "0.2"}, {"7", "", "", "", "0.005"}});
  EXPECT_EQ(b.iibb.str(3), "0.305");
}

TEST(VatBookRecord, FieldsOfAPlainVoucher) {
  // The code-3 row adds to no bucket but is still counted, so CANTALICUO is 3. The two code-5 rows
  // give NG21 200.00 and IMP21 42.00.
  std::vector<Row> iva = {{"5", "100", "21"}, {"5", "100", "21"}, {"3", "50", "0"}};
  // 1.567 under code 99 becomes OTROSTRIB 157 cents after rounding, and 0.5 under code 13 becomes
  // PERCNOCAT 50.
  std::vector<Row> oti = {{"99", "otro", "10", "1", "1.567"}, {"13", "perc", "10", "1", "0.5"}};
  VatBookRecord r = build_record({header()}, iva, oti, "123");
  auto f = by_name(r);
  EXPECT_EQ(f["FECHAEMIS"], "20240105");
  // Numbers are zero-padded on the left to their width. Amounts are cents in 15 digits. The
  // exchange rate 1.00 reads as 0001000000. The name is blank-padded on the right to 30, and an
  // empty due date becomes eight zeros.
  EXPECT_EQ(f["TIPOCOMP"], "006");
  EXPECT_EQ(f["PTOVTA"], "00001");
  EXPECT_EQ(f["NROCOMP"], "00000000000000000123");
  EXPECT_EQ(f["NROCOMPH"], "00000000000000000123");
  EXPECT_EQ(f["CODDOC"], "80");
  EXPECT_EQ(f["NRODOC"], "00000000020123456786");
  EXPECT_EQ(f["RAZONSOC"], "JUAN PEREZ" + std::string(20, ' '));
  EXPECT_EQ(f["IMPOTOT"], "000000000000950");
  EXPECT_EQ(f["NOGRAVADO"], "000000000000000");
  EXPECT_EQ(f["EXENTO"], "000000000000000");
  EXPECT_EQ(f["PERCNOCAT"], "000000000000050");
  EXPECT_EQ(f["PERCNACION"], "000000000000000");
  EXPECT_EQ(f["OTROSTRIB"], "000000000000157");
  EXPECT_EQ(f["CODMON"], "PES");
  EXPECT_EQ(f["TIPOCAMBIO"], "0001000000");
  EXPECT_EQ(f["CANTALICUO"], "3");
  EXPECT_EQ(f["CODOPER"], " ");
  EXPECT_EQ(f["FECHAVTO"], "00000000");
  EXPECT_EQ(f["NG21"], "000000000020000");
  EXPECT_EQ(f["IMP21"], "000000000004200");
  EXPECT_EQ(f["NG105"], "000000000000000");
  EXPECT_EQ(f["IMP250"], "000000000000000");
  EXPECT_TRUE(r.overflows.empty());
  for (std::size_t i = 0; i < kFields.size(); ++i)
    EXPECT_EQ(r.values[i].size(), static_cast<std::size_t>(kFields[i].width)) << kFields[i].name;
}

TEST(VatBookRecord, EdgeValues) {
  Row h = header();
  h[comun::InvoiceHeader::kBuyerName] = "  " + std::string(40, 'N');  // 42 characters, two leading blanks
  h[comun::InvoiceHeader::kPaymentDueDate] = "        ";
  h[comun::InvoiceHeader::kTotal] = "-1210.50";
  VatBookRecord r = build_record({h}, {}, {}, "123");
  auto f = by_name(r);
  // Cutting to 30 characters keeps the two leading blanks and 28 N. Those blanks come out at the
  // end, so the kept text is left-aligned and padded again.
  EXPECT_EQ(f["RAZONSOC"], std::string(28, 'N') + "  ");
  EXPECT_EQ(f["FECHAVTO"], "00000000");
  // -1210.50 is -121050 cents, with zeros padded to the left of the sign up to 15 characters.
  EXPECT_EQ(f["IMPOTOT"], "00000000-121050");
  EXPECT_EQ(f["CANTALICUO"], "0");
  EXPECT_TRUE(r.overflows.empty());  // a long name is cut as documented, not reported

  // No header at all: nothing crashes, everything reads as empty.
  VatBookRecord e = build_record({}, {}, {}, "");
  // With no header, the point of sale reads as empty and still pads to five zeros.
  EXPECT_EQ(by_name(e)["PTOVTA"], "00000");
}

TEST(VatBookRecord, ValuesThatDoNotFitAreReportedByFieldAndValue) {
  Row h = header();
  h[comun::InvoiceHeader::kPointOfSale] = "123456";  // 5 wide
  h[comun::InvoiceHeader::kTotal] = "10000000000000";  // 1e16 cents: asterisks
  h[comun::InvoiceHeader::kExchangeRate] = "12345.5";  // 11 digits in 10
  std::vector<Row> iva(10, Row{"5", "1", "0.21"});
  std::vector<Row> oti = {{"4", "", "", "", "99999999999999"}};   // too wide with 2 decimals
  VatBookRecord r = build_record({h}, iva, oti, "123456789012345678901");
  auto f = by_name(r);
  // Digit fields that are too long keep their rightmost digits: "123456" becomes "23456", and the
  // 21-digit voucher keeps its last 20 digits. The rate 12345.5 needs 11 digits and is cut to
  // 2345500000. The total in cents has 16 digits and is filled with asterisks instead.
  EXPECT_EQ(f["PTOVTA"], "23456");
  EXPECT_EQ(f["IMPOTOT"], "***************");
  EXPECT_EQ(f["TIPOCAMBIO"], "2345500000");
  EXPECT_EQ(f["CANTALICUO"], "*");
  // The too-wide internal-tax sum is reported with two decimals, but its field stays zeros.
  EXPECT_EQ(f["IMPINTERNO"], "000000000000000");
  EXPECT_EQ(f["NROCOMP"], "23456789012345678901");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& o : r.overflows) got.emplace_back(o.field, o.value);
  std::vector<std::pair<std::string, std::string>> want = {
      {"PTOVTA", "123456"},
      {"NROCOMP", "123456789012345678901"},
      {"NROCOMPH", "123456789012345678901"},
      {"IMPOTOT", "10000000000000"},
      {"IMPINTERNO", "99999999999999.00"},
      {"TIPOCAMBIO", "12345.5"},
      {"CANTALICUO", "10"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ivadigital
