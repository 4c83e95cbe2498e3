// The certificate report: the dump rules on fixed texts, then the whole
// report through the real openssl program on test certificates.
#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "access/certinfo.h"
#include "fixture.h"
#include "platform/process.h"

namespace {

using accesstest::exists;
using accesstest::spit;
using taxaccess::CertificateInfo;
using taxaccess::parse_certificate_dump;

// A dump shaped like openssl's classic text output.
std::string dump(const std::string& not_before, const std::string& not_after, const std::string& issuer,
                 const std::string& subject) {
  return "Certificate:\n    Data:\n        Version: 3 (0x2)\n"
         "        Signature Algorithm: sha256WithRSAEncryption\n"
         "        Issuer: " + issuer + "\n        Validity\n"
         "            Not Before: " + not_before + "\n"
         "            Not After : " + not_after + "\n"
         "        Subject: " + subject + "\n"
         "        Subject Public Key Info:\n            Public Key Algorithm: rsaEncryption\n";
}

TEST(CertificateDump, ReadsDatesCuitNameAndEnvironment) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> first_five;
  };
  const std::string afip_test = "C=AR, O=AFIP, CN=Computadores Test/serialNumber=CUIT 33693450239";
  const std::vector<Case> cases = {
      {"one-digit day, subject ends at a slash",
       dump("Apr  5 13:01:02 2024 GMT", "Apr  5 13:01:02 2026 GMT", "C=AR, O=Some CA, CN=Root",
            "CN=mi empresa/serialNumber=CUIT 20123456789"),
       {"05/APR/2024", "05/APR/2026", "20123456789", "MI EMPRESA", "PRODUCCION"}},
      {"two-digit day, common name up to the end of its line",
       dump("Apr 15 00:00:00 2024 GMT", "Dec 31 23:59:59 2030 GMT", afip_test, "CN=solo nombre"),
       {"15/APR/2024", "31/DEC/2030", "33693450239", "SOLO NOMBRE", "TESTING/HOMOLOGACION (PRUEBA)"}},
      {"issuer and subject both carry a CUIT: the subject's counts",
       dump("Jan  1 00:00:00 2020 GMT", "Jan  1 00:00:00 2021 GMT", afip_test,
            "CN=alias/serialNumber=CUIT 20111111112"),
       {"01/JAN/2020", "01/JAN/2021", "20111111112", "ALIAS", "TESTING/HOMOLOGACION (PRUEBA)"}},
      {"subject printed with blanks around '=' has no common name",
       dump("Feb 10 10:00:00 2025 GMT", "Feb 10 10:00:00 2027 GMT", "CN = computadores test",
            "C = AR, CN = alias, serialNumber = CUIT 20123456789"),
       {"10/FEB/2025", "10/FEB/2027", "20123456789", "", "TESTING/HOMOLOGACION (PRUEBA)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = parse_certificate_dump(c.text);
    auto all = info.elements();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5), c.first_five);
    EXPECT_EQ(info.issued_line, "EMISION CERTIFICADO: " + c.first_five[0]);
    EXPECT_EQ(info.expires_line, "VENCIMIENTO CERTIFICADO: " + c.first_five[1]);
    EXPECT_EQ(info.cuit_line, "CUIT: " + c.first_five[2]);
    EXPECT_EQ(info.organization_line, c.first_five[3].empty() ? "" : "ORGANIZACION: " + c.first_five[3]);
    EXPECT_EQ(info.environment_line, "ENTORNO DE USO: " + c.first_five[4]);
  }
}

