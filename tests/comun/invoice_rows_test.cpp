#include <gtest/gtest.h>

#include "comun/job_context.h"

using comun::Row;

namespace {

// Element n (counted from 1, as the input files count their fields) holds "e<n>".
Row numbered(std::size_t n) {
  Row r;
  for (std::size_t i = 1; i <= n; ++i) r.push_back("e" + std::to_string(i));
  return r;
}

template <class View>
struct Column {
  const std::string& (View::*read)() const;
  const char* expected;
};

template <class View>
void expect_columns(std::size_t elements, std::initializer_list<Column<View>> columns) {
  const Row row = numbered(elements);
  const View v(row);
  for (const auto& c : columns) EXPECT_EQ((v.*c.read)(), c.expected);
  ASSERT_EQ(columns.size(), elements);
  // A row one element short reads an empty text in its last column.
  Row shorter(row.begin(), row.end() - 1);
  const View s(shorter);
  EXPECT_EQ((s.*(columns.end() - 1)->read)(), "");
}

}  // namespace

TEST(InvoiceRows, EachViewReadsTheColumnTheInputFilesPutThere) {
  using H = comun::InvoiceHeader;
  expect_columns<H>(17, {{&H::point_of_sale, "e1"},
                         {&H::voucher_type, "e2"},
                         {&H::concept_code, "e3"},
                         {&H::voucher_date, "e4"},
                         {&H::payment_due_date, "e5"},
                         {&H::service_from, "e6"},
                         {&H::service_to, "e7"},
                         {&H::doc_number, "e8"},
                         {&H::doc_type, "e9"},
                         {&H::net_taxed, "e10"},
                         {&H::not_taxed, "e11"},
                         {&H::exempt, "e12"},
                         {&H::total, "e13"},
                         {&H::currency, "e14"},
                         {&H::exchange_rate, "e15"},
                         {&H::voucher_count, "e16"},
                         {&H::buyer_name, "e17"}});
  using V = comun::VatLine;
  expect_columns<V>(3, {{&V::rate_code, "e1"}, {&V::taxable_base, "e2"}, {&V::vat_amount, "e3"}});
  using O = comun::OtherTaxLine;
  expect_columns<O>(5, {{&O::tax_code, "e1"},
                        {&O::description, "e2"},
                        {&O::taxable_base, "e3"},
                        {&O::rate, "e4"},
                        {&O::amount, "e5"}});
  using P = comun::OptionalDataLine;
  expect_columns<P>(2, {{&P::code, "e1"}, {&P::value, "e2"}});
  using B = comun::BuyerLine;
  expect_columns<B>(3, {{&B::doc_type, "e1"}, {&B::doc_number, "e2"}, {&B::share, "e3"}});
  using A = comun::AssociatedVoucherLine;
  expect_columns<A>(5, {{&A::voucher_type, "e1"},
                        {&A::point_of_sale, "e2"},
                        {&A::number, "e3"},
                        {&A::cuit, "e4"},
                        {&A::voucher_date, "e5"}});
  using S = comun::AssociatedPeriod;
  expect_columns<S>(2, {{&S::from, "e1"}, {&S::to, "e2"}});
  using T = comun::ActivityLine;
  expect_columns<T>(1, {{&T::activity_code, "e1"}});
}

TEST(InvoiceRows, BuildersPutEachValueInItsColumn) {
  EXPECT_EQ(comun::InvoiceHeader::make({.point_of_sale = "e1", .voucher_type = "e2", .concept_code = "e3",
                                       .voucher_date = "e4", .payment_due_date = "e5", .service_from = "e6",
                                       .service_to = "e7", .doc_number = "e8", .doc_type = "e9",
                                       .net_taxed = "e10", .not_taxed = "e11", .exempt = "e12",
                                       .total = "e13", .currency = "e14", .exchange_rate = "e15",
                                       .voucher_count = "e16", .buyer_name = "e17"}),
            numbered(17));
  EXPECT_EQ(comun::VatLine::make({.rate_code = "e1", .taxable_base = "e2", .vat_amount = "e3"}), numbered(3));
  EXPECT_EQ(comun::OtherTaxLine::make(
                {.tax_code = "e1", .description = "e2", .taxable_base = "e3", .rate = "e4", .amount = "e5"}),
            numbered(5));
  EXPECT_EQ(comun::OptionalDataLine::make({.code = "e1", .value = "e2"}), numbered(2));
  EXPECT_EQ(comun::BuyerLine::make({.doc_type = "e1", .doc_number = "e2", .share = "e3"}), numbered(3));
  EXPECT_EQ(comun::AssociatedVoucherLine::make({.voucher_type = "e1", .point_of_sale = "e2", .number = "e3",
                                               .cuit = "e4", .voucher_date = "e5"}),
            numbered(5));
  EXPECT_EQ(comun::AssociatedPeriod::make({.from = "e1", .to = "e2"}), numbered(2));
}

TEST(InvoiceRows, HeaderOfAnEmptyListAndEditsOfShortOrLongRows) {
  comun::InvoiceRecordSet none;
  EXPECT_EQ(none.header().total(), "");
  EXPECT_TRUE(none.header().row().empty());

  // A short row grows to a header's length, the rest empty; a longer row
  // keeps what lies past the header.
  Row shorter = numbered(4);
  comun::InvoiceHeaderEdit(shorter).set_currency("DOL");
  Row expected = numbered(4);
  expected.resize(17);
  expected[13] = "DOL";
  EXPECT_EQ(shorter, expected);

  Row longer = numbered(20);
  comun::InvoiceHeaderEdit h(longer);
  h.set_exchange_rate("1.00");
  h.set_voucher_date("20240105");
  expected = numbered(20);
  expected[14] = "1.00";
  expected[3] = "20240105";
  EXPECT_EQ(longer, expected);
  EXPECT_EQ(h.exchange_rate(), "1.00");
}
