// Dollar quotes: the recorded reply of the public service, the quote form,
// the replies that give no rates, and the request against the simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "comun/dolar.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/simulator.h"

namespace {

using comun::DollarRate;
using platform::W;

std::string sample() {
  std::ifstream f(zorvtest::simulator_dir() + "/data/dolarapi-v1-dolares.json", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const char* const kSampleBox =
    "OFICIAL    Compra: 1035.75    Venta: 1075.75\r\n"
    "BLUE    Compra: 1185.00    Venta: 1205.00\r\n"
    "BOLSA    Compra: 1188.40    Venta: 1193.40\r\n"
    "CONTADO CON LIQUIDACIÓN    Compra: 1196.00    Venta: 1210.20\r\n"
    "MAYORISTA    Compra: 1052.75    Venta: 1055.75\r\n"
    "CRIPTO    Compra: 1211.80    Venta: 1216.17\r\n"
    "TARJETA    Compra: 1346.48    Venta: 1398.48\r\n"
    "\r\n\r\n"
    "COTIZACIONES NO OFICIALES OBTENIDAS DE DISTINTAS FUENTES AL 2025-02-07T15:06:00.000Z\r\n"
    "(no se asume responsabilidad alguna por su exactitud, veracidad o actualización)";

TEST(DollarRates, RecordedReply) {
  auto rates = comun::parse_dollar_rates(sample());
  ASSERT_EQ(rates.size(), 7u);
  const auto& blue = rates[1];
  std::vector<std::string> names;
  for (const auto& m : blue.members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"moneda", "casa", "nombre", "compra", "venta", "fechaActualizacion"}));
  EXPECT_TRUE(blue.members[3].value.is_number_integer());  // 1185 stays a number
  EXPECT_EQ(blue.name(), "Blue");
  EXPECT_EQ(blue.buying(), "1185.00");
  EXPECT_EQ(blue.selling(), "1205.00");
  EXPECT_EQ(blue.updated(), "2025-02-09T14:55:00.000Z");
  EXPECT_EQ(rates[3].name(), W("Contado con liquidación"));  // Windows-1252 from here on
  EXPECT_EQ(comun::dollar_box_text(rates), W(kSampleBox));
}

TEST(DollarRates, QuoteForm) {
  const std::vector<std::pair<nlohmann::ordered_json, std::string>> cases = {
      {1234.5, "1234.50"},   {12, "12.00"},          {0.126, "0.13"},
      {nullptr, "0.00"},     {"1185", "0.00"},       {true, "0.00"},
      {-3.5, "-3.50"},       {9999999999.99, "9999999999.99"},
      {1e13, "*************"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(comun::dollar_quote_text(value), text) << value.dump();
}

TEST(DollarRates, RepliesWithoutRates) {
  const std::vector<std::string> bodies = {
      "",
      "[]",
      "no es JSON",
      R"({"moneda":"USD","casa":"oficial","nombre":"Oficial","compra":1,"venta":2,"fechaActualizacion":"x"})",
      "[1, 2]",
      R"([{"moneda":"USD","casa":"oficial","nombre":"Oficial","compra":1,"venta":2}])",
      R"([{"moneda":"USD","casa":"oficial","nombre":7,"compra":1,"venta":2,"fechaActualizacion":"x"}])",
      R"([{"moneda":"USD","casa":"oficial","nombre":"Oficial","compra":1,"venta":2,"fechaActualizacion":null}])",
      // One bad element spoils the whole reply.
      R"([{"a":"USD","b":"x","c":"Oficial","d":1,"e":2,"f":"x"}, "otro"])",
      sample().substr(0, 300),
  };
  for (const auto& b : bodies) EXPECT_TRUE(comun::parse_dollar_rates(b).empty()) << b;
}

TEST(DollarRates, NullQuoteAndMoreMembers) {
  auto rates = comun::parse_dollar_rates(
      R"([{"x":1,"y":2,"nombre":"Blue","compra":null,"venta":"n/d","fecha":"hoy","extra":[1]}])");
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0].members.size(), 7u);
  EXPECT_EQ(rates[0].buying(), "0.00");
  EXPECT_EQ(rates[0].selling(), "0.00");
  EXPECT_EQ(comun::dollar_box_text(rates).substr(0, 44), "BLUE    Compra: 0.00    Venta: 0.00\r\n\r\n\r\nCOT");
}

// ---------------------------------------------------------------------------

zorvtest::Simulator& sim() {
  static zorvtest::Simulator s;
  return s;
}

class DollarService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<platform::ui::ScriptedBackend>();
    ui_ = b.get();
    platform::ui::set_backend(std::move(b));
    sim().clear_scenarios();
    setenv("ZORVTAK_CA_FILE", sim().ca_file().c_str(), 1);
    setenv("ZORVTAK_DOLLAR_URL", (sim().url() + "/v1/dolares").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVTAK_DOLLAR_URL");
    unsetenv("ZORVTAK_CA_FILE");
    platform::ui::set_backend(nullptr);
  }
  platform::ui::ScriptedBackend* ui_ = nullptr;
};

TEST_F(DollarService, RatesAndTheirBox) {
  const int before = sim().requests("/v1/dolares");
  auto rates = comun::QMX_GETDOLARVALUE(false, "ZORVTAK4 2.63  20240405");
  ASSERT_EQ(rates.size(), 7u);
  EXPECT_EQ(sim().requests("/v1/dolares"), before + 1);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, platform::ui::Kind::Plain);
  EXPECT_EQ(ui_->boxes[0].title, "ZORVTAK4 2.63  20240405 COTIZACION DOLAR");
  EXPECT_EQ(ui_->boxes[0].text, W(kSampleBox));

  // Silent (the default): the same rows, no box.
  EXPECT_EQ(comun::QMX_GETDOLARVALUE().size(), 7u);
  EXPECT_EQ(ui_->boxes.size(), 1u);
}

TEST_F(DollarService, HttpStatusIsNotLookedAt) {
  sim().scenario(R"({"service": "dolarapi", "kind": "raw", "status": 500,
                     "body": "[{\"a\":\"USD\",\"b\":\"x\",\"c\":\"Oficial\",\"d\":1,\"e\":2.5,\"f\":\"ayer\"}]"})");
  auto rates = comun::QMX_GETDOLARVALUE(true);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0].selling(), "2.50");
}

TEST_F(DollarService, FailuresGiveNoRatesAndNoBox) {
  const std::vector<std::string> scenarios = {
      R"({"service": "dolarapi", "kind": "empty_array"})", R"({"service": "dolarapi", "kind": "object"})",
      R"({"service": "dolarapi", "kind": "bad_json"})",    R"({"service": "dolarapi", "kind": "http_error"})",
      R"({"service": "dolarapi", "kind": "empty"})",       R"({"service": "dolarapi", "kind": "close"})",
  };
  for (const auto& s : scenarios) {
    sim().clear_scenarios();
    sim().scenario(s);
    EXPECT_TRUE(comun::QMX_GETDOLARVALUE(false, "T").empty()) << s;
  }
  setenv("ZORVTAK_DOLLAR_URL", "https://127.0.0.1:1/v1/dolares", 1);
  EXPECT_TRUE(comun::QMX_GETDOLARVALUE(false, "T").empty());
  EXPECT_TRUE(ui_->boxes.empty());
}

}  // namespace
