#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "comun/job_context.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "readers/csv_input.h"

using comun::Row;
using platform::ui::Kind;
namespace fs = std::filesystem;

namespace {

// A record of `fields` fields that takes exactly `bytes` bytes with its line
// end (CR LF when it fits, else LF); fewer fields when even that is too long.
std::string sized_record(std::size_t fields, std::size_t bytes) {
  if (bytes < fields) return std::string(bytes - 1, ',') + "\n";
  std::string end = bytes >= fields + 1 ? "\r\n" : "\n";
  std::size_t first = bytes - (fields - 1) - end.size();
  return std::string(first, '7') + std::string(fields - 1, ',') + end;
}

const char* const kHeader15 = "0001,6,1,20240105,,,,20111111112,80,100.00,0,0,121.00,PES,1";

class CsvInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("zorv_csvin_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const std::string in = dir.string() + "/";
    job.CFILECABECERA = in + "zorvcabe.csv";
    job.CFILEIVA = in + "zorviva.csv";
    job.CFILEOTROSIMP = in + "zorvotim.csv";
    job.CFILEOPCI = in + "zorvopci.csv";
    job.CFILEMULT = in + "zorvmult.csv";
    job.CFILEASOC = in + "zorvasoc.csv";
    job.CFILEPERASOC = in + "zorvpaso.csv";
    job.CFILEACTI = in + "zorvacti.csv";
    job.CFILEERROR = in + "zorverro.txt";
    auto backend = std::make_unique<platform::ui::ScriptedBackend>();
    ui = backend.get();
    platform::ui::set_backend(std::move(backend));
  }
  void TearDown() override {
    platform::ui::set_backend(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  void write_header() { write("zorvcabe.csv", std::string(kHeader15) + "\r\n"); }
  const std::vector<platform::ui::Recorded>& boxes() const { return ui->boxes; }
  // Boxes other than beeps, as (title, text).
  std::vector<std::pair<std::string, std::string>> warnings() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& b : ui->boxes) {
      if (b.kind == Kind::Beep) continue;
      EXPECT_EQ(b.kind, Kind::Warning);
      out.emplace_back(b.title, b.text);
    }
    return out;
  }
  std::size_t beeps() const {
    std::size_t n = 0;
    for (const auto& b : ui->boxes) n += b.kind == Kind::Beep;
    return n;
  }

  fs::path dir;
  comun::JobContext job;
  platform::ui::ScriptedBackend* ui = nullptr;
};

struct FileCase {
  const char* name;       // as written in the input folder
  const char* shown;      // in the boxes
  std::size_t min_size;
  std::size_t fields;
  std::vector<Row> comun::InvoiceRecordSet::*list;
};

const FileCase kOptional[] = {
    {"zorviva.csv", "ZORVIVA.CSV", 5, 3, &comun::InvoiceRecordSet::ACABIVA},
    {"zorvotim.csv", "ZORVOTIM.CSV", 5, 5, &comun::InvoiceRecordSet::ACABOTI},
    {"zorvopci.csv", "ZORVOPCI.CSV", 5, 2, &comun::InvoiceRecordSet::ACABOPC},
    {"zorvmult.csv", "ZORVMULT.CSV", 5, 3, &comun::InvoiceRecordSet::ACABMUL},
    {"zorvasoc.csv", "ZORVASOC.CSV", 10, 5, &comun::InvoiceRecordSet::AASOCENT},
    {"zorvpaso.csv", "ZORVPASO.CSV", 10, 2, &comun::InvoiceRecordSet::APERASOC},
    {"zorvacti.csv", "ZORVACTI.CSV", 4, 1, &comun::InvoiceRecordSet::AACTIVI},
};

std::string size_box(const std::string& full) {
  return "ARCHIVO " + full + platform::W(" CON TAMAÑO INCONSISTENTE");
}

}  // namespace

TEST_F(CsvInput, HeaderSizeBoundary) {
  write("zorvcabe.csv", sized_record(15, 39));
  EXPECT_FALSE(readers::LEODATOSENTRADA(job));
  EXPECT_EQ(beeps(), 1u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].first, job.CVERSION);
  EXPECT_EQ(warnings()[0].second, size_box(job.CFILECABECERA));
  EXPECT_TRUE(job.records.ACABENT.empty());

  ui->boxes.clear();
  write("zorvcabe.csv", sized_record(15, 40));
  EXPECT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_TRUE(boxes().empty());
  ASSERT_EQ(job.records.ACABENT.size(), 1u);
  const Row& h = job.records.ACABENT[0];
  ASSERT_EQ(h.size(), 17u);
  EXPECT_EQ(comun::InvoiceHeader(h).voucher_count(), "1");
  EXPECT_EQ(comun::InvoiceHeader(h).buyer_name(), "");
}

