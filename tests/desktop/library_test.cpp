// The library's windows on the desktop: geometry, keys, answers.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QGroupBox>
#include <QTableWidget>

#include "desktop_fixture.h"
#include "errorlog/log_writer.h"
#include "utillib/avisos.h"
#include "utillib/marco.h"
#include "utillib/public_vars.h"

using namespace desktop_test;
using platform::W;

namespace {

class DesktopLibrary : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    errorlog::set_language_spanish(true);
  }
  void TearDown() override {
    errorlog::set_language_spanish(false);
    utillib::release_all_publics();
    DesktopTest::TearDown();
  }
};

TEST_F(DesktopLibrary, WalertLaysOutItsLinesAndButtonsAndAnswersTheButtonPressed) {
  struct Case {
    std::string text;
    std::vector<std::string> captions;
    std::function<void(QWidget*)> press;
    int answer;
  };
  const Case cases[] = {
      {"uno;;tres", {"Si", "No", "Cancelar", "Otro", "Quinto"},
       [](QWidget* w) { child<QPushButton>(w, "Button_3")->click(); }, 3},
      {"uno;;tres", {"Si", "No", "Cancelar", "Otro", "Quinto"},
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, 0},
      {"uno;;tres", {"Si", "No", "Cancelar", "Otro", "Quinto"},
       [](QWidget* w) { QTest::keyClick(w->focusWidget(), Qt::Key_Return); }, 1},  // button 1 has the focus
      {"hola", {}, [](QWidget* w) { w->close(); }, 0},
  };
  for (const auto& c : cases) {
    const auto layout = utillib::walert_layout(c.text, c.captions);
    when_shown("walert", [&](QWidget* w) {
      EXPECT_EQ(w->size(), QSize(layout.width, layout.height));
      EXPECT_EQ(w->windowTitle().toStdString(), platform::to_utf8(layout.title));
      for (const auto& l : layout.labels) {
        auto* label = child<QLabel>(w, l.name.c_str());
        EXPECT_EQ(label->geometry(), QRect(l.x, l.y, l.width, l.height)) << l.name;
        EXPECT_EQ(label->text().toStdString(), l.text);
      }
      for (const auto& b : layout.buttons) {
        auto* button = child<QPushButton>(w, b.name.c_str());
        EXPECT_EQ(button->pos(), QPoint(b.x, b.y)) << b.name;
        EXPECT_EQ(button->width(), b.width);
        EXPECT_EQ(button->text().toStdString(), b.caption);
        EXPECT_EQ(button->toolTip().toStdString(), b.tooltip);
      }
      EXPECT_EQ(w->focusWidget(), child<QPushButton>(w, "Button_1"));
      c.press(w);
    });
    EXPECT_EQ(utillib::WALERT(c.text, c.captions), c.answer) << c.text;
  }
  // Five buttons side by side, B + 5 apart; three lines, the second blank.
  const auto five = utillib::walert_layout("uno;;tres", cases[0].captions);
  ASSERT_EQ(five.labels.size(), 3u);
  EXPECT_EQ(five.labels[1].text, " ");
  EXPECT_EQ(five.buttons[4].x - five.buttons[3].x, five.buttons[0].width + 5);
  // One short caption: 150 wide, the button 59, the Spanish hint as tooltip.
  const auto one = utillib::walert_layout("hola");
  EXPECT_EQ(one.width, 150);
  EXPECT_EQ(one.buttons[0].width, 59);
  EXPECT_EQ(one.title, W("Información..."));
  EXPECT_EQ(one.buttons[0].tooltip, "pulse aqui para continuar");
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"kind":"walert","title":"Seleccione...","text":"uno\r\n \r\ntres","answer":"3"})");
  EXPECT_EQ(utillib::close_rule(), utillib::CloseRule::Refuse);
}

TEST_F(DesktopLibrary, WachoiceGridScrollsPastTwentyTwoItemsAndAnswersTheRow) {
  std::vector<std::string> items;
  for (int i = 1; i <= 30; ++i) items.push_back("OPCION " + std::to_string(i));
  const auto l = utillib::wachoice_layout(items);
  EXPECT_EQ(l.grid_height, 423);
  EXPECT_EQ(l.width, 300 + 17);
  struct Case {
    std::function<void(QTableWidget*)> act;
    int initial, answer;
  };
  const Case cases[] = {
      {[](QTableWidget* g) {
         QTest::keyClick(g, Qt::Key_Down);
         QTest::keyClick(g, Qt::Key_Down);
         QTest::keyClick(g, Qt::Key_Return);
       }, 4, 6},
      {[](QTableWidget* g) {
         const QRect r = g->visualItemRect(g->item(1, 0));
         QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
         QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, r.center());
       }, 1, 2},
      {[](QTableWidget* g) { QTest::keyClick(g, Qt::Key_Escape); }, 7, 0},
  };
  for (const auto& c : cases) {
    when_shown("Wachoice", [&](QWidget* w) {
      EXPECT_EQ(w->size(), QSize(l.window_width, l.window_height));
      EXPECT_EQ(w->windowTitle(), "SELECCIONE");
      auto* grid = child<QTableWidget>(w, "opciones");
      EXPECT_EQ(grid->geometry(), QRect(0, 10, l.width, l.grid_height));
      EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "OPCIONES:");
      EXPECT_EQ(grid->columnWidth(0), l.column_width);
      EXPECT_EQ(grid->currentRow(), c.initial - 1);
      EXPECT_EQ(grid->palette().color(QPalette::Base), QColor(251, 252, 214));
      EXPECT_EQ(grid->palette().color(QPalette::Text), QColor(26, 121, 153));
      c.act(grid);
    });
    EXPECT_EQ(utillib::WACHOICE("SELECCIONE", items, c.initial), c.answer);
  }
}

