#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/lazy_crypto.h"  // libcrypto loads with the first call

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "access/internal.h"
#include "access/login.h"
#include "platform/files.h"

namespace taxaccess {

namespace {

// A file opened for reading as BIO_new_file opens it, under its name on disk.
BIO* open_bio(const std::string& name) {
  const int fd = platform::open_file(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
  if (!bio) ::close(fd);
  return bio;
}

}  // namespace

int HB_CMS_SIGNFILE(const std::string& input, const std::string& certificate, const std::string& key,
                    const std::string& output, const std::string& password) {
  // Every CMS call takes exactly this flag: content attached and translated
  // to canonical CR LF text, certificates and signed attributes kept.
  constexpr unsigned int kFlags = CMS_PARTIAL;

  OPENSSL_add_all_algorithms_noconf();
  OpenSSL_add_all_ciphers();

  BIO* cert_bio = nullptr;
  BIO* key_bio = nullptr;
  BIO* in_bio = nullptr;
  BIO* out_bio = nullptr;
  X509* cert = nullptr;
  EVP_PKEY* pkey = nullptr;
  CMS_ContentInfo* cms = nullptr;
  // The pass phrase is handed over directly (no callback), so OpenSSL never
  // prompts; an empty password is an empty pass phrase.
  std::string pass = password;
  std::optional<platform::NewFile> out_file;

  int result = [&]() -> int {
    cert_bio = open_bio(certificate);
    if (!cert_bio) return 2;
    cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_reset(cert_bio);
    key_bio = open_bio(key);
    if (!key_bio) return 3;
    pkey = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, pass.data());
    if (!pkey) return 4;
    if (!cert || X509_check_private_key(cert, pkey) != 1) return 5;
    in_bio = open_bio(input);
    if (!in_bio) return 6;
    cms = CMS_sign(nullptr, nullptr, nullptr, in_bio, kFlags);
    if (!cms) return 7;
    if (!CMS_add1_signer(cms, cert, pkey, EVP_sha1(), kFlags)) return 8;
    if (CMS_final(cms, in_bio, nullptr, kFlags) != 1) return 9;
    // Written into a new private file of ours that then takes the output's
    // name: a link planted under that name is replaced, never written through.
    out_file.emplace(output, platform::NewFile::Mode::Private);
    if (!out_file->ok()) return 10;
    out_bio = BIO_new_fd(out_file->fd(), BIO_NOCLOSE);
    if (!out_bio) return 10;
    BIO_reset(in_bio);
    const bool written = i2d_CMS_bio_stream(out_bio, cms, in_bio, kFlags) == 1 && BIO_flush(out_bio) == 1;
    // Written in part, it is still put in place, as a file written where it lies would be.
    if (!out_file->install()) return 10;
    return written ? 1 : 11;
  }();

  CMS_ContentInfo_free(cms);
  X509_free(cert);
  EVP_PKEY_free(pkey);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  BIO_free(in_bio);
  BIO_free(out_bio);
  return result;
}

}  // namespace taxaccess