TEST_F(CsvInput, OptionalFileSizeBoundaries) {
  for (const auto& f : kOptional) {
    SCOPED_TRACE(f.name);
    job.records = {};
    ui->boxes.clear();
    write_header();
    write(f.name, sized_record(f.fields, f.min_size - 1));
    EXPECT_FALSE(readers::LEODATOSENTRADA(job));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].second, size_box(dir.string() + "/" + f.name));
    EXPECT_EQ(warnings()[0].first, job.CVERSION);
    EXPECT_EQ(beeps(), 1u);

    job.records = {};
    ui->boxes.clear();
    write(f.name, sized_record(f.fields, f.min_size));
    EXPECT_TRUE(readers::LEODATOSENTRADA(job));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ((job.records.*(f.list)).size(), 1u);
    fs::remove(dir / f.name);
  }
}

TEST_F(CsvInput, MissingOptionalFilesLeaveTheirListsEmpty) {
  write_header();
  EXPECT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(job.records.ACABENT.size(), 1u);
  for (const auto& f : kOptional) EXPECT_TRUE((job.records.*(f.list)).empty()) << f.name;
}

TEST_F(CsvInput, HeaderCompletion) {
  struct Case {
    std::string tail;   // appended to the 15 fields of kHeader15
    std::vector<std::string> last;  // elements 16 onwards afterwards
  };
  const Case cases[] = {
      {"", {"1", ""}},
      {",", {"1", ""}},
      {",   ", {"1", ""}},
      {",3", {"3", ""}},
      {",, ", {"1", ""}},
      {",2,ACME SA", {"2", "ACME SA"}},
      {",, ACME", {"1", " ACME"}},
      {",2,ACME,x,y,z", {"2", "ACME", "x", "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    job.records = {};
    // The second record is never completed.
    write("zorvcabe.csv", std::string(kHeader15) + c.tail + "\r\n" + kHeader15 + "\r\n");
    ASSERT_TRUE(readers::LEODATOSENTRADA(job));
    ASSERT_EQ(job.records.ACABENT.size(), 2u);
    const Row& h = job.records.ACABENT[0];
    ASSERT_EQ(h.size(), 15 + c.last.size());
    EXPECT_EQ(std::vector<std::string>(h.begin() + 15, h.end()), c.last);
    EXPECT_EQ(comun::InvoiceHeader(h).point_of_sale(), "0001");
    EXPECT_EQ(job.records.ACABENT[1].size(), 15u);
  }
}

TEST_F(CsvInput, ShortHeaderGivesCountBoxAndFieldList) {
  write("zorvcabe.csv", "0001,6,1,20240105,,,,20111111112,80,100.00,0,0,121.00,PES\r\n");
  job.CPTOVTADEFAULT = "0009";
  EXPECT_FALSE(readers::LEODATOSENTRADA(job));
  EXPECT_EQ(beeps(), 1u);
  auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].first, job.CVERSION);
  EXPECT_EQ(w[0].second, "CANTIDAD INCORRECTA DE CAMPOS EN ZORVCABE.CSV\r\n\r\nDEBEN SER 15 O MAS CAMPOS");
  EXPECT_EQ(w[1].first, "ZORVCABE.CSV");
  EXPECT_EQ(w[1].second,
            "DEBEN SER 15 O MAS CAMPOS\r\n01 -> 0001\r\n02 -> 6\r\n03 -> 1\r\n04 -> 20240105\r\n"
            "05 -> \r\n06 -> \r\n07 -> \r\n08 -> 20111111112\r\n09 -> 80\r\n10 -> 100.00\r\n"
            "11 -> 0\r\n12 -> 0\r\n13 -> 121.00\r\n14 -> PES\r\n");
  // The point-of-sale override is not applied to a refused header.
  EXPECT_EQ(job.records.header().point_of_sale(), "0001");
}

