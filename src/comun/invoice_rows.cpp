#include "comun/invoice_rows.h"

#include <utility>

namespace comun {

const std::string& row_element(const Row& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

Row InvoiceHeader::make(Values v) {
  Row r(kElements);
  r[kPointOfSale] = std::move(v.point_of_sale);
  r[kVoucherType] = std::move(v.voucher_type);
  r[kConceptCode] = std::move(v.concept_code);
  r[kVoucherDate] = std::move(v.voucher_date);
  r[kPaymentDueDate] = std::move(v.payment_due_date);
  r[kServiceFrom] = std::move(v.service_from);
  r[kServiceTo] = std::move(v.service_to);
  r[kDocNumber] = std::move(v.doc_number);
  r[kDocType] = std::move(v.doc_type);
  r[kNetTaxed] = std::move(v.net_taxed);
  r[kNotTaxed] = std::move(v.not_taxed);
  r[kExempt] = std::move(v.exempt);
  r[kTotal] = std::move(v.total);
  r[kCurrency] = std::move(v.currency);
  r[kExchangeRate] = std::move(v.exchange_rate);
  r[kVoucherCount] = std::move(v.voucher_count);
  r[kBuyerName] = std::move(v.buyer_name);
  return r;
}

InvoiceHeader InvoiceHeader::first_of(const std::vector<Row>& ACABENT) {
  static const Row none;
  return InvoiceHeader(ACABENT.empty() ? none : ACABENT.front());
}

void InvoiceHeaderEdit::set(Column c, std::string v) const {
  if (row_->size() < kElements) row_->resize(kElements);
  (*row_)[c] = std::move(v);
}

Row VatLine::make(Values v) {
  Row r(kElements);
  r[kRateCode] = std::move(v.rate_code);
  r[kTaxableBase] = std::move(v.taxable_base);
  r[kVatAmount] = std::move(v.vat_amount);
  return r;
}

Row OtherTaxLine::make(Values v) {
  Row r(kElements);
  r[kTaxCode] = std::move(v.tax_code);
  r[kDescription] = std::move(v.description);
  r[kTaxableBase] = std::move(v.taxable_base);
  r[kRate] = std::move(v.rate);
  r[kAmount] = std::move(v.amount);
  return r;
}

Row OptionalDataLine::make(Values v) {
  Row r(kElements);
  r[kCode] = std::move(v.code);
  r[kValue] = std::move(v.value);
  return r;
}

Row BuyerLine::make(Values v) {
  Row r(kElements);
  r[kDocType] = std::move(v.doc_type);
  r[kDocNumber] = std::move(v.doc_number);
  r[kShare] = std::move(v.share);
  return r;
}

Row AssociatedVoucherLine::make(Values v) {
  Row r(kElements);
  r[kVoucherType] = std::move(v.voucher_type);
  r[kPointOfSale] = std::move(v.point_of_sale);
  r[kNumber] = std::move(v.number);
  r[kCuit] = std::move(v.cuit);
  r[kVoucherDate] = std::move(v.voucher_date);
  return r;
}

Row AssociatedPeriod::make(Values v) {
  Row r(kElements);
  r[kFrom] = std::move(v.from);
  r[kTo] = std::move(v.to);
  return r;
}

}  // namespace comun
