#include "utillib/marco.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comun/lib_apli.h"
#include "platform/env.h"

namespace {

TEST(MarcoTest, FrameLeavesRoomForTheStatusBar) {
  using namespace utillib;
  auto t = std::chrono::system_clock::from_time_t(1712318400);  // 2024-04-05 12:00 UTC
  platform::set_clock([&] { return t; });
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
  using utillib::publics;
  setenv("TEMP", "/var/tmp/Zorv", 1);
  utillib::DEFPUBLIC();
  const auto& p = publics();
  EXPECT_EQ(p.CFILTEMP, "/var/tmp/Zorv/");
  EXPECT_EQ(p.CNIVELU, "0");
  EXPECT_FALSE(p.CUSERNAME.has_value());
  EXPECT_EQ(p.CEMPRE_SEL, "NOMBRE EMPRESA");
  EXPECT_EQ(p.CPANTAMAIN, "main");
  EXPECT_EQ(p.NWIDTHX, utillib::kScreenWidth);
  EXPECT_FALSE(p.CFOLDER.empty());
  EXPECT_FALSE(p.CTBASE.empty());
  utillib::publics().CUSERNAME = "ANA";
  setenv("TEMP", "/var/tmp/", 1);
  utillib::DEFPUBLIC();  // sets them again
  EXPECT_EQ(p.CFILTEMP, "/var/tmp/");
  EXPECT_FALSE(p.CUSERNAME.has_value());
  unsetenv("TEMP");
}

}  // namespace