TEST_F(CsvInput, ShortFirstRecordBoxesPerFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string count_box;  // empty: none
    std::string list_title;
    std::string list;
  };
  const Case cases[] = {
      {"zorviva.csv", "21, 100.00\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVIVA.CSV\r\n\r\nDEBEN SER 3 CAMPOS", "ZORVIVA.CSV (ok=3)",
       "DEBEN SER 3 CAMPOS\r\n01 -> 21\r\n02 ->  100.00\r\n"},
      {"zorvotim.csv", "99,Tasa,10,2\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVOTIM.CSV\r\n\r\nDEBEN SER 5 CAMPOS", "ZORVOTIM.CSV",
       "DEBEN SER 5 CAMPOS\r\n01 -> 99\r\n02 -> Tasa\r\n03 -> 10\r\n04 -> 2\r\n"},
      {"zorvopci.csv", "2101 \r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVOPCI.CSV\r\n\r\nDEBEN SER 2 CAMPOS", "ZORVOPCI.CSV",
       "DEBEN SER 2 CAMPOS\r\n01 -> 2101 \r\n"},
      {"zorvmult.csv", "80,20111111112\r\n", "", "ZORVMULT.CSV",
       "DEBEN SER 3 CAMPOS\r\n01 -> 80\r\n02 -> 20111111112\r\n"},
      {"zorvasoc.csv", "1,2,3,20111111112\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVASOC.CSV\r\n\r\nDEBEN SER 5 CAMPOS", "ZORVASOC.CSV",
       "DEBEN SER 5 CAMPOS\r\n01 -> 1\r\n02 -> 2\r\n03 -> 3\r\n04 -> 20111111112\r\n"},
      // A period needs both dates.
      {"zorvpaso.csv", "20240101  \r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVPASO.CSV\r\n\r\nDEBEN SER 2 CAMPOS", "ZORVPASO.CSV",
       "DEBEN SER 2 CAMPOS\r\n01 -> 20240101  \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job.records = {};
    ui->boxes.clear();
    write_header();
    write(c.name, c.bytes);
    EXPECT_FALSE(readers::LEODATOSENTRADA(job));
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes()[0].kind, Kind::Beep);
    EXPECT_EQ(beeps(), 1u);
    std::vector<std::pair<std::string, std::string>> want;
    if (!c.count_box.empty()) want.emplace_back(job.CVERSION, c.count_box);
    want.emplace_back(c.list_title, c.list);
    EXPECT_EQ(warnings(), want);
    fs::remove(dir / c.name);
  }
}

TEST_F(CsvInput, ShortLaterRecordIsRefusedAndNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string count_box;
    std::string list_title;
    std::string list;
  };
  const Case cases[] = {
      {"zorviva.csv", "5,100.00,21.00\r\n\r\n4,50.00\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVIVA.CSV, REGISTRO 2\r\n\r\nDEBEN SER 3 CAMPOS",
       "ZORVIVA.CSV (ok=3)", "DEBEN SER 3 CAMPOS\r\n01 -> 4\r\n02 -> 50.00\r\n"},
      {"zorvmult.csv", "80,20111111112,50\r\n80,20222222223,50\r\n96,123\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVMULT.CSV, REGISTRO 3\r\n\r\nDEBEN SER 3 CAMPOS",
       "ZORVMULT.CSV", "DEBEN SER 3 CAMPOS\r\n01 -> 96\r\n02 -> 123\r\n"},
      {"zorvcabe.csv", std::string(kHeader15) + "\r\n1,2,3\r\n",
       "CANTIDAD INCORRECTA DE CAMPOS EN ZORVCABE.CSV, REGISTRO 2\r\n\r\nDEBEN SER 15 O MAS CAMPOS",
       "ZORVCABE.CSV", "DEBEN SER 15 O MAS CAMPOS\r\n01 -> 1\r\n02 -> 2\r\n03 -> 3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job.records = {};
    ui->boxes.clear();
    write_header();
    write(c.name, c.bytes);
    EXPECT_FALSE(readers::LEODATOSENTRADA(job));
    EXPECT_EQ(beeps(), 1u);
    EXPECT_EQ(warnings(), (std::vector<std::pair<std::string, std::string>>{
                              {job.CVERSION, c.count_box}, {c.list_title, c.list}}));
    if (std::string(c.name) != "zorvcabe.csv") fs::remove(dir / c.name);
  }
}