TEST_F(DesktopLibrary, TaruAchoiceRefusesUnavailableItemsAndTakesSeveralChoices) {
  utillib::TaruAchoiceArgs a;
  a.items = std::vector<std::string>{"UNO", "DOS", "TRES", "CUATRO"};
  a.available = std::vector<bool>{true, false, true, true};
  a.initial = 2;
  // Enter on "DOS" (not available): the warning box, and the window stays;
  // then Down and Enter choose "TRES".
  when_shown("achoice", [&](QWidget* w) {
    EXPECT_EQ(w->size(), QSize(270, 290));
    auto* list = child<QListWidget>(w, "lbachoice");
    EXPECT_EQ(list->geometry(), QRect(11, 6, 240, 230));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(87, 147, 139));
    when_shown("warning", [list](QWidget* box) {
      EXPECT_EQ(static_cast<QMessageBox*>(box)->text(), "ITEM NO DISPONIBLE");
      QTest::keyClick(box, Qt::Key_Return);
      QTimer::singleShot(0, list, [list] {
        EXPECT_TRUE(list->isVisible());
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
      });
    });
    QTest::keyClick(list, Qt::Key_Return);
  });
  EXPECT_EQ(std::get<int>(utillib::TARU_ACHOICE(a)), 3);

  // Multiple choice: two items clicked, then Enter; availability not tested.
  a.multiple = true;
  when_shown("achoice", [](QWidget* w) {
    auto* list = child<QListWidget>(w, "lbachoice");
    for (int row : {1, 3}) QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QTest::keyClick(list, Qt::Key_Return);
  });
  EXPECT_EQ(std::get<std::vector<int>>(utillib::TARU_ACHOICE(a)), (std::vector<int>{2, 4}));

  // Closed any other way: the list holding 1; single choice: 1.
  when_shown("achoice", [](QWidget* w) { w->close(); });
  EXPECT_EQ(std::get<std::vector<int>>(utillib::TARU_ACHOICE(a)), (std::vector<int>{1}));
  a.multiple = false;
  when_shown("achoice", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(std::get<int>(utillib::TARU_ACHOICE(a)), 1);
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 5u);  // warning + four pickers
  EXPECT_NE(lines[0].find(R"("kind":"warning")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("answer":"2,4")"), std::string::npos);
}

TEST_F(DesktopLibrary, NoticeCountsDownInTheEventLoopAndHidesOnItsLastTick) {
  using namespace utillib;
  auto notice = [] {
    QWidget* found = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == "CARTEL") found = t;
    return found;
  };
  // The notice is built once per process: an earlier test of this process
  // may have built it and left its last text.
  const bool built_here = notice() == nullptr;
  INICCARTEL();
  QWidget* w = notice();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->size(), QSize(290, 163));
  EXPECT_EQ(w->windowTitle(), "Aviso");
  EXPECT_EQ(child<QLabel>(w, "text_1")->geometry(), QRect(43, 21, 210, 27));
  if (built_here) {
    EXPECT_EQ(child<QLabel>(w, "text_1")->text(), "procesando....");
  }

  CARTEL(std::string("IMPRIMIENDO"), 2);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(child<QLabel>(w, "text_1")->text(), "IMPRIMIENDO");
  EXPECT_EQ(get_public("N_DURACION")->number, 2);
  // A modal box shown meanwhile keeps the countdown going.
  when_shown("plain", [](QWidget* box) {
    QTimer::singleShot(1300, box, [box] { QTest::keyClick(box, Qt::Key_Return); });
  });
  platform::ui::msg("ESPERANDO");
  EXPECT_EQ(get_public("N_TIEMPO")->number, 1);
  EXPECT_TRUE(w->isVisible());
  // The loop's turn through run_timers() brings the last tick.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (w->isVisible() && std::chrono::steady_clock::now() < end) {
    run_timers();
    QTest::qWait(20);
  }
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(public_exists("N_TIEMPO"));
  EXPECT_FALSE(public_exists("N_DURACION"));
  EXPECT_EQ(child<QLabel>(w, "text_1")->text(), "");

  // Untimed: stays; APAGA hides at once.
  CARTEL(std::string("SIN FIN"), 0);
  QTest::qWait(1200);
  EXPECT_TRUE(w->isVisible());
  CARTEL(std::string("APAGA"));
  EXPECT_FALSE(w->isVisible());
}

