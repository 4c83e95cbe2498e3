// Informative dollar quotes from a public exchange-rate service.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace comun {

// One member of a rate object as it arrived: name and JSON value (numbers
// stay numbers, texts stay texts, in UTF-8).
struct DollarMember {
  std::string name;
  nlohmann::ordered_json value;
};

// One market variant: every member of the reply's object, in arrival order.
// The service's members are read by position (3 name, 4 buying, 5 selling,
// 6 last update), never by name.
struct DollarRate {
  std::vector<DollarMember> members;

  std::string name() const;     // member 3, Windows-1252, as received (not upper-cased)
  std::string updated() const;  // member 6, Windows-1252, as received
  std::string buying() const;   // member 4 in the quote form (dollar_quote_text)
  std::string selling() const;  // member 5 in the quote form
};

// A quote with two decimals, right-aligned in 13 columns and trimmed
// ("1234.50"); thirteen asterisks when it does not fit; "0.00" for a value
// that is not a number (null, text ...).
std::string dollar_quote_text(const nlohmann::ordered_json& value);

// Rows of a reply body: empty unless it is a non-empty JSON array whose every
// element is an object of at least six members with texts as its third and
// sixth members.
std::vector<DollarRate> parse_dollar_rates(const std::string& body);

// The text of the quotes box (lines joined by CR LF; no line end at the end).
std::string dollar_box_text(const std::vector<DollarRate>& rates);

// Asks the service (GET of platform::settings::dollar_url()) for the rates.
// Unless silent, shows them in a plain box titled title_prefix +
// " COTIZACION DOLAR". Any failure gives an empty list and no box.
std::vector<DollarRate> QMX_GETDOLARVALUE(bool silent = true, const std::string& title_prefix = "");

}  // namespace comun