TEST(CertificateDump, MissingPartsStayEmpty) {
  EXPECT_EQ(parse_certificate_dump("").elements(), std::vector<std::string>(10));

  // A dump without any of the labels: only the environment is known.
  auto info = parse_certificate_dump("unable to load certificate\n");
  EXPECT_EQ(info.elements(), (std::vector<std::string>{"", "", "", "", "PRODUCCION", "", "", "", "",
                                                       "ENTORNO DE USO: PRODUCCION"}));

  // Cut off right after the labels: nothing read past the end.
  info = parse_certificate_dump("Subject: CN=x/serialNumber=CUIT 2012\nNot Before: Apr  5");
  EXPECT_EQ(info.issued, "05/APR/");
  EXPECT_EQ(info.cuit, "2012\nNOT BE");
  EXPECT_EQ(info.common_name, "X");
  info = parse_certificate_dump("Not After : Dec 3");
  EXPECT_EQ(info.expires, "03/DEC/");
  // Cut off at the label itself: no day, month or year to read.
  info = parse_certificate_dump("Subject: CN=x\nNot Before:");
  EXPECT_EQ(info.issued, "0//");
  EXPECT_EQ(info.issued_line, "EMISION CERTIFICADO: 0//");
}

TEST(CertificateDump, ALabelAtTheEndOfALineIsNoFailure) {
  // A self-signed certificate whose name ends in the label: the issuer's
  // line, printed first, ends in it, and the date is read from the lines
  // after it (the day then is the lone "0").
  const std::string name = "serialNumber=CUIT 20123456789/CN=fin Not Before:";
  auto info = parse_certificate_dump(dump("Apr  5 13:01:02 2024 GMT", "Apr  5 13:01:02 2026 GMT", name, name));
  EXPECT_EQ(info.issued, "0/   /\n   ");
  EXPECT_EQ(info.expires, "05/APR/2026");
  info = parse_certificate_dump("Issuer: CN=x Not After :");
  EXPECT_EQ(info.expires, "0//");
}

// ---------------------------------------------------------------------------

// DD/MON/YYYY of a certificate date, read with the library, not the program.
std::string cert_date(const std::string& crt, bool not_after) {
  BIO* bio = BIO_new_file(crt.c_str(), "r");
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return "?";
  std::tm t{};
  ASN1_TIME_to_tm(not_after ? X509_get0_notAfter(x) : X509_get0_notBefore(x), &t);
  X509_free(x);
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%s/%04d", t.tm_mday, months[t.tm_mon], t.tm_year + 1900);
  return buf;
}

void openssl(const std::vector<std::string>& args, const std::optional<platform::process::EnvVar>& env = {}) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::process::Options o;
  o.extra_env = env;
  auto r = platform::process::run(argv, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Certificates made once for the whole file.
struct Certificates {
  zorvtest::TempDir dir;
  zorvtest::Issuer plain, with_pw, expired, legacy;
  std::string afip_p12;  // shaped like the authority's: test CA, subject CN + serialNumber only
  Certificates() {
    plain = zorvtest::make_issuer(dir / "ca", dir.path(), "20123456789", "", "plain");
    with_pw = zorvtest::make_issuer(dir / "ca", dir.path(), "20111111112", "clave 'secreta' $x", "pw");
    expired = zorvtest::make_issuer(dir / "ca", dir.path(), "27222222223", "vencida", "old", true);
    legacy = zorvtest::make_issuer(dir / "ca", dir.path(), "30333333334", "vieja", "legacy", false, true);

    const std::string ca_key = dir / "afipca.key", ca = dir / "afipca.crt";
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
             "/C=AR/O=AFIP/CN=Computadores Test/serialNumber=CUIT 33693450239", "-keyout", ca_key, "-out", ca});
    const std::string key = dir / "afip.key", csr = dir / "afip.csr", crt = dir / "afip.crt";
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=mi alias/serialNumber=CUIT 20444444445",
             "-keyout", key, "-out", csr});
    openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "20", "-set_serial",
             "7", "-out", crt});
    afip_p12 = dir / "afip.p12";
    openssl({"pkcs12", "-export", "-in", crt, "-inkey", key, "-out", afip_p12, "-passout", "env:P"},
            platform::process::EnvVar{"P", "afip"});

    // Self-signed, its name ending in the dump's label: the issuer's line,
    // printed before the dates, ends in "Not Before:".
    const std::string own_key = dir / "own.key";
    self_signed_crt = dir / "own.crt";
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
             "/serialNumber=CUIT 20555555556/CN=fin Not Before:", "-keyout", own_key, "-out", self_signed_crt});
    self_signed_p12 = dir / "own.p12";
    openssl({"pkcs12", "-export", "-in", self_signed_crt, "-inkey", own_key, "-out", self_signed_p12, "-passout",
             "pass:"});
  }
  std::string self_signed_crt, self_signed_p12;
};