TEST_F(DesktopLibrary, PleaseWaitWindowIsModalWithWaitCursorProgressAndRefusesToClose) {
  using namespace utillib;
  CARTELAVISO("PROCESANDO", "LINEA 2", " ", " ");
  QWidget* w = window_named("cartelaviso");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Espere...");
  EXPECT_EQ(w->size(), QSize(288, 140));
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(185, 246, 246));
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(child<QLabel>(w, "label_1")->text(), "PROCESANDO");
  EXPECT_EQ(child<QLabel>(w, "label_3")->geometry(), QRect(10, 39, 260, 21));
  auto* bar = child<QProgressBar>(w, "progress997");
  EXPECT_EQ(bar->geometry(), QRect(10, 73, 260, 25));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(close_rule(), CloseRule::Refuse);

  cartelaviso_label(2, "REGISTRO 10 DE 20");
  cartelaviso_progress(50);
  EXPECT_EQ(child<QLabel>(w, "label_2")->text(), "REGISTRO 10 DE 20");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 50);
  EXPECT_FALSE(w->close());  // the title bar cannot close it
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());

  BORRACARTELAVISO();
  EXPECT_EQ(window_named("cartelaviso"), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(close_rule(), CloseRule::Allow);
}

TEST_F(DesktopLibrary, BalloonShowsTitleAndTextWithoutWaiting) {
  utillib::MSGBALLOON("MI MAIL", "ENVIANDO CORREO");
  // Offscreen there is no notification area nor a notification service:
  // the balloon is a window of its own in the screen's corner.
  QWidget* b = window_named("balloon");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(child<QLabel>(b, "title")->text(), "MI MAIL");
  EXPECT_EQ(child<QLabel>(b, "text")->text(), "ENVIANDO CORREO");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GT(b->x(), screen.center().x());
  EXPECT_GT(b->y(), screen.center().y());
  EXPECT_EQ(transcript().back(), R"({"kind":"balloon","title":"MI MAIL","text":"ENVIANDO CORREO","answer":null})");
}

TEST_F(DesktopLibrary, FrameAndStatusBarOfAWindowWithClockKeyboardAndRealScreen) {
  using namespace utillib;
  DEFPUBLIC();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(get_public("NWIDTHX")->number, screen.width());
  EXPECT_EQ(get_public("NHEIGHTY")->number, screen.height());

  begin_window("main", 0, 0, 800, 600);
  QMX_STATUSBAR();
  QMX_FRAME("main");
  end_window();
  begin_window("other", 0, 0, 800, 600);
  QMX_FRAME("other");  // before any status bar: measured as having none
  end_window();

  when_shown("main", [](QWidget* w) {
    EXPECT_EQ(w->size(), QSize(800, 600));
    EXPECT_EQ(child<QGroupBox>(w, "frm1")->geometry(), QRect(10, 10, 772, 523));
    EXPECT_EQ(child<QGroupBox>(w, "frm1")->title(), "");
    auto* bar = child<QStatusBar>(w, "StatusBar");
    EXPECT_EQ(bar->font().family(), "Arial");
    EXPECT_EQ(bar->geometry().bottom(), w->height() - 1);
    EXPECT_EQ(child<QLabel>(bar, "message")->width(), 80);
    EXPECT_EQ(child<QLabel>(bar, "date")->text().toStdString(),
              platform::to_utf8(comun::DTOC(comun::DATE_TODAY())));
    auto* clock = child<QLabel>(bar, "clock");
    EXPECT_EQ(clock->width(), 80);
    const QString first = clock->text();
    // The clock runs: it changes within a second or so; a loaded machine
    // may deliver the tick late, so it gets a few.
    for (int waited = 0; clock->text() == first && waited < 5000; waited += 50) QTest::qWait(50);
    EXPECT_NE(clock->text(), first);
    auto* ins = child<QLabel>(bar, "ins");
    EXPECT_FALSE(ins->isEnabled());
    QTest::keyClick(w, Qt::Key_Insert);
    EXPECT_TRUE(ins->isEnabled());
    for (const char* k : {"caps", "num"}) EXPECT_NE(child<QLabel>(bar, k), nullptr);
    // The close rule refuses: the title-bar close is turned away.
    set_close_rule(CloseRule::Refuse);
    w->close();
    EXPECT_TRUE(w->isVisible());
    set_close_rule(CloseRule::Allow);
    w->close();
  });
  activate_window("main");
  when_shown("other", [](QWidget* w) {
    EXPECT_EQ(child<QGroupBox>(w, "frm1")->geometry(), QRect(10, 10, 772, 545));
    w->close();
  });
  activate_window("other");
}

}  // namespace
