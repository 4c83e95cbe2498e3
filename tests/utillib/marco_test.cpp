#include "utillib/marco.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comun/lib_apli.h"
#include "support/date_settings.h"
#include "platform/env.h"
#include "utillib/public_vars.h"

namespace {

TEST(MarcoTest, FrameLeavesRoomForTheStatusBar) {
  using namespace utillib;
  auto t = std::chrono::system_clock::from_time_t(1712318400);  // 2024-04-05 12:00 UTC
  platform::set_clock([&] { return t; });
  zorvtest::DateSettingsGuard date_settings;
  comun::SET_DATE(2);
  comun::SETCENT(true);
  begin_window("main", 0, 0, 800, 600);
  QMX_STATUSBAR();
  QMX_FRAME("MAIN");
  end_window();
  platform::set_clock(nullptr);
  const Window* w = find_window("main");
  ASSERT_NE(w, nullptr);
  const Control* bar = w->find("StatusBar");
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->items.size(), 4u);
  EXPECT_EQ(bar->items[0].text, " ");
  EXPECT_EQ(bar->items[0].width, 80);
  EXPECT_EQ(bar->items[2].text, "05/04/2024");
  const Control* f = w->find("frm1");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->x, 10);
  EXPECT_EQ(f->y, 10);
  EXPECT_EQ(f->width, 772);
  EXPECT_EQ(f->height, 523);

  // The frame measured before the status bar exists: no room kept.
  begin_window("otra", 0, 0, 800, 600);
  QMX_FRAME("otra");
  QMX_STATUSBAR();
  end_window();
  EXPECT_EQ(find_window("otra")->find("frm1")->height, 545);
  EXPECT_EQ(find_window("nada"), nullptr);
}

TEST(MarcoTest, PublicSettings) {
  using utillib::get_public;
  setenv("TEMP", "/var/tmp/Zorv", 1);
  utillib::DEFPUBLIC();
  auto text = [](const char* name) { return get_public(name).value_or(comun::Value()).text; };
  EXPECT_EQ(text("CFILTEMP"), "/var/tmp/Zorv/");
  EXPECT_EQ(text("cnivelu"), "0");
  EXPECT_EQ(get_public("CUSERNAME")->kind, comun::Value::Kind::Logical);
  EXPECT_FALSE(get_public("CUSERNAME")->logical);
  EXPECT_EQ(text("CEMPRE_SEL"), "NOMBRE EMPRESA");
  EXPECT_EQ(text("CPANTAMAIN"), "main");
  EXPECT_EQ(text("CHLP"), "");
  EXPECT_EQ(get_public("NWIDTHX")->number, utillib::kScreenWidth);
  EXPECT_EQ(get_public("NHEIGHTY")->number, utillib::kScreenHeight);
  EXPECT_FALSE(text("CFOLDER").empty());
  EXPECT_FALSE(text("CTBASE").empty());
  utillib::set_public("CUSERNAME", comun::Value("ANA"));
  setenv("TEMP", "/var/tmp/", 1);
  utillib::DEFPUBLIC();  // sets them again
  EXPECT_EQ(text("CFILTEMP"), "/var/tmp/");
  EXPECT_FALSE(get_public("CUSERNAME")->logical);
  unsetenv("TEMP");
}

}  // namespace
