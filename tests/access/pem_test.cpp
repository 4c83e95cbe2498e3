#include <filesystem>

#include "access/login.h"
#include "fixture.h"
#include "platform/process.h"
#include "platform/text.h"

using namespace accesstest;

namespace {

struct Certs {
  zorvtest::TempDir dir;
  zorvtest::Issuer with_pw, without_pw, legacy;
  Certs() {
    with_pw = zorvtest::make_issuer(dir / "ca", dir.path(), "20123456789", "clave secreta", "pw");
    without_pw = zorvtest::make_issuer(dir / "ca", dir.path(), "20123456789", "", "nopw");
    legacy = zorvtest::make_issuer(dir / "ca", dir.path(), "20123456789", "vieja", "legacy", false, true);
  }
};
Certs& certs() {
  static Certs c;
  return c;
}

}  // namespace

class Pem : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    std::filesystem::create_directory("in");
    job.CPATHIN = "in/";
    job.CTIPOSERVIDOR = comun::ServerMode::Homologation;
  }
  comun::JobContext job;
};

TEST_F(Pem, WithPasswordTheKeyStaysEncrypted) {
  job.CCERTIFICADO = certs().with_pw.p12;
  job.CCERTIFICADOPASSWORD = "clave secreta";
  job.LDEBUG = true;
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, "20123456789")) << all_box_text();
  const std::string crt = zorvtest::read_file("in/20123456789_test.crt");
  const std::string key = zorvtest::read_file("in/20123456789_test.key");
  EXPECT_EQ(crt.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(crt.substr(crt.size() - 27), "-----END CERTIFICATE-----\r\n");
  EXPECT_EQ(key.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(key.substr(key.size() - 37), "-----END ENCRYPTED PRIVATE KEY-----\r\n");
  EXPECT_EQ(mode_of("in/20123456789_test.key"), 0600u);
  EXPECT_FALSE(exists("tempcrt.pem"));
  EXPECT_EQ(zorvtest::read_file("in/20123456789_test.source"),
            "C=ar, O=ZORV TEST SA, SERIALNUMBER=CUIT 20123456789, CN=zorvtest\r\n");
  // The command line never holds the password.
  const std::string bat = zorvtest::read_file("comando2.bat");
  EXPECT_NE(bat.find("pkcs12 -in " + job.CCERTIFICADO + " -out tempcrt.pem -password env:"), std::string::npos);
  EXPECT_EQ(bat.find("clave"), std::string::npos);
  // The files sign, with the password.
  spit("t.txt", "x\r\n");
  EXPECT_EQ(taxaccess::HB_CMS_SIGNFILE("t.txt", "in/20123456789_test.crt", "in/20123456789_test.key", "t.der",
                                       "clave secreta"),
            1);
}

TEST_F(Pem, WithoutPasswordThePlainKeyAndNoDebugFiles) {
  job.CCERTIFICADO = certs().without_pw.p12;
  job.CTIPOSERVIDOR = comun::ServerMode::Production;
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, "20123456789")) << all_box_text();
  EXPECT_EQ(zorvtest::read_file("in/20123456789_prod.key").rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(mode_of("in/20123456789_prod.key"), 0600u);
  EXPECT_FALSE(exists("in/20123456789_prod.source"));
  EXPECT_FALSE(exists("comando2.bat"));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Pem, OldPkcs12FilesAreReadThroughTheLegacyProvider) {
  job.CCERTIFICADO = certs().legacy.p12;
  job.CCERTIFICADOPASSWORD = "vieja";
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, "20123456789")) << all_box_text();
  spit("t.txt", "x\r\n");
  EXPECT_EQ(taxaccess::HB_CMS_SIGNFILE("t.txt", "in/20123456789_test.crt", "in/20123456789_test.key", "t.der",
                                       "vieja"),
            1);
}

TEST_F(Pem, WrongPasswordBoxAndCommandLineWithoutIt) {
  job.CCERTIFICADO = certs().with_pw.p12;
  job.CCERTIFICADOPASSWORD = "equivocada";
  spit("in/20123456789_test.key", "old key");
  EXPECT_FALSE(taxaccess::CREARFILESCERT(job, "20123456789"));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, platform::ui::Kind::Warning);
  EXPECT_EQ(boxes()[0].title, job.CVERSION);
  EXPECT_EQ(boxes()[0].text.rfind("ERROR OPENSSL.EXE AL CREAR CRT Y KEY \r\n    1 ", 0), 0u) << boxes()[0].text;
  EXPECT_NE(boxes()[0].text.find(platform::W("\r\nNO COINCIDE CONTRASEÑA DEL CERTIFICADO (PFX) CON CONTRASEÑA "
                                             "ESPECIFICADA EN LINEA DE PARAMETROS DE LA INTERFACE\r\n")),
            std::string::npos);
  EXPECT_NE(boxes()[0].text.find("invalid password"), std::string::npos);  // openssl's own error output
  const std::string bat = zorvtest::read_file("comando2.bat");  // written outside debug mode too
  EXPECT_NE(bat.find("pkcs12 -in"), std::string::npos);
  EXPECT_EQ(bat.find("equivocada"), std::string::npos);
  EXPECT_FALSE(exists("in/20123456789_test.key"));  // earlier files are gone
}

TEST_F(Pem, MissingProgramBox) {
  job.CCERTIFICADO = certs().without_pw.p12;
  setenv("ZORVTAK_OPENSSL", "zorv-no-openssl-here", 1);
  EXPECT_FALSE(taxaccess::CREARFILESCERT(job, "20123456789"));
  unsetenv("ZORVTAK_OPENSSL");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text.rfind("ERROR OPENSSL.EXE AL CREAR CRT Y KEY \r\n   -1 ", 0), 0u) << boxes()[0].text;
  EXPECT_NE(boxes()[0].text.find("\r\nPOSIBLE FALTA DE OPENSSL.EXE O NO ESTA EN EL PATH\r\n"), std::string::npos);
}

TEST_F(Pem, PathWithBlanksIsOneArgument) {
  std::filesystem::copy_file(certs().without_pw.p12, "mi certificado.p12");
  job.CCERTIFICADO = "mi certificado.p12";
  EXPECT_TRUE(taxaccess::CREARFILESCERT(job, "20123456789")) << all_box_text();
}

TEST(SourceDn, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"subject=/C=AR/O=ACME SA/CN=facturacion/serialNumber=CUIT 20123456789",
       "C=ar, O=ACME SA, SERIALNUMBER=CUIT 20123456789, CN=facturacion"},
      {"subject=/serialNumber=CUIT 20123456789/CN=ultimo", "SERIALNUMBER=CUIT 20123456789, CN=ultimo"},
      {"subject=/C=AR/CN=x/O=ORG AL FINAL", "C=ar, O=ORG AL FINAL, SERIALNUMBER=CUIT , CN=x"},
      {"subject=C = AR, O = X, CN = y, serialNumber = CUIT 20123456789",
       "SERIALNUMBER=CUIT 20123456789, CN="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(taxaccess::source_dn(in), out) << in;
}