Certificates& certs() {
  static Certificates c;
  return c;
}

class CertificateReport : public accesstest::AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    job_.CFILEERROR = cwd_ / "zorverro.txt";
    // Every openssl call goes through a wrapper that logs its command line.
    wrapper_ = cwd_ / "openssl-wrapper";
    spit(wrapper_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (cwd_ / "commands.log") +
                       "'\nexec openssl \"$@\"\n");
    ::chmod(wrapper_.c_str(), 0700);
    setenv("ZORVTAK_OPENSSL", wrapper_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVTAK_OPENSSL");
    AccessTest::TearDown();
  }
  CertificateInfo report(const zorvtest::Issuer& c, bool keep = false) {
    return taxaccess::VERDATOSCERTI(job_, c.p12, c.password, keep);
  }
  comun::JobContext job_;
  std::string wrapper_;
};

TEST_F(CertificateReport, ReadsTheTestCertificates) {
  struct Case {
    const zorvtest::Issuer* cert;
    std::string issued, expires;
  };
  auto& c = certs();
  const std::vector<Case> cases = {
      {&c.plain, cert_date(c.plain.crt, false), cert_date(c.plain.crt, true)},
      {&c.with_pw, cert_date(c.with_pw.crt, false), cert_date(c.with_pw.crt, true)},
      {&c.expired, "01/JAN/2020", "01/JAN/2021"},
      {&c.legacy, cert_date(c.legacy.crt, false), cert_date(c.legacy.crt, true)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cert->p12);
    auto info = report(*k.cert);
    // These subjects begin with C= and O=, so "SUBJECT: CN=" is not in the dump.
    EXPECT_EQ(info.elements(),
              (std::vector<std::string>{k.issued, k.expires, k.cert->cuit, "", "PRODUCCION",
                                        "EMISION CERTIFICADO: " + k.issued, "VENCIMIENTO CERTIFICADO: " + k.expires,
                                        "CUIT: " + k.cert->cuit, "", "ENTORNO DE USO: PRODUCCION"}));
    EXPECT_FALSE(exists("tempcrt.pem"));
    EXPECT_FALSE(exists("vtocertif.txt"));
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(exists(job_.CFILEERROR));
}

TEST_F(CertificateReport, AuthorityShapedCertificate) {
  zorvtest::Issuer afip;
  afip.p12 = certs().afip_p12;
  afip.password = "afip";
  auto info = report(afip);
  EXPECT_EQ(info.cuit, "20444444445");
  EXPECT_EQ(info.common_name, "MI ALIAS");
  EXPECT_EQ(info.organization_line, "ORGANIZACION: MI ALIAS");
  EXPECT_EQ(info.environment, "TESTING/HOMOLOGACION (PRUEBA)");
  EXPECT_EQ(info.issued.size(), 11u);
}

TEST_F(CertificateReport, ANameEndingInTheDateLabelIsReportedAndTheScratchFilesGo) {
  zorvtest::Issuer own;
  own.p12 = certs().self_signed_p12;
  auto info = report(own);
  EXPECT_EQ(info.cuit, "20555555556");
  EXPECT_EQ(info.issued.substr(0, 2), "0/");
  EXPECT_EQ(info.expires, cert_date(certs().self_signed_crt, true));
  EXPECT_FALSE(exists("tempcrt.pem"));
  EXPECT_FALSE(exists("vtocertif.txt"));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(CertificateReport, PasswordNeverOnACommandLineOrInAFile) {
  const auto& c = certs().with_pw;
  auto info = report(c, /*keep=*/true);
  EXPECT_EQ(info.cuit, c.cuit);
  ASSERT_TRUE(exists("tempcrt.pem"));
  ASSERT_TRUE(exists("vtocertif.txt"));
  EXPECT_EQ(accesstest::mode_of("tempcrt.pem"), 0600u);
  const std::string log = zorvtest::read_file(cwd_ / "commands.log");
  // The PEM text goes from one openssl to the other through pipes: neither
  // names a file for it.
  const std::string lines = "\n" + log;  // each command on a line of its own
  EXPECT_NE(lines.find("\npkcs12 -in " + c.p12 + " -password env:"), std::string::npos) << log;
  EXPECT_NE(lines.find("\nx509 -text -nameopt compat\n"), std::string::npos) << log;
  // No file of the folder holds the password (the kept scratch files included).
  DIR* d = ::opendir(cwd_.path().c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ++files;
    EXPECT_EQ(zorvtest::read_file(cwd_ / name).find(c.password), std::string::npos) << name;
  }
  ::closedir(d);
  EXPECT_GE(files, 3);
  // The key in the kept PEM text is encrypted under the password.
  EXPECT_NE(zorvtest::read_file("tempcrt.pem").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
}

TEST_F(CertificateReport, WithoutPasswordUsesEmptyPassSources) {
  report(certs().plain);
  const std::string log = zorvtest::read_file(cwd_ / "commands.log");
  EXPECT_NE(log.find(" -password pass: -passout pass:"), std::string::npos) << log;
}

TEST_F(CertificateReport, FailuresGiveEmptyTextsAndNoBox) {
  auto wrong = certs().with_pw;
  wrong.password = "otra";
  EXPECT_EQ(report(wrong).elements(), std::vector<std::string>(10));

  zorvtest::Issuer missing;
  missing.p12 = cwd_ / "no-existe.p12";
  EXPECT_EQ(report(missing).elements(), std::vector<std::string>(10));

  // Scratch files left by an earlier run are not read as this run's.
  openssl({"pkcs12", "-in", certs().plain.p12, "-out", "tempcrt.pem", "-nokeys", "-passin", "pass:"});
  spit("vtocertif.txt", "Subject: CN=viejo/serialNumber=CUIT 20999999990\n");
  setenv("ZORVTAK_OPENSSL", (cwd_ / "no-such-openssl").c_str(), 1);
  EXPECT_EQ(report(certs().plain).elements(), std::vector<std::string>(10));
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(exists("tempcrt.pem"));
  EXPECT_FALSE(exists("vtocertif.txt"));
}

// A link planted under the scratch name, pointing to a file of someone
// else's: the key never goes there. Kept, the scratch text is a private
// file of the run in the link's place; otherwise nothing stays.
TEST_F(CertificateReport, ALinkPlantedUnderTheScratchNameRedirectsNothing) {
  zorvtest::TempDir elsewhere;
  const std::string victim = elsewhere / "victim.txt";
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    spit(victim, "not the run's\n");
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::symlink(victim.c_str(), "tempcrt.pem"), 0);
    EXPECT_EQ(report(certs().with_pw, keep).cuit, certs().with_pw.cuit);
    EXPECT_EQ(zorvtest::read_file(victim), "not the run's\n");
    EXPECT_EQ(accesstest::mode_of(victim), 0644u);
    struct stat st {};
    if (keep) {
      ASSERT_EQ(::lstat("tempcrt.pem", &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_NE(zorvtest::read_file("tempcrt.pem").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
      std::remove("tempcrt.pem");
    } else {
      EXPECT_NE(::lstat("tempcrt.pem", &st), 0);
    }
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(CertificateReport, ScratchFilesOfAnEarlierRunAreReplaced) {
  spit("vtocertif.txt", "Subject: CN=viejo/serialNumber=CUIT 20999999990\n");
  auto info = report(certs().plain);
  EXPECT_EQ(info.cuit, certs().plain.cuit);
  EXPECT_FALSE(exists("vtocertif.txt"));
}

}  // namespace
