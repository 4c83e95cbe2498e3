#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "comun/csv.h"

using comun::Row;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("zorv_csv_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string full = (path / name).string();
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
};

}  // namespace

TEST(TextLines, LineEndsCtrlZAndLastLine) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\rb\n\r", {"a", "b"}},               // LF CR
      {"a\nb\nc", {"a", "b", "c"}},             // lone LF; last line without an end
      {"a\rb\r\nc", {"a\rb", "c"}},             // a lone CR ends nothing
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},             // LF CR, then a lone LF
      {"ab\x1A" "cd\r\nef", {"ab", "ef"}},      // Ctrl-Z ends the text of its line only
      {"a\r\n\x1A", {"a"}},                     // end-of-file Ctrl-Z
      {"\x1A\r\nb", {"", "b"}},
      {"", {}},
      {"\r\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(comun::split_text_lines(c.data), c.lines) << c.data;
}

TEST(TextLines, LongLineIsReadWhole) {
  std::string longLine(10000, 'x');
  auto lines = comun::split_text_lines(longLine + "\r\nb\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(lines[1], "b");
}

TEST(TextLines, FileReadingAndMissingFile) {
  TempDir dir;
  EXPECT_EQ(comun::read_text_lines(dir.write("t.pem", "-----BEGIN\nsubject=/C=AR\r\nend")),
            (std::vector<std::string>{"-----BEGIN", "subject=/C=AR", "end"}));
  EXPECT_TRUE(comun::read_text_lines((dir.path / "missing.txt").string()).empty());
  // A folder of that name opens but cannot be read: no lines, no exception.
  std::filesystem::create_directory(dir.path / "folder.csv");
  std::string bytes = "x";
  EXPECT_FALSE(comun::read_file_bytes((dir.path / "folder.csv").string(), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(comun::FPARSEQMXX((dir.path / "folder.csv").string()).empty());
}

TEST(TextLines, HoldsLineEnd) {
  EXPECT_TRUE(comun::holds_line_end("a\r\n"));
  EXPECT_TRUE(comun::holds_line_end("a\n\r"));
  EXPECT_TRUE(comun::holds_line_end("a\nb"));
  EXPECT_FALSE(comun::holds_line_end("a\rb"));
  EXPECT_FALSE(comun::holds_line_end("1,2,3"));
  EXPECT_FALSE(comun::holds_line_end(""));
}

TEST(Fparseqmxx, SplitsLinesIntoFields) {
  struct Case {
    std::string data;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      // Quotes never protect a comma; blanks around fields stay.
      {"1,\"A, B\",3\r\n\r\n", {{"1", "A", " B", "3"}}},
      {"a,,b,\r\n", {{"a", "", "b", ""}}},
      {"\"\"\r\n", {}},
      {"   \r\n\t\r\n", {}},
      {" ,\r\n", {{" ", ""}}},
      {"ab\x1A" "cd,e\r\nf", {{"ab"}, {"f"}}},
      {"x\r\n\r\n  \r\ny,z\r\n\x1A", {{"x"}, {"y", "z"}}},
      {"one\n two,\n", {{"one"}, {" two", ""}}},
      {"a\rb,c\r\n", {{"a\rb", "c"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(comun::parse_csv_text(c.data), c.rows) << c.data;
}

TEST(Fparseqmxx, ReadsFilesAndAnswersEmptyForMissingOnes) {
  TempDir dir;
  std::string wide(5000, 'n');
  auto rows = comun::FPARSEQMXX(dir.write("f.csv", "1,2\r\n3," + wide + ",4\r\n"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"1", "2"}));
  EXPECT_EQ(rows[1], (Row{"3", wide, "4"}));
  EXPECT_TRUE(comun::FPARSEQMXX((dir.path / "none.csv").string()).empty());
  EXPECT_TRUE(comun::FPARSEQMXX(dir.write("empty.csv", "")).empty());
}

TEST(Fparseqmx, KeepsQuotedLineEndsAndEmptyLines) {
  TempDir dir;
  auto rows = comun::FPARSEQMX(dir.write("m.csv", "a,\"x\r\ny\",b\r\n\r\nc,\"d\"\r\n\x1A"));
  EXPECT_EQ(rows, (std::vector<Row>{{"a", "x\r\ny", "b"}, {""}, {"c", "d"}}));
  EXPECT_TRUE(comun::FPARSEQMX((dir.path / "none.csv").string()).empty());
}

TEST(Raro2oem, RepairsOnlyThePlusAeSequence) {
  struct Case {
    std::string in, oem, ansi;
  };
  const Case cases[] = {
      {"MU+\xE6OZ", "MU\xA5OZ", "MU\xD1OZ"},
      {"+\xE6+\xE6", "\xA5\xA5", "\xD1\xD1"},
      {"++\xE6", "+\xA5", "+\xD1"},
      {"A+B \xE6", "A+B \xE6", "A+B \xE6"},
      {"FIN+", "FIN+", "FIN+"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comun::RARO2OEM(c.in), c.oem) << c.in;
    EXPECT_EQ(comun::RARO2OEM1(c.in), c.ansi) << c.in;
  }
}

TEST(Provi2afip, CodesToLetterAndName) {
  struct Case {
    double code;
    const char* letter;
    const char* name;
  };
  const Case cases[] = {
      {0, "C", "C.A.B.A"},       {1, "B", "BUENOS AIRES"},     {3, "X", "CORDOBA"},
      {13, "G", "SGO. DEL ESTERO"}, {14, "T", "TUCUMAN"},      {16, "H", "CHACO"},
      {22, "R", "RIO NEGRO"},    {24, "V", "TIERRA DEL FUEGO"}, {15, " ", "INEXISTENTE"},
      {-1, " ", "INEXISTENTE"},  {25, " ", "INEXISTENTE"},     {3.5, " ", "INEXISTENTE"},
  };
  for (const auto& c : cases) {
    comun::ProvinceInfo p = comun::PROVI2AFIP(c.code);
    EXPECT_EQ(p.letter, c.letter) << c.code;
    EXPECT_EQ(p.name, c.name) << c.code;
  }
}
