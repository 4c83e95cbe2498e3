#include "utillib/avisos.h"

#include <gtest/gtest.h>

#include <chrono>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/public_vars.h"

using platform::W;
using platform::ui::Kind;
using platform::ui::ScriptedBackend;

namespace {

ScriptedBackend* script(std::vector<bool> answers = {}) {
  auto b = std::make_unique<ScriptedBackend>(std::move(answers));
  auto* raw = b.get();
  platform::ui::set_backend(std::move(b));
  return raw;
}

class AvisosTest : public ::testing::Test {
 protected:
  void SetUp() override { errorlog::set_language_spanish(true); }
  void TearDown() override {
    platform::ui::set_backend(nullptr);
    platform::set_clock(nullptr);
    utillib::release_public("LDEBUG");
    errorlog::set_language_spanish(false);
  }
};

TEST_F(AvisosTest, TimedNoticeHidesOnItsLastTickAndApagaHidesAtOnce) {
  using namespace utillib;
  auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  platform::set_clock([&] { return t; });
  auto* ui = script();
  INICCARTEL();
  CARTEL("Procesando facturas", 3);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Plain);
  EXPECT_EQ(ui->boxes[0].title, "Aviso");
  EXPECT_EQ(ui->boxes[0].text, "Procesando facturas");
  t += std::chrono::milliseconds(2500);
  run_timers();
  EXPECT_TRUE(cartel_state().visible);
  EXPECT_EQ(get_public("N_TIEMPO")->number, 2);
  EXPECT_EQ(get_public("N_DURACION")->number, 3);
  t += std::chrono::milliseconds(500);
  run_timers();
  EXPECT_FALSE(cartel_state().visible);
  EXPECT_FALSE(public_exists("N_TIEMPO"));
  EXPECT_FALSE(public_exists("N_DURACION"));
  EXPECT_FALSE(cartel_state().timer_enabled);

  CARTEL("Otro", 5);
  CARTEL("APAGA");
  EXPECT_FALSE(cartel_state().visible);
  EXPECT_EQ(cartel_state().label, "");
  EXPECT_EQ(ui->boxes.size(), 2u);

  // An untimed notice that replaces a running countdown stays up.
  CARTEL("Con tiempo", 2);
  CARTEL("Sin tiempo", 0);
  t += std::chrono::seconds(10);
  run_timers();
  EXPECT_TRUE(cartel_state().visible);
  EXPECT_EQ(cartel_state().label, "Sin tiempo");
  CARTEL("APAGAR");
  EXPECT_FALSE(cartel_state().visible);
}

TEST_F(AvisosTest, WalertLinesTitlesAndTooltips) {
  using namespace utillib;
  WalertLayout l = walert_layout("Uno;;Tres");
  ASSERT_EQ(l.labels.size(), 3u);
  EXPECT_EQ(l.labels[1].text, " ");
  EXPECT_EQ(l.labels[2].name, "text3");
  EXPECT_EQ(l.labels[2].y, 52);
  EXPECT_EQ(l.title, W("Información..."));
  ASSERT_EQ(l.buttons.size(), 1u);
  EXPECT_EQ(l.buttons[0].caption, "&OK");
  EXPECT_EQ(l.buttons[0].tooltip, "pulse aqui para continuar");
  EXPECT_EQ(l.height, 118 + 36);

  // One caption of up to seven letters: 150 wide, a 59-pixel button.
  l = walert_layout("Hola", {"Aceptar"});
  EXPECT_EQ(l.width, 150);
  EXPECT_EQ(l.buttons[0].width, 59);
  EXPECT_EQ(l.buttons[0].x, 46);
  EXPECT_EQ(l.buttons[0].y, 40);
  EXPECT_EQ(l.title, "Seleccione...");
  EXPECT_EQ(walert_layout("x", {"A"}, std::string("Mi titulo")).title, "Mi titulo");

  // Five captions side by side, B + 5 apart; a sixth is not shown.
  l = walert_layout("Elija una opcion", {"Uno", "Dos", "Tres", "Cuatro", "Cinco", "Seis"});
  ASSERT_EQ(l.buttons.size(), 5u);
  EXPECT_EQ(l.width, 59 * 5 + 15 * 6);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(l.buttons[k].x - l.buttons[k - 1].x, 64);
  EXPECT_EQ(l.buttons[0].x, (385 - (295 + 20)) / 2);
  EXPECT_EQ(l.buttons[0].tooltip, "Uno");
  EXPECT_EQ(l.buttons[4].name, "Button_5");

  // A long line sets the width; the tenth label ends in "*" and holds the rest.
  l = walert_layout(std::string(40, 'x') + ";2;3;4;5;6;7;8;9;10;11");
  EXPECT_EQ(l.width, 324 + 30);
  EXPECT_EQ(l.labels[0].x, 15);
  ASSERT_EQ(l.labels.size(), 10u);
  EXPECT_EQ(l.labels[9].name, "text*");
  EXPECT_EQ(l.labels[9].text, "10 11");

  errorlog::set_language_spanish(false);
  l = walert_layout("a");
  EXPECT_EQ(l.title, "Information...");
  EXPECT_EQ(l.buttons[0].tooltip, "push here to continue");
  EXPECT_EQ(walert_layout("a", {"A", "B"}).title, "Please select...");
}