TEST_F(CsvInput, LineEndBoxNamesTheFile) {
  const std::string tail =
      "\".\r\n\r\nCADA REGISTRO DEBE FINALIZAR CON UN CARACTER DE FIN DE LINEA,\r\n"
      "HABITUALMENTE CHR(13)+CHR(10).";
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;
  };
  const Case cases[] = {
      {"zorvopci.csv", "\"\"\r\n\"\"\r\n", "ZORVOPCI.CSV"},      // only quotes and line ends
      {"zorvpaso.csv", "   \r\n\t\r\n  \r\n", "ZORVPASO.CSV"},   // only blank lines
      {"zorvacti.csv", "\x1A" "12\r\n\r\n", "ZORVACTI.CSV"},     // text hidden behind Ctrl-Z
      {"zorvotim.csv", "\"\"\r\"\"\r", "ZORVOTIM.CSV"},          // quotes and lone CRs only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job.records = {};
    ui->boxes.clear();
    write_header();
    write(c.name, c.bytes);
    EXPECT_FALSE(readers::LEODATOSENTRADA(job));
    EXPECT_EQ(beeps(), 1u);
    auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, job.CVERSION);
    EXPECT_EQ(w[0].second, std::string("FALTA CARACTER DE FIN DE LINEA EN ARCHIVO \"") + c.shown + tail);
    fs::remove(dir / c.name);
  }
}

TEST_F(CsvInput, ALastLineWithoutLineEndIsARecord) {
  // The last line needs no line end: a one-line file without CR LF is read.
  write("zorvcabe.csv", std::string(kHeader15) + ",1,ACME");
  write("zorviva.csv", "5,100.00,21.00");
  write("zorvotim.csv", "99,Tasa,10,2,0.20\r\n1,Imp,0,0,0.10");
  ASSERT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_TRUE(boxes().empty());
  ASSERT_EQ(job.records.ACABENT.size(), 1u);
  EXPECT_EQ(job.records.header().buyer_name(), "ACME");
  EXPECT_EQ(job.records.ACABIVA, (std::vector<comun::Row>{{"5", "100.00", "21.00"}}));
  ASSERT_EQ(job.records.ACABOTI.size(), 2u);
  EXPECT_EQ(job.records.ACABOTI[1], (comun::Row{"1", "Imp", "0", "0", "0.10"}));
}

TEST_F(CsvInput, HeaderLineEndBoxAddsAReference) {
  write("zorvcabe.csv", std::string(40, ' ') + "\r\n\"\"\r\n");  // no record at all
  EXPECT_FALSE(readers::LEODATOSENTRADA(job));
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  auto lines = platform::split(platform::replace_all(w[0].second, "\r\n", "\n"), '\n');
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "FALTA CARACTER DE FIN DE LINEA EN ARCHIVO \"ZORVCABE.CSV\".");
  EXPECT_EQ(lines[3], "HABITUALMENTE CHR(13)+CHR(10).");
  EXPECT_TRUE(platform::starts_with(lines[4], "https://"));
}

TEST_F(CsvInput, QuotesBlankLinesCtrlZAndLineEnds) {
  // The comma in the quoted name splits; blank lines give no record; LF and
  // LF CR end lines; the end-of-file Ctrl-Z is no record; blanks stay.
  write("zorvcabe.csv", "\r\n" + std::string(kHeader15) + ",1,\"PEREZ, JUAN\"\r\n   \r\n\x1A");
  write("zorviva.csv", "5, 100.00 ,21.00\n\n4,50.00,5.25\n");
  write("zorvotim.csv", "99,Tasa,10,2,0.20\n\r1,Imp,0,0,0.10\x1A" ",ignored\r\n");
  write("zorvacti.csv", "\"620100\"\r\n  620200  \r\n");
  ASSERT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_TRUE(boxes().empty());
  ASSERT_EQ(job.records.ACABENT.size(), 1u);
  const Row& h = job.records.ACABENT[0];
  ASSERT_EQ(h.size(), 18u);
  EXPECT_EQ(comun::InvoiceHeader(h).buyer_name(), "PEREZ");
  EXPECT_EQ(h[17], " JUAN");
  EXPECT_EQ(job.records.ACABIVA, (std::vector<Row>{{"5", " 100.00 ", "21.00"}, {"4", "50.00", "5.25"}}));
  // The Ctrl-Z ends the text of its line: no sixth field.
  EXPECT_EQ(job.records.ACABOTI,
            (std::vector<Row>{{"99", "Tasa", "10", "2", "0.20"}, {"1", "Imp", "0", "0", "0.10"}}));
  EXPECT_EQ(job.records.AACTIVI, (std::vector<Row>{{"620100"}, {"  620200  "}}));
}

