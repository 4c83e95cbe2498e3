#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/lazy_crypto.h"  // libcrypto loads with the first call

#include "access/internal.h"
#include "access/login.h"
#include "comun/writefile.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace taxaccess {

using platform::W;

std::string issuer_file(const comun::JobContext& job, const std::string& cuit, const std::string& ext) {
  return job.CPATHIN + cuit + comun::mode_suffix(job.CTIPOSERVIDOR) + ext;
}

namespace {

constexpr const char* kScratch = "tempcrt.pem";

// The block from its begin line through its end line, when the end line
// starts more than 300 characters after the begin line.
std::optional<std::string> pem_block(const std::string& text, const std::string& begin, const std::string& end) {
  auto b = text.find(begin);
  if (b == std::string::npos) return std::nullopt;
  auto e = text.find(end, b);
  if (e == std::string::npos || e - b <= 300) return std::nullopt;
  return text.substr(b, e + end.size() - b);
}

// The scratch file's lines: CR LF or LF ends a line, at most 4096 characters each.
std::vector<std::string> scratch_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 4096) line.resize(4096);
    out.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// OpenSSL 3 writes the subject line as "subject=C = AR, O = ..."; the DN
// below is built on the "/C=AR/O=..." form, which the certificate itself gives.
std::string slash_subject(const std::string& line, const std::string& cert_block) {
  if (line.find("/") != std::string::npos) return line;
  BIO* bio = BIO_new_mem_buf(cert_block.data(), static_cast<int>(cert_block.size()));
  X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  std::string out = line;
  if (x) {
    char* one = X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0);
    if (one) {
      out = std::string("subject=") + one;
      OPENSSL_free(one);
    }
    X509_free(x);
  }
  BIO_free(bio);
  return out;
}

std::string value_after(const std::string& line, const std::string& key) {
  auto p = line.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  auto e = line.find('/', p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

}  // namespace

std::string source_dn(const std::string& subject_line) {
  std::string dn;
  if (subject_line.find("/C=") != std::string::npos) dn += "C=ar, ";
  if (subject_line.find("/O=") != std::string::npos) dn += "O=" + value_after(subject_line, "/O=") + ", ";
  std::string number;
  auto c = subject_line.find("CUIT");
  if (c != std::string::npos && c + 5 < subject_line.size()) number = subject_line.substr(c + 5, 11);
  dn += "SERIALNUMBER=CUIT " + number + ", ";
  dn += "CN=" + value_after(subject_line, "/CN=");
  return dn;
}

bool CREARFILESCERT(comun::JobContext& job, const std::string& cuit) {
  const std::string crt = issuer_file(job, cuit, ".crt");
  const std::string key = issuer_file(job, cuit, ".key");
  const std::string source = issuer_file(job, cuit, ".source");
  for (const auto& f : {std::string(kScratch), crt, key, source}) detail::remove_file(f);

  const std::string program = platform::settings::openssl_program();
  const bool has_password = !job.CCERTIFICADOPASSWORD.empty();
  const std::string pass_source = std::string("env:") + kPasswordVariable;
  // The scratch text holds the key: openssl hands it over through a pipe
  // instead of the scratch file, so it never lies on disk and goes with the
  // process whenever the run ends or is killed. The shown command line is
  // the one a user would type; the program gets each file name as one
  // argument, under its name on disk.
  std::string command = program + " pkcs12 -in " + job.CCERTIFICADO + " -out " + kScratch;
  std::vector<std::string> argv = {program, "pkcs12", "-in", platform::disk_path(job.CCERTIFICADO)};
  if (has_password) {
    command += " -password " + pass_source + " -passout " + pass_source;
    argv.insert(argv.end(), {"-password", pass_source, "-passout", pass_source});
  } else {
    command += std::string(" -nodes ") + " -password pass: -passout pass: ";
    argv.insert(argv.end(), {"-nodes", "-password", "pass:", "-passout", "pass:"});
  }
  if (job.LDEBUG) comun::WRITEFILE("comando2.bat", command);

  platform::process::Options opt;
  if (has_password) opt.extra_env = platform::process::EnvVar{kPasswordVariable, job.CCERTIFICADOPASSWORD};
  auto r = platform::process::run(argv, opt);
  if (r.exit_code != 0 && platform::upper(r.err).find("UNSUPPORTED") != std::string::npos) {
    // OpenSSL 3 reads PKCS#12 files made with the old RC2/3DES encryption only
    // with its legacy provider.
    argv.push_back("-legacy");
    r = platform::process::run(argv, opt);
  }
  const std::string& scratch = r.out;
  if (r.exit_code != 0) {
    std::string text = W("ERROR OPENSSL.EXE AL CREAR CRT Y KEY ") + "\r\n" + platform::str_columns(r.exit_code, 5) +
                       " " + detail::errortxt(r.exit_code);
    if (r.exit_code == -1) text += "\r\nPOSIBLE FALTA DE OPENSSL.EXE O NO ESTA EN EL PATH";
    if (r.exit_code == 1)
      text += "\r\n" + W("NO COINCIDE CONTRASEÑA DEL CERTIFICADO (PFX) CON CONTRASEÑA ESPECIFICADA EN LINEA "
                         "DE PARAMETROS DE LA INTERFACE");
    text += "\r\n" + platform::from_utf8(r.out) + "\r\n" + platform::from_utf8(r.err);
    platform::ui::warning(text, job.CVERSION);
    comun::WRITEFILE("comando2.bat", command);
    return false;
  }

  auto cert_block = pem_block(scratch, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----");
  // After a failure from here on the scratch text stays for whoever looks
  // into it, readable by the owner only (the key in it as in the .key file).
  auto keep_scratch = [&] { detail::write_private(kScratch, scratch); };
  if (!cert_block || !detail::write_private(crt, *cert_block + "\r\n")) {
    keep_scratch();
    platform::ui::warning("ERROR AL CREAR " + crt, job.CVERSION);
    return false;
  }
  std::optional<std::string> key_block;
  if (scratch.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
    key_block = pem_block(scratch, "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----");
  else
    key_block = pem_block(scratch, "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----");
  if (!key_block || !detail::write_private(key, *key_block + "\r\n")) {
    keep_scratch();
    platform::ui::warning("ERROR AL CREAR " + key, job.CVERSION);
    return false;
  }
  std::string subject;
  for (const auto& line : scratch_lines(scratch)) {
    if (line.compare(0, 8, "subject=") == 0) {
      subject = line;
      break;
    }
  }
  if (subject.empty()) {
    keep_scratch();
    platform::ui::warning("ERROR AL BUSCAR LINEA \"subject\" EN TEMPCRT.PEM", job.CVERSION);
    return false;
  }
  if (job.LDEBUG) comun::WRITEFILE(source, source_dn(slash_subject(subject, *cert_block)));
  return true;
}

}  // namespace taxaccess
