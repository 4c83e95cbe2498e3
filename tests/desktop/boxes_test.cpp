#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "desktop_fixture.h"
#include "driver/displays.h"

using namespace desktop_test;
namespace ui = platform::ui;

namespace {

using DesktopBoxes = DesktopTest;

QString box_text(QWidget* w) { return static_cast<QMessageBox*>(w)->text(); }

TEST_F(DesktopBoxes, EveryKindShowsItsTitleIconTextAndButtonAndWaits) {
  struct Case {
    std::function<void()> show;
    const char* name;
    QMessageBox::Icon icon;
    const char* title;
    const char* text;  // as shown
  };
  const Case cases[] = {
      {[] { ui::msg("uno\r\ndos", "Titulo"); }, "plain", QMessageBox::NoIcon, "Titulo", "uno\ndos"},
      {[] { ui::info(platform::W("información"), "Info"); }, "info", QMessageBox::Information, "Info", "información"},
      {[] { ui::warning("CUIDADO...", "Aviso"); }, "warning", QMessageBox::Warning, "Aviso", "CUIDADO..."},
      {[] { ui::stop("ERROR GRAVE", "Error"); }, "stop", QMessageBox::Critical, "Error", "ERROR GRAVE"},
      // The untitled alert: no icon, ";" starts a line.
      {[] { ui::alert("linea 1;linea 2;;fin"); }, "alert", QMessageBox::NoIcon, "", "linea 1\nlinea 2\n\nfin"},
  };
  for (const auto& c : cases) {
    bool seen = false;
    when_shown(c.name, [&](QWidget* w) {
      seen = true;
      auto* b = static_cast<QMessageBox*>(w);
      EXPECT_EQ(b->windowTitle(), QString::fromUtf8(c.title));
      EXPECT_EQ(b->icon(), c.icon) << c.name;
      EXPECT_EQ(box_text(w), QString::fromUtf8(c.text));
      ASSERT_EQ(b->buttons().size(), 1);
      EXPECT_EQ(b->buttons()[0]->text(), "Aceptar");
      EXPECT_TRUE(b->isModal());
      QTest::keyClick(w, Qt::Key_Return);
    });
    c.show();  // returns only once the box is answered
    EXPECT_TRUE(seen) << c.name;
  }
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], R"({"kind":"info","title":"Info","text":"información","answer":null})");
  EXPECT_EQ(lines[4], R"({"kind":"alert","title":"","text":"linea 1;linea 2;;fin","answer":null})");
}

TEST_F(DesktopBoxes, YesNoAnswersWhatTheUserPressesAndTheTranscriptSaysSo) {
  struct Case {
    std::function<void(QWidget*)> press;
    bool answer;
  };
  const Case cases[] = {
      {[](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, true},   // Yes is the default
      {[](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
      {[](QWidget* w) { QTest::keyClick(w, Qt::Key_N); }, false},       // the access key of "&No"
      {[](QWidget* w) { QTest::keyClick(w, Qt::Key_S); }, true},        // of "&Sí"
      {[](QWidget* w) { child<QAbstractButton>(w, "no")->click(); }, false},
  };
  for (const auto& c : cases) {
    when_shown("yesno", [&](QWidget* w) {
      auto* b = static_cast<QMessageBox*>(w);
      EXPECT_EQ(b->icon(), QMessageBox::Question);
      EXPECT_EQ(b->windowTitle(), "Pregunta");
      EXPECT_EQ(b->buttons().size(), 2);
      c.press(w);
    });
    EXPECT_EQ(ui::yesno(platform::W("¿Continúa?"), "Pregunta"), c.answer);
  }
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"kind":"yesno","title":"Pregunta","text":"¿Continúa?","answer":"yes"})");
  EXPECT_EQ(lines[1], R"({"kind":"yesno","title":"Pregunta","text":"¿Continúa?","answer":"no"})");
}

TEST_F(DesktopBoxes, HelpBoxShowsEveryLineOfTheUsageOnOneLine) {
  // The usage line of parameters 5 to 11 is wider than half a screen: the
  // box widens to it rather than breaking it.
  bool seen = false;
  when_shown("plain", [&](QWidget* w) {
    seen = true;
    auto* label = w->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    const QFontMetrics fm(label->font());
    const QStringList lines = label->text().split('\n');
    ASSERT_EQ(lines.size(), 12);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    EXPECT_GT(widest, 500);
    EXPECT_GE(label->contentsRect().width(), widest);
    EXPECT_LE(w->width(), w->screen()->availableGeometry().width());
    // One text line per line of the usage, none broken in two.
    EXPECT_LT(label->height(), 13 * fm.lineSpacing());
    QTest::keyClick(w, Qt::Key_Return);
  });
  driver::show_help("ZORVTAK4 2.63  20240405");
  EXPECT_TRUE(seen);
}

TEST_F(DesktopBoxes, HistoryWindowHasItsGeometryScrollsAndCannotBeEdited) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "LINEA " + std::to_string(i) + std::string(150, 'X') + "\r\n";
  when_shown("zorvtak", [](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "");
    EXPECT_EQ(w->size(), QSize(820, 495));
    EXPECT_TRUE(w->isModal());
    auto* edit = child<QPlainTextEdit>(w, "edb1");
    EXPECT_EQ(edit->geometry(), QRect(0, 0, 813, 435));
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->verticalScrollBar()->isVisible());
    EXPECT_TRUE(edit->horizontalScrollBar()->isVisible());
    EXPECT_GT(edit->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(edit->toPlainText().startsWith("LINEA 0XXX"));
    // Typing changes nothing.
    QTest::keyClicks(edit, "abc");
    EXPECT_TRUE(edit->toPlainText().startsWith("LINEA 0XXX"));
    w->close();
  });
  driver::VERHISVER(text);
  ASSERT_EQ(transcript().size(), 1u);
  EXPECT_NE(transcript()[0].find(R"("kind":"text")"), std::string::npos);
}

TEST(DesktopChoice, WithoutADisplayTheRunSaysSoAndGoesOnHeadless) {
  // No display to reach: the first box says so on stderr and is shown as
  // the headless back end shows it; a question is answered No. (In a child:
  // the module is tried once per process, so the child starts afresh.)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ui::set_backend(ui::make_desktop_backend());
        ui::warning("AVISO");
        std::_Exit(ui::yesno("PREGUNTA?") ? 3 : 7);
      },
      ::testing::ExitedWithCode(7), "sin ventanas de escritorio.*\\[warning\\].*AVISO.*sin terminal: No");
  EXPECT_EQ(ui::desktop(), nullptr);  // the headless default shows no windows
}

}  // namespace