TEST_F(AvisosTest, WalertAnswersThroughTheUi) {
  using namespace utillib;
  set_close_rule(CloseRule::Allow);
  auto* ui = script();
  EXPECT_EQ(WALERT("Listo; ;fin"), 1);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Plain);
  EXPECT_EQ(ui->boxes[0].text, "Listo\r\n \r\nfin");
  EXPECT_EQ(close_rule(), CloseRule::Refuse);

  ui = script({false, true});
  EXPECT_EQ(WALERT("Guardar?", {"Si", "No", "Cancelar"}, std::string("Salir")), 2);
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui->boxes[0].title, "Salir");
  EXPECT_EQ(ui->boxes[0].text, "Guardar?\r\n\r\nSi");
  EXPECT_EQ(ui->boxes[1].text, "Guardar?\r\n\r\nNo");

  script({false, false});
  EXPECT_EQ(WALERT("Guardar?", {"Si", "No"}), 0);  // Escape
}

TEST_F(AvisosTest, TomamedioFields) {
  using utillib::TOMAMEDIO;
  struct Case {
    std::string text, sep;
    int field;
    std::string want;
  } cases[] = {
      {"uno,dos,tres", ",", 0, "uno"}, {"uno,dos,tres", ",", 1, "dos"},
      {"uno,dos,tres", ",", 2, "tres"}, {"uno,dos,tres", ",", 3, ""},
      {"solo", ",", 0, "solo"},         {"a,,c", ",", 1, ""},
      {"aXbxc", "x", 2, "c"},            {"", ",", 0, ""},
  };
  auto* ui = script();
  utillib::set_public("LDEBUG", comun::Value("S"));  // only a logical true switches the notices
  for (const auto& c : cases) EXPECT_EQ(TOMAMEDIO(c.text, c.sep, c.field), c.want) << c.text << " " << c.field;
  EXPECT_TRUE(ui->boxes.empty());

  utillib::set_public("LDEBUG", comun::Value(true));
  EXPECT_EQ(TOMAMEDIO("a;b", ";", 1), "b");
  ASSERT_EQ(ui->boxes.size(), 2u);
  // The separator itself splits the notice's lines.
  EXPECT_EQ(ui->boxes[0].text, "ENTRADA\r\na\r\nb\r\n \r\n \r\n01");
  EXPECT_EQ(ui->boxes[1].text, "SALIDA\r\nb");
  EXPECT_EQ(TOMAMEDIO("x|y", "|", 0), "x");
  EXPECT_EQ(ui->boxes[2].text, "ENTRADA\r\nx|y\r\n|\r\n00");
}