TEST_F(CsvInput, LongLineIsOneRecord) {
  std::string name(6000, 'N');
  write("zorvcabe.csv", std::string(kHeader15) + ",1," + name + "\r\n");
  ASSERT_TRUE(readers::LEODATOSENTRADA(job));
  ASSERT_EQ(job.records.ACABENT.size(), 1u);
  EXPECT_EQ(job.records.ACABENT[0].at(16), name);
}

TEST_F(CsvInput, FailureInALaterFileKeepsEarlierListsAndWritesNoErrorLine) {
  write_header();
  write("zorviva.csv", "5,100.00,21.00\r\n");
  write("zorvotim.csv", "1,\r\n");          // 4 bytes: below its minimum
  write("zorvopci.csv", "2101,x\r\n");      // never reached
  EXPECT_FALSE(readers::LEODATOSENTRADA(job));
  EXPECT_EQ(job.records.ACABENT.size(), 1u);
  EXPECT_EQ(job.records.ACABIVA.size(), 1u);
  EXPECT_TRUE(job.records.ACABOTI.empty());
  EXPECT_TRUE(job.records.ACABOPC.empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].second, size_box(job.CFILEOTROSIMP));
  EXPECT_FALSE(fs::exists(job.CFILEERROR));
}

TEST_F(CsvInput, PointOfSaleOverrideIsTakenUntrimmed) {
  write("zorvcabe.csv", std::string(kHeader15) + "\r\n" + kHeader15 + "\r\n");
  job.CPTOVTADEFAULT = " 12";
  ASSERT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_EQ(job.records.header().point_of_sale(), " 12");
  EXPECT_EQ(comun::InvoiceHeader(job.records.ACABENT[1]).point_of_sale(), "0001");
}

TEST_F(CsvInput, DebugModeShowsFieldListsInFileOrder) {
  job.LDEBUG = true;
  write_header();
  write("zorviva.csv", "5,100.00,21.00\r\n");
  write("zorvmult.csv", "80,20111111112,100\r\n");
  write("zorvpaso.csv", "20240101,20240131\r\n");
  write("zorvacti.csv", "620100\r\n");
  ASSERT_TRUE(readers::LEODATOSENTRADA(job));
  EXPECT_EQ(beeps(), 0u);
  auto w = warnings();
  ASSERT_EQ(w.size(), 4u);  // nothing for zorvpaso.csv
  EXPECT_EQ(w[0].first, "ZORVCABE.CSV");
  auto lines = platform::split(w[0].second, '\n');
  EXPECT_EQ(lines.size(), 1u + 17u + 1u);  // heading, 17 fields, empty rest after the last CR LF
  EXPECT_EQ(lines[0], "DEBEN SER 15 O MAS CAMPOS\r");
  EXPECT_EQ(lines[16], "16 -> 1\r");
  EXPECT_EQ(lines[17], "17 -> \r");
  EXPECT_EQ(w[1], (std::pair<std::string, std::string>{
                      "ZORVIVA.CSV", "DEBEN SER 3 CAMPOS\r\n01 -> 5\r\n02 -> 100.00\r\n03 -> 21.00\r\n"}));
  EXPECT_EQ(w[2].first, "ZORVMULT.CSV");
  EXPECT_EQ(w[3], (std::pair<std::string, std::string>{"ZORVACTI.CSV",
                                                         "DEBEN SER 1 CAMPOS\r\n01 -> 620100\r\n"}));
}

TEST_F(CsvInput, DebugFieldListComesBeforeTheFailure) {
  job.LDEBUG = true;
  write_header();
  write("zorviva.csv", "5,100.00\r\n");
  EXPECT_FALSE(readers::LEODATOSENTRADA(job));
  auto w = warnings();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].first, "ZORVIVA.CSV");
  EXPECT_EQ(w[2].first, job.CVERSION);
  EXPECT_EQ(w[3].first, "ZORVIVA.CSV (ok=3)");
  EXPECT_EQ(w[1].second, w[3].second);
}
