// SOAP request texts of the invoice service, built line by line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/job_context.h"

namespace invoicing {

// A request as lines; each line ends in CR LF in the text.
class RequestText {
 public:
  void markup(int indent, std::string_view fixed);  // fixed markup of our own
  void open(int indent, std::string_view name);
  void close(int indent, std::string_view name);
  void element(int indent, std::string_view name, std::string_view value);  // value escaped

  const std::vector<std::string>& lines() const { return lines_; }
  std::string text() const;
  // Index (0-based) of the Cuit line of the authentication block.
  std::size_t cuit_line() const { return cuit_line_; }

  // Authentication block. Without credentials the Token and Sign lines are
  // left out: that is how the copies written to disk are made, so no
  // credential can ever reach a file.
  void auth(int indent, const comun::AccessCredentials* cred, std::string_view cuit);

 private:
  std::vector<std::string> lines_;
  std::size_t cuit_line_ = 0;
};

// "<soap:Envelope ...>" with the xsi, xsd and soap declarations.
std::string envelope_start();

// The one-call queries: envelope, "<soap:Body>   ", the operation element
// with its authentication block, then `fields` at indentation 6.
RequestText query_request(std::string_view operation, const comun::AccessCredentials* cred,
                          std::string_view cuit,
                          const std::vector<std::pair<std::string, std::string>>& fields);

// FECAESolicitar for header row 1 of `records` as voucher `number`.
RequestText authorization_request(const comun::InvoiceRecordSet& records,
                                  const comun::AccessCredentials* cred, std::string_view cuit,
                                  long long number, std::string_view version_text);

}  // namespace invoicing