TEST_F(AvisosTest, WachoiceLayoutAndChoice) {
  using namespace utillib;
  std::vector<std::string> few = {"ENERO", "FEBRERO", "MARZO"};
  WachoiceLayout l = wachoice_layout(few);
  EXPECT_EQ(l.width, 300);
  EXPECT_EQ(l.grid_height, 18 * 3 + 27);
  EXPECT_EQ(l.window_width, 309);
  EXPECT_EQ(l.window_height, 81 + 80);
  EXPECT_EQ(l.column_width, 296);
  std::vector<std::string> many(30, std::string(40, 'A'));
  l = wachoice_layout(many);
  EXPECT_TRUE(l.scrolls);
  EXPECT_EQ(l.grid_height, 423);
  EXPECT_EQ(l.width, 360 + 17);
  EXPECT_EQ(l.window_width, 360 + 9 + 17);

  auto* ui = script({false, true});
  EXPECT_EQ(WACHOICE("SELECCIONE", few, 2), 3);  // offered from the selected row on
  EXPECT_EQ(ui->boxes[0].text, "FEBRERO");
  EXPECT_EQ(ui->boxes[0].title, "SELECCIONE");
  EXPECT_EQ(ui->boxes[1].text, "MARZO");
  ui = script({false, false, false});
  EXPECT_EQ(WACHOICE("MESES", few), 0);
  EXPECT_EQ(ui->boxes.size(), 3u);
}

TEST_F(AvisosTest, TaruAchoiceChoices) {
  using namespace utillib;
  TaruAchoiceLayout l = taru_achoice_layout({});
  EXPECT_EQ(l.width, 270);
  EXPECT_EQ(l.height, 290);
  EXPECT_EQ(l.list_width, 240);
  EXPECT_EQ(l.list_height, 230);

  EXPECT_EQ(std::get<int>(TARU_ACHOICE({})), 0);
  EXPECT_EQ(std::get<int>(TARU_ACHOICE({.items = std::vector<std::string>{}})), 0);

  // An unavailable item is refused with a warning and the choice goes on.
  auto* ui = script({true, true});
  auto r = TARU_ACHOICE({.items = std::vector<std::string>{"A", "B", "C"},
                         .available = std::vector<bool>{true, false, true},
                         .initial = 2});
  EXPECT_EQ(std::get<int>(r), 3);
  ASSERT_EQ(ui->boxes.size(), 3u);
  EXPECT_EQ(ui->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui->boxes[1].text, "ITEM NO DISPONIBLE");

  script({false, false});
  EXPECT_EQ(std::get<int>(TARU_ACHOICE({.items = std::vector<std::string>{"A", "B"}})), 1);

  script({true, false, true});
  r = TARU_ACHOICE({.items = std::vector<std::string>{"A", "B", "C"},
                    .available = std::vector<bool>{false, false, false}, .multiple = true});
  EXPECT_EQ(std::get<std::vector<int>>(r), (std::vector<int>{1, 3}));
  script({false, false});
  r = TARU_ACHOICE({.items = std::vector<std::string>{"A", "B"}, .multiple = true});
  EXPECT_EQ(std::get<std::vector<int>>(r), (std::vector<int>{1}));
}

TEST_F(AvisosTest, PleaseWaitAndBalloon) {
  using namespace utillib;
  auto* ui = script();
  CARTELAVISO("Enviando", "correo");
  EXPECT_EQ(close_rule(), CloseRule::Refuse);
  EXPECT_TRUE(cartelaviso_window().up);
  EXPECT_TRUE(cartelaviso_window().wait_cursor);
  EXPECT_FALSE(cartelaviso_window().progress_visible);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].title, "Espere...");
  EXPECT_EQ(ui->boxes[0].text, "Enviando\r\ncorreo\r\n \r\n ");
  BORRACARTELAVISO();
  EXPECT_FALSE(cartelaviso_window().up);
  EXPECT_EQ(close_rule(), CloseRule::Allow);

  MSGBALLOON("Correo", "Enviado");
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[1].kind, Kind::Info);
  EXPECT_EQ(ui->boxes[1].title, "Correo");
  EXPECT_EQ(ui->boxes[1].text, "Enviado");
}

}  // namespace
