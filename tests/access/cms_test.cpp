#include "access/login.h"
#include "fixture.h"
#include "platform/process.h"

using namespace accesstest;

namespace {

// One CA and issuer pair for every case: RSA key generation is slow.
struct Keys {
  zorvtest::TempDir dir;
  zorvtest::Issuer a, b;
  std::string enc_key;  // a's key encrypted under "clave 1"
  Keys() {
    a = zorvtest::make_issuer(dir / "ca", dir.path(), "20123456789", "", "a");
    b = zorvtest::make_issuer(dir / "ca", dir.path(), "20999999996", "", "b");
    enc_key = dir / "a_enc.key";
    platform::process::Options o;
    o.extra_env = platform::process::EnvVar{"PW", "clave 1"};
    auto r = platform::process::run({"openssl", "pkcs8", "-topk8", "-in", a.key, "-out", enc_key, "-passout",
                                     "env:PW"},
                                    o);
    if (r.exit_code != 0) throw std::runtime_error(r.err);
  }
};
Keys& keys() {
  static Keys k;
  return k;
}

}  // namespace

class Cms : public AccessTest {};

TEST_F(Cms, ResultCodes) {
  auto& k = keys();
  spit("in.txt", "hola\r\n");
  spit("nocert.pem", "not a certificate\n");
  struct Case {
    const char* name;
    std::string input, cert, key, output, password;
    int code;
  } cases[] = {
      {"signs", "in.txt", k.a.crt, k.a.key, "out.der", "", 1},
      {"plain key ignores the password", "in.txt", k.a.crt, k.a.key, "out.der", "whatever", 1},
      {"encrypted key, right password", "in.txt", k.a.crt, k.enc_key, "out.der", "clave 1", 1},
      {"no certificate file", "in.txt", "missing.crt", k.a.key, "out.der", "", 2},
      {"no key file", "in.txt", k.a.crt, "missing.key", "out.der", "", 3},
      {"encrypted key, wrong password", "in.txt", k.a.crt, k.enc_key, "out.der", "otra", 4},
      {"encrypted key, no password", "in.txt", k.a.crt, k.enc_key, "out.der", "", 4},
      {"key file that is no key", "in.txt", k.a.crt, "nocert.pem", "out.der", "", 4},
      {"key of another certificate", "in.txt", k.a.crt, k.b.key, "out.der", "", 5},
      {"certificate file without certificate", "in.txt", "nocert.pem", k.a.key, "out.der", "", 5},
      {"no input", "missing.txt", k.a.crt, k.a.key, "out.der", "", 6},
      {"output folder missing", "in.txt", k.a.crt, k.a.key, "no/such/dir/out.der", "", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taxaccess::HB_CMS_SIGNFILE(c.input, c.cert, c.key, c.output, c.password), c.code) << c.name;
  }
  EXPECT_TRUE(boxes().empty());  // never a prompt, never a box
}

TEST_F(Cms, SignatureVerifiesWithSha1AndCanonicalLineEnds) {
  auto& k = keys();
  spit("in.txt", "linea 1\nlinea 2\n");
  ASSERT_EQ(taxaccess::HB_CMS_SIGNFILE("in.txt", k.a.crt, k.a.key, "out.der", ""), 1);
  auto ca = platform::process::run({"openssl", "cms", "-verify", "-inform", "DER", "-in", "out.der", "-CAfile",
                                    keys().dir / "ca/ca.pem", "-purpose", "any", "-binary"});
  EXPECT_EQ(ca.exit_code, 0) << ca.err;
  EXPECT_EQ(ca.out, "linea 1\r\nlinea 2\r\n");
  auto dump = platform::process::run({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", "out.der"});
  EXPECT_NE(dump.out.find("algorithm: sha1"), std::string::npos);
  EXPECT_NE(dump.out.find("certificates:"), std::string::npos);      // signer certificate included
  EXPECT_NE(dump.out.find("eContent:"), std::string::npos);          // content attached
  EXPECT_NE(dump.out.find("signingTime"), std::string::npos);        // signed attributes kept
}

TEST_F(Cms, FailureBeforeOutputLeavesExistingFile) {
  auto& k = keys();
  spit("in.txt", "x\r\n");
  spit("out.der", "previous");
  EXPECT_EQ(taxaccess::HB_CMS_SIGNFILE("in.txt", k.a.crt, k.b.key, "out.der", ""), 5);
  EXPECT_EQ(zorvtest::read_file("out.der"), "previous");
}
