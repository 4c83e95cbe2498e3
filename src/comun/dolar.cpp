#include "comun/dolar.h"

#include "platform/env.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace comun {

namespace {

std::string text_member(const DollarRate& r, std::size_t position) {
  if (r.members.size() < position) return "";
  const auto& v = r.members[position - 1].value;
  return v.is_string() ? platform::from_utf8(v.get<std::string>()) : std::string();
}

std::string quote_member(const DollarRate& r, std::size_t position) {
  if (r.members.size() < position) return "0.00";
  return dollar_quote_text(r.members[position - 1].value);
}

}  // namespace

std::string DollarRate::name() const { return text_member(*this, 3); }
std::string DollarRate::updated() const { return text_member(*this, 6); }
std::string DollarRate::buying() const { return quote_member(*this, 4); }
std::string DollarRate::selling() const { return quote_member(*this, 5); }

std::string dollar_quote_text(const nlohmann::ordered_json& value) {
  if (!value.is_number()) return "0.00";
  return platform::trim(platform::str_columns(value.get<double>(), 13, 2));
}

std::vector<DollarRate> parse_dollar_rates(const std::string& body) {
  auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return {};
  std::vector<DollarRate> rows;
  for (const auto& element : doc) {
    if (!element.is_object() || element.size() < 6) return {};
    DollarRate row;
    for (auto it = element.begin(); it != element.end(); ++it) row.members.push_back({it.key(), it.value()});
    if (!row.members[2].value.is_string() || !row.members[5].value.is_string()) return {};
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string dollar_box_text(const std::vector<DollarRate>& rates) {
  std::string text;
  for (const auto& r : rates)
    text += platform::upper(r.name()) + "    Compra: " + r.buying() + "    Venta: " + r.selling() + "\r\n";
  text += "\r\n\r\n";
  text += "COTIZACIONES NO OFICIALES OBTENIDAS DE DISTINTAS FUENTES AL " +
          (rates.empty() ? std::string() : rates.front().updated()) + "\r\n";
  text += platform::W("(no se asume responsabilidad alguna por su exactitud, veracidad o actualización)");
  return text;
}

std::vector<DollarRate> QMX_GETDOLARVALUE(bool silent, const std::string& title_prefix) {
  auto reply = platform::http::get(platform::settings::dollar_url());
  if (reply.outcome != platform::http::Response::Outcome::Ok) return {};
  auto rates = parse_dollar_rates(reply.body);
  if (rates.empty()) return {};
  if (!silent) platform::ui::msg(dollar_box_text(rates), title_prefix + " COTIZACION DOLAR");
  return rates;
}

}  // namespace comun
