#include <gtest/gtest.h>

#include <algorithm>

#include "driver/result_writers.h"

using namespace driver;

namespace {

AuthorizationOutcome sample() {
  AuthorizationOutcome o;
  o.docnro = "20111111112";
  o.cae = "74123456789012";
  o.nrocomp = "124";
  o.vtocae = "20261224";
  o.resultado = "A";
  o.obscod = "10217";
  o.obstxt = "Texto - con - comas";
  o.ptovta = "3";
  o.codbar = std::string(42, '1');
  o.qrurl = "https://x/?p=abc=";
  return o;
}

}  // namespace

TEST(ResultWriters, ResultLineHasTenFieldsInOrder) {
  EXPECT_EQ(result_line(sample()),
            "20111111112,74123456789012,124,20261224,A,10217,Texto - con - comas," +
                std::string(42, '1') + ",https://x/?p=abc=,3");
}

TEST(ResultWriters, ResponseLogHasFourteenFields) {
  platform::LocalTime t{2026, 12, 4, 9, 5, 7, 0};
  std::string line = response_log_line(sample(), " 1210.50 ", t, "10.0.0.1", "caja1", "ana");
  EXPECT_EQ(line,
            "20111111112,74123456789012,124,20261224,A,10217,Texto - con - comas,"
            "https://x/?p=abc=,1210.50,20261204,09:05:07,10.0.0.1,caja1,ana");
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13);
}

TEST(ResultWriters, RequestLogAlignsRowsAtColumn27) {
  comun::InvoiceRecordSet r;
  comun::Row h;
  for (int i = 1; i <= 17; ++i) h.push_back("h" + std::to_string(i));
  r.ACABENT.push_back(h);
  r.ACABIVA.push_back({"5", "1000.00", "210.00"});
  r.ACABOTI.push_back({"99", "Perc", "100", "3", "3.00", "extra"});
  auto lines = request_log_lines(r);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "CABECERA: h1,h2,h3,h4,h5,h6,h7,h8,h9,h10,h11,h12,h13,h14,h15,h16,");
  EXPECT_EQ(lines[1], std::string(22, ' ') + "IVA: 5,1000.00,210.00,");
  EXPECT_EQ(lines[2], std::string(10, ' ') + "OTROS IMPUESTOS: 99,Perc,100,3,3.00,extra,");
  EXPECT_EQ(lines[1].find('5'), 27u);
  EXPECT_EQ(lines[2].find('9'), 27u);
}

TEST(ResultWriters, Amount15) {
  struct Case { double v; const char* want; };
  const Case cases[] = {
      {1000, "      1,000.000"},     {0.5, "          0.500"},
      {-1234.5, "     -1,234.500"}, {999999999.999, "999,999,999.999"},
      {1000000000, "***,***,***.***"}, {-123456789, "***,***,***.***"},
  };
  for (const auto& c : cases) EXPECT_EQ(amount15(c.v), c.want) << c.v;
}

TEST(ResultWriters, DebugAmountsSumRows) {
  comun::InvoiceRecordSet r;
  r.ACABENT.push_back(
      comun::InvoiceHeader::make({.net_taxed = "1000", .not_taxed = "0", .exempt = "0", .total = "1213"}));
  r.ACABIVA.push_back({"5", "1000", "210"});
  r.ACABOTI.push_back({"99", "", "", "", "1.5"});
  r.ACABOTI.push_back({"99", "", "", "", "1.5"});
  std::string text = debug_amounts_text(r);
  EXPECT_NE(text.find("Iva          (ImpIva)    " "        210.000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Otros Imp.   (ImpTrib)   " "          3.000\r\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(ResultWriters, QrTotalKeepsWrittenDecimals) {
  EXPECT_EQ(qr_total("1210.50"), "1210.50");
  EXPECT_EQ(qr_total("1210.5"), "1210.5");
  EXPECT_EQ(qr_total(" 1210 "), "1210");
  EXPECT_EQ(qr_total("0.125"), "0.125");
}

TEST(ResultWriters, QrFileName) {
  comun::JobContext job;
  job.CPATHOUT = "out/";
  job.APARAM[16] = "png";
  job.LQRDIFERENCIADO = true;
  EXPECT_EQ(qr_file_name(job, 11, 3, "123"), "out/011-00003-00000123.png");
  job.LQRDIFERENCIADO = false;
  EXPECT_EQ(qr_file_name(job, 11, 3, "123"), "out/qr.png");
  job.APARAM[16] = "";
  EXPECT_EQ(qr_file_name(job, 11, 3, "123"), "out/qr.");
}
