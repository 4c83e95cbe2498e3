#include "platform/xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using platform::xml::Document;

namespace {
std::string names(const std::vector<platform::xml::Element>& v) {
  std::string s;
  for (const auto& e : v) s += e.name + "=" + e.text + ";";
  return s;
}
}  // namespace

TEST(Xml, DocumentOrderOwnTextAndEntities) {
  Document d("<a><b>x &amp; y</b><soap:c>t<d>&lt;in&gt;</d>u</soap:c><e/></a>");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(names(d.walk()), "a=;b=x & y;soap:c=tu;d=<in>;e=;");
  EXPECT_EQ(d.walk()[3].depth, 2);
}

TEST(Xml, FindFirstAndNextByExactName) {
  Document d("<r><Obs><Code>1</Code></Obs><x><Obs><Code>2</Code></Obs></x><obs/></r>");
  auto f = d.find("Code");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].text, "1");
  EXPECT_EQ(f[1].text, "2");
  EXPECT_EQ(d.find("Obs").size(), 2u);  // exact case
}

TEST(Xml, DecodedLoginReplyWithInnerDeclaration) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"s\"><soapenv:Body>"
      "<loginCmsResponse><loginCmsReturn><?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<loginTicketResponse version=\"1.0\"><credentials><token>T</token><sign>S</sign></credentials>"
      "</loginTicketResponse>\r\n</loginCmsReturn></loginCmsResponse></soapenv:Body></soapenv:Envelope>";
  Document d(text);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.find("token").size(), 1u);
  EXPECT_EQ(d.find("token")[0].text, "T");
  EXPECT_EQ(d.find("sign")[0].text, "S");
}

TEST(Xml, NotXmlGivesNothing) {
  for (const char* t : {"", "ERROR", "<a><b>cut", "<a></b>"}) {
    Document d(t);
    EXPECT_FALSE(d.ok()) << t;
    EXPECT_TRUE(d.walk().empty()) << t;
  }
}

TEST(Xml, NoDtdNoExternalEntities) {
  const std::string text =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY y \"boom\">]>"
      "<a>&x;&y;</a>";
  Document d(text);
  auto w = d.walk();
  for (const auto& e : w) {
    EXPECT_EQ(e.text.find("root:"), std::string::npos);
    EXPECT_EQ(e.text.find("boom"), std::string::npos);
  }
}
