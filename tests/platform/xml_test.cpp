#include "platform/xml.h"

#include <gtest/gtest.h>
#include <pthread.h>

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

namespace {
// Runs `f` on a thread with a small stack, as deep recursion would need a
// large one.
void on_small_stack(void (*f)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  struct Call {
    void (*f)(void*);
    void* arg;
  } call{f, arg};
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void* c) -> void* {
    auto* k = static_cast<Call*>(c);
    k->f(k->arg);
    return nullptr;
  }, &call), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}
}  // namespace

TEST(Xml, NestingTensOfThousandsDeepIsWalkedWithoutRecursion) {
  constexpr int kDepth = 50000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  text += "deep<leaf>x</leaf>";
  for (int i = 0; i < kDepth; ++i) text += "</e>";
  struct Out {
    std::string text;
    std::vector<platform::xml::Element> walked;
    std::size_t leaves = 0;
    bool ok = false;
  } out{text, {}, 0, false};
  on_small_stack([](void* p) {
    auto* o = static_cast<Out*>(p);
    Document d(o->text);
    o->ok = d.ok();
    o->walked = d.walk();
    o->leaves = d.find("leaf").size();
  }, &out);
  ASSERT_TRUE(out.ok);
  const auto& w = out.walked;
  ASSERT_EQ(w.size(), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(w.front().depth, 0);
  EXPECT_EQ(w[kDepth - 1].text, "deep");
  EXPECT_EQ(w.back().name, "leaf");
  EXPECT_EQ(w.back().depth, kDepth);
  EXPECT_EQ(out.leaves, 1u);
  // Siblings after a deep branch keep their place and depth.
  Document m("<a><b><c><d/></c></b><e/><f><g/></f></a>");
  std::string order;
  for (const auto& e : m.walk()) order += e.name + std::to_string(e.depth);
  EXPECT_EQ(order, "a0b1c2d3e1f1g2");
}
