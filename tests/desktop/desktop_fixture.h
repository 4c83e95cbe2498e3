// Widget tests of the desktop windows: the real module, loaded as a run
// loads it, on Qt's offscreen platform. A test arranges what a user does to
// a window before the call that shows it; the action runs from the window's
// own event loop as soon as the window is up and active.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/desktop_link.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace desktop_test {

// The visible top-level window of that object name, nullptr when none.
inline QWidget* window_named(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

// A window is ready for what a user does once it is active (unless it is
// one that never takes the focus). Activation comes from the platform some
// time after the window is shown: until then keys have no focus widget to
// go to, and which child has the focus is not settled.
inline bool ready_for_input(QWidget* w) {
  if (w->testAttribute(Qt::WA_ShowWithoutActivating) || w->windowType() == Qt::ToolTip ||
      (w->windowFlags() & Qt::WindowDoesNotAcceptFocus))
    return true;
  return w->isActiveWindow();
}

// Runs `act` on the window `name` once it is shown and ready for input. A
// window that is not ready in time fails the test; any modal window then
// left is closed so the test does not hang.
inline void when_shown(const QString& name, std::function<void(QWidget*)> act, int timeout_ms = 5000) {
  auto* timer = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = window_named(name);
    if (w && ready_for_input(w)) {
      timer->stop();
      timer->deleteLater();
      act(w);
      return;
    }
    *waited += 10;
    if (*waited > timeout_ms) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "window " << name.toStdString() << (w ? " shown but never active" : " never shown");
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    }
  });
  timer->start(10);
}

// Types `path` into a file dialog's name field, as a user does. (The
// dialog's selectFile() leaves that field alone while it has the focus,
// which it has once the dialog is active.)
inline void type_file_name(QFileDialog* d, const QString& path) {
  auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr) << "no file name field";
  edit->setText(path);
}

template <class T>
T* child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(c, nullptr) << "no child " << name << " in " << w->objectName().toStdString();
  return c;
}

inline QRect rect_of(QWidget* w) { return w->geometry(); }

// The windows in this process, called directly; or, with
// ZORV_TEST_DESKTOP_LINK=loopback, through the conversation the run holds
// with the windows' helper process (every call, answer and callback goes
// through its messages; tests/CMakeLists.txt runs every test both ways).
inline std::unique_ptr<platform::desktop::Link> link() {
  const char* how = std::getenv("ZORV_TEST_DESKTOP_LINK");
  if (how && std::string(how) == "loopback") return platform::desktop::loopback_link();
  return platform::desktop::module_link();
}

// The transcript lines written since the fixture started.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::set_backend(platform::ui::make_desktop_backend(link()));
    ASSERT_NE(platform::ui::desktop(), nullptr) << "the desktop module did not load";
    dir_ = std::filesystem::temp_directory_path() /
           ("zorv_desktop_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "ui.jsonl").string();
    platform::ui::set_log_file(log_);
  }
  void TearDown() override {
    platform::ui::set_log_file("");
    platform::ui::set_backend(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::vector<std::string> transcript() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::filesystem::path dir_;
  std::string log_;
};

}  // namespace desktop_test
