#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errorlog/errors.h"
#include "errorlog/log_writer.h"
#include "platform/text.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace errorlog;

namespace {
RunTimeError range_error() {
  RunTimeError e;
  e.severity = 2;
  e.gencode = EG_BOUND;
  e.subsystem = "BASE";
  e.subcode = 1132;
  e.description = "Error de rango";
  e.operation = "acceso al array";
  return e;
}

struct TempDir : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/errlogtestXXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
};
}  // namespace

TEST(ErrorText, Pieces) {
  _TARU_SETERRORMSGS("Error", "Advertencia");
  EXPECT_EQ(_TARU_ERRORMESSAGE(range_error()), "Error BASE/1132  Error de rango: acceso al array");
  RunTimeError e;
  e.severity = 1;
  e.oscode = 2;
  e.filename = "a.dbf";
  e.operation = "OPEN";
  EXPECT_EQ(_TARU_ERRORMESSAGE(e), "Advertencia ??" "?/??" "?: a.dbf (DOS Error 2)");
  e.description = "";
  e.filename.clear();
  e.oscode = 0;
  EXPECT_EQ(_TARU_ERRORMESSAGE(e), "Advertencia ??" "?/??" "?  : OPEN");
  _TARU_SETERRORMSGS("Error", "Warning");
}

TEST(Handler, SettledKinds) {
  struct Case { int gencode; int oscode; bool retry, subst, def; Answer want; bool flag; };
  const Case cases[] = {
      {EG_ZERODIV, 0, false, true, false, Answer::Substitute0, false},
      {EG_LOCK, 0, true, false, false, Answer::Retry, false},
      {EG_OPEN, 32, false, false, true, Answer::Fail, true},
      {EG_APPENDLOCK, 0, false, false, true, Answer::Fail, true},
  };
  for (const auto& c : cases) {
    set_network_error(false);
    RunTimeError e;
    e.gencode = c.gencode;
    e.oscode = c.oscode;
    e.can_retry = c.retry;
    e.can_substitute = c.subst;
    e.can_default = c.def;
    EXPECT_EQ(raise(e), c.want) << c.gencode;
    EXPECT_EQ(network_error(), c.flag) << c.gencode;
  }
}

TEST(Handler, RetryPausesBetweenTries) {
  RunTimeError e;
  e.gencode = EG_LOCK;
  e.can_retry = true;
  auto t0 = std::chrono::steady_clock::now();
  raise(e);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

// The unsettled kinds end the process with exit code 1.
TEST(Handler, UnsettledKindsAreFatal) {
  struct Case { int gencode; int oscode; bool subst, def; };
  const Case cases[] = {{EG_ZERODIV, 0, false, false}, {EG_OPEN, 2, false, true},
                        {EG_OPEN, 32, false, false}, {EG_APPENDLOCK, 0, false, false}, {EG_BOUND, 0, true, true}};
  char tmpl[] = "/tmp/errlogchildXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  for (const auto& c : cases) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(tmpl) != 0) std::_Exit(3);
      RunTimeError e;
      e.gencode = c.gencode;
      e.oscode = c.oscode;
      e.can_substitute = c.subst;
      e.can_default = c.def;
      raise(e);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.gencode << "/" << c.oscode;
  }
  EXPECT_TRUE(fs::exists(fs::path(tmpl) / "ErrorLog.htm"));
  fs::remove_all(tmpl);
}

TEST_F(TempDir, FatalEntryLayoutSpanishWithVersion) {
  set_language_spanish(true);
  set_version_text("ZORVTAK4 2.63  20240405");
  set_current_alias(nullptr);
  TARU_TErrorHtml w;
  w.New();
  w.Path = dir.string();
  const std::vector<StackFrame> stack = {{"LEERCSV", 40, "src/readers/csv.cpp"}, {"MAIN", 12, ""}};
  w.BuildFatalEntry("Error BASE/1  <b>&", stack);
  EXPECT_EQ(w.StopTitle(), "Error de Programa ZORVTAK4 2.63  20240405");
  EXPECT_EQ(w.cBufferScreen,
            "ZorvUI 1.0\r\nError BASE/1  <b>&\r\nLlamada desde LEERCSV (40) in csv.cpp\r\n"
            "Llamada desde MAIN (12)\r\n");
  const std::string& f = w.cBufferFile;
  EXPECT_EQ(f.rfind("<HR>\r\n<p class=\"updated\">" + platform::W("Aplicación: "), 0), 0u);
  EXPECT_NE(f.find("<br>\r\nVersion: ZORVTAK4 2.63  20240405<br>\r\nFecha: "), std::string::npos);
  EXPECT_NE(f.find(platform::W("<br>\r\nVersión Compilador: ZorvUI 1.0<br>\r\nAlias en uso:<br>\r\nNombre de Equipo: ")),
            std::string::npos);
  // Outside text is escaped in the file and shown as it is in the box.
  EXPECT_NE(f.find("Error: Error BASE/1  &lt;b&gt;&amp;<br>\r\n</p>Llamada desde LEERCSV (40) in csv.cpp<br>\r\n"
                   "Llamada desde MAIN (12)<br>\r\n"),
            std::string::npos);

  w.CreateLog();
  const std::string log1 = zorvtest::read_file((dir / "ErrorLog.htm").string());
  EXPECT_EQ(log1.rfind("<HTML><HEAD><TITLE>Registro de Errores de ZorvUI</TITLE></HEAD>\r\n<style> body{ ", 0), 0u);
  EXPECT_NE(log1.find("</style><BODY>\r\n<H1 Align=Center>Registro de Errores de ZorvUI</H1><br>\r\n<HR>"),
            std::string::npos);

  TARU_TErrorHtml w2;
  w2.New("EN");
  w2.Path = dir.string();
  w2.cBufferFile = w2.PreHeader + "second";
  w2.CreateLog();
  const std::string log2 = zorvtest::read_file((dir / "ErrorLog.htm").string());
  const auto head = log1.find("<HR>");
  EXPECT_EQ(log2, log1.substr(0, head) + w2.cBufferFile + log1.substr(head));
  set_language_spanish(false);
  set_version_text("");
}

