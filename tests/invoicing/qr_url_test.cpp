#include <gtest/gtest.h>

#include <cstdlib>

#include "invoicing/qr_url.h"
#include "platform/base64.h"

namespace {

const std::string kBase = "https://www.afip.gob.ar/fe/qr/?p=";

class QrUrl : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZORVTAK_QR_URL"); }

  // The JSON text carried by a URL built on the published address.
  static std::string json_of(const std::string& url) {
    EXPECT_EQ(url.rfind(kBase, 0), 0u) << url;
    auto decoded = platform::base64_decode(url.substr(kBase.size()));
    EXPECT_TRUE(decoded.has_value()) << url;
    return decoded.value_or("");
  }
};

TEST_F(QrUrl, KnownVoucherByteForByte) {
  const std::string url = invoicing::ARMADOSTRINGQRJSON(
      "1", "20240405", "30714562317", "3", "11", "123", "1210.50", "PES", "1.00", "80",
      "20123456786", "E", "74159102538472");
  // Base64 of the JSON below, computed independently.
  EXPECT_EQ(url, kBase +
                     "eyJ2ZXIiOjEsImZlY2hhIjoiMjAyNC0wNC0wNSIsImN1aXQiOjMwNzE0NTYyMzE3LCJwdG9WdGEi"
                     "OjMsInRpcG9DbXAiOjExLCJucm9DbXAiOjEyMywiaW1wb3J0ZSI6MTIxMC41MCwibW9uZWRhIjoi"
                     "UEVTIiwiY3R6IjoxLjAwLCJ0aXBvRG9jUmVjIjo4MCwibnJvRG9jUmVjIjoyMDEyMzQ1Njc4Niwi"
                     "dGlwb0NvZEF1dCI6IkUiLCJjb2RBdXQiOjc0MTU5MTAyNTM4NDcyfQ==");
  EXPECT_EQ(json_of(url),
            "{\"ver\":1,\"fecha\":\"2024-04-05\",\"cuit\":30714562317,\"ptoVta\":3,"
            "\"tipoCmp\":11,\"nroCmp\":123,\"importe\":1210.50,\"moneda\":\"PES\",\"ctz\":1.00,"
            "\"tipoDocRec\":80,\"nroDocRec\":20123456786,\"tipoCodAut\":\"E\","
            "\"codAut\":74159102538472}");
}

TEST_F(QrUrl, BuyerMembersAndValueForms) {
  struct Case {
    const char* what;
    std::string fecha, importe, tipoDoc, nroDoc;
    std::string want;
  };
  const std::string head = "{\"ver\":1,\"fecha\":\"";
  const Case cases[] = {
      {"blank buyer leaves both members out", "20240405", "1210.5", " ", "",
       head + "2024-04-05\",\"cuit\":30714562317,\"ptoVta\":3,\"tipoCmp\":11,\"nroCmp\":123,"
              "\"importe\":1210.5,\"moneda\":\"DOL\",\"ctz\":1025.5,\"tipoCodAut\":\"E\","
              "\"codAut\":74159102538472}"},
      {"document number 0 is written", "20240405", "1210", "99", "0",
       head + "2024-04-05\",\"cuit\":30714562317,\"ptoVta\":3,\"tipoCmp\":11,\"nroCmp\":123,"
              "\"importe\":1210,\"moneda\":\"DOL\",\"ctz\":1025.5,\"tipoDocRec\":99,"
              "\"nroDocRec\":0,\"tipoCodAut\":\"E\",\"codAut\":74159102538472}"},
      {"values keep their blanks; a blank before the date does not shift it", " 20241231",
       " 7.00", "80 ", " 20123456786",
       head + "2024-12-31\",\"cuit\":30714562317,\"ptoVta\":3,\"tipoCmp\":11,\"nroCmp\":123,"
              "\"importe\": 7.00,\"moneda\":\"DOL\",\"ctz\":1025.5,\"tipoDocRec\":80 ,"
              "\"nroDocRec\": 20123456786,\"tipoCodAut\":\"E\",\"codAut\":74159102538472}"},
  };
  for (const auto& c : cases) {
    const std::string url = invoicing::ARMADOSTRINGQRJSON(
        "1", c.fecha, "30714562317", "3", "11", "123", c.importe, "DOL", "1025.5", c.tipoDoc,
        c.nroDoc, "E", "74159102538472");
    EXPECT_EQ(json_of(url), c.want) << c.what;
    EXPECT_EQ(url.find_first_of("%\r\n", kBase.size()), std::string::npos) << c.what;
  }
}

TEST_F(QrUrl, AddressComesFromTheSetting) {
  ::setenv("ZORVTAK_QR_URL", "https://qr.example.test/fe/qr/?p=", 1);
  const std::string url = invoicing::ARMADOSTRINGQRJSON("1", "20240405", "1", "1", "1", "1", "1",
                                                        "PES", "1", "", "", "E", "1");
  ::unsetenv("ZORVTAK_QR_URL");
  EXPECT_EQ(url.rfind("https://qr.example.test/fe/qr/?p=eyJ2ZXIiOjEs", 0), 0u) << url;
}

TEST(Base64, StandardAlphabetWithPaddingAndNoBreaks) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/"},  // "+" and "/" stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::base64_encode(c.bytes), c.text);
    EXPECT_EQ(platform::base64_decode(c.text), c.bytes) << c.text;
  }
  // Long input stays on one line (no breaks every 64 or 76 characters).
  const std::string long_text(100, 'x');
  const std::string enc = platform::base64_encode(long_text);
  EXPECT_EQ(enc.size(), 136u);
  EXPECT_EQ(enc.find('\n'), std::string::npos);
  EXPECT_EQ(platform::base64_decode(enc), long_text);

  EXPECT_EQ(platform::base64_decode(" Zm8=\r\n"), "fo");
  EXPECT_FALSE(platform::base64_decode("Zm8").has_value());
  EXPECT_FALSE(platform::base64_decode("Zm*=").has_value());
}

}  // namespace