TEST_F(TempDir, LogWithoutMarkerGetsNewHeadInFront) {
  std::ofstream((dir / "ErrorLog.htm").string(), std::ios::binary) << "<HR>\n<p class=\"updated\">old";
  TARU_TErrorHtml w;
  w.New("FR");
  w.Path = dir.string() + "/";
  w.cBufferFile = "NEW";
  w.CreateLog();
  EXPECT_EQ(zorvtest::read_file((dir / "ErrorLog.htm").string()),
            w.FileHeader("ZorvUI Errors Log") + "NEW<HR>\n<p class=\"updated\">old");
  EXPECT_EQ(w.aMessages[11], "Program Error");
  EXPECT_EQ(w.StopTitle(), "Program Error");
}

// The log is written as a new file: links planted in its folder, under the
// scratch name it once had (the log's name and the process id) or under its
// own name, receive nothing, and the files they name stay as they were.
TEST_F(TempDir, LinksPlantedBesideTheLogReceiveNothing) {
  const std::string victim = (dir / "victim.txt").string();
  std::ofstream(victim, std::ios::binary) << "precious";
  const std::string log = (dir / "ErrorLog.htm").string();
  fs::create_symlink(victim, log + ".tmp" + std::to_string(::getpid()));
  TARU_TErrorHtml w;
  w.New("EN");
  w.Path = dir.string();
  w.cBufferFile = w.PreHeader + "first";
  w.CreateLog();
  EXPECT_NE(zorvtest::read_file(log).find("first"), std::string::npos);
  EXPECT_FALSE(fs::is_symlink(log));

  const std::string copy = (dir / "copia.htm").string();
  fs::create_symlink(victim, copy);
  EXPECT_TRUE(w.CopyLog(copy));
  EXPECT_EQ(zorvtest::read_file(copy), zorvtest::read_file(log));
  EXPECT_EQ(zorvtest::read_file(victim), "precious");
}

TEST_F(TempDir, CaptionsByLanguageCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"ES", "Llamada desde "}, {"ESWIN", "Llamada desde "}, {"es", "Llamada desde "},
      {"FR", "Called from "}, {"EN", "Called from "}};
  for (auto [code, want] : cases) {
    TARU_TErrorHtml w;
    w.New(code);
    EXPECT_EQ(w.aMessages.size(), 12u);
    EXPECT_EQ(w.aMessages[9], want) << code;
  }
}

TEST_F(TempDir, TextVariantAndLogFileServices) {
  TARU_TErrorTxt t;
  t.New("ES");
  t.Path = dir.string();
  EXPECT_EQ(t.Write2("abc   "), "abc\r\n");
  t.PutMsg("aviso <x>", nullptr, false);
  const std::string txt = zorvtest::read_file((dir / "ErrorLog.txt").string());
  EXPECT_EQ(txt, " \r\n" + std::string(80, '-') + "\r\n \r\naviso <x>\r\n\r\n\r\n");
  EXPECT_TRUE(t.cBufferFile.empty());

  const std::string copy = (dir / "copia.txt").string();
  EXPECT_TRUE(t.CopyLog(copy));
  EXPECT_EQ(zorvtest::read_file(copy), txt);
  ::chmod(copy.c_str(), 0444);
  EXPECT_FALSE(t.CopyLog(copy));
  EXPECT_FALSE(t.CopyLog(""));
  EXPECT_TRUE(t.DeleteLog());
  EXPECT_TRUE(t.DeleteLog());
  EXPECT_FALSE(t.CopyLog((dir / "otra.txt").string()));
}
