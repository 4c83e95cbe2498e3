#include "access/certinfo.h"

#include <cstdio>

#include "access/internal.h"
#include "access/login.h"
#include "comun/borra.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace taxaccess {

namespace {

constexpr const char* kPem = "tempcrt.pem";
constexpr const char* kDump = "vtocertif.txt";

// The part of `s` from `pos` with at most `n` characters; empty past its end.
std::string part(const std::string& s, std::size_t pos, std::size_t n) {
  return pos >= s.size() ? std::string() : s.substr(pos, n);
}

// openssl prints dates as "MMM DD hh:mm:ss YYYY", the day right-aligned in
// two columns: 12 places after the label begins (label and one blank).
std::string dump_date(const std::string& dump, const std::string& label) {
  auto p = dump.find(label);
  if (p == std::string::npos) return "";
  std::string raw = part(dump, p + 12, 20);
  // The last two characters: a label at the dump's end leaves only the "0".
  std::string day = "0" + platform::trim(part(raw, 4, 2));
  if (day.size() > 2) day = day.substr(day.size() - 2);
  return day + "/" + part(raw, 0, 3) + "/" + part(raw, 16, 4);
}

// Scratch files of an earlier run go when the report ends, on every path
// out of it. The ordinary end deletes them through BORRA first, with its
// messages; this is the net under every other path.
class ScratchFiles {
 public:
  explicit ScratchFiles(bool keep) : keep_(keep) {}
  ~ScratchFiles() {
    if (keep_) return;
    platform::remove_file(kPem);
    platform::remove_file(kDump);
  }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

 private:
  bool keep_;
};

}  // namespace

std::vector<std::string> CertificateInfo::elements() const {
  return {issued,      expires,      cuit,      common_name,       environment,
          issued_line, expires_line, cuit_line, organization_line, environment_line};
}

CertificateInfo parse_certificate_dump(const std::string& raw) {
  CertificateInfo info;
  const std::string dump = platform::upper(raw);
  if (dump.empty()) return info;

  info.issued = dump_date(dump, "NOT BEFORE:");
  info.expires = dump_date(dump, "NOT AFTER :");
  // The holder's CUIT stands in the subject; the issuer's name, printed
  // before it, may carry the authority's own number.
  auto subject_at = dump.find("SUBJECT:");
  auto c = subject_at == std::string::npos ? std::string::npos : dump.find("CUIT", subject_at);
  if (c == std::string::npos) c = dump.find("CUIT");
  if (c != std::string::npos) info.cuit = part(dump, c + 5, 11);
  const std::string subject = "SUBJECT: CN=";
  auto s = dump.find(subject);
  if (s != std::string::npos) {
    auto from = s + subject.size();
    auto to = dump.find_first_of("/\r\n", from);
    info.common_name = dump.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  info.environment = dump.find("COMPUTADORES TEST") != std::string::npos ? "TESTING/HOMOLOGACION (PRUEBA)"
                                                                          : "PRODUCCION";

  auto labelled = [](const std::string& label, const std::string& value) {
    return value.empty() ? std::string() : label + value;
  };
  info.issued_line = labelled("EMISION CERTIFICADO: ", info.issued);
  info.expires_line = labelled("VENCIMIENTO CERTIFICADO: ", info.expires);
  info.cuit_line = labelled("CUIT: ", info.cuit);
  info.organization_line = labelled("ORGANIZACION: ", info.common_name);
  info.environment_line = labelled("ENTORNO DE USO: ", info.environment);
  return info;
}

CertificateInfo VERDATOSCERTI(const comun::JobContext& job, const std::string& pkcs12_file,
                              const std::string& password, bool keep_scratch) {
  const std::string program = platform::settings::openssl_program();
  ScratchFiles scratch(keep_scratch);
  // The PEM text can hold the private key: it goes from one openssl to the
  // other through pipes and never lies on disk, so nothing of it outlives
  // the run, even a killed one. Debug mode keeps both texts as files of the
  // owner's alone once the report is made.
  std::vector<std::string> argv = {program, "pkcs12", "-in", platform::disk_path(pkcs12_file)};
  platform::process::Options convert;
  if (!password.empty()) {
    const std::string source = std::string("env:") + kPasswordVariable;
    argv.insert(argv.end(), {"-password", source, "-passout", source});
    convert.extra_env = platform::process::EnvVar{kPasswordVariable, password};
  } else {
    argv.insert(argv.end(), {"-password", "pass:", "-passout", "pass:"});
  }
  auto pem = platform::process::run(argv, convert);
  if (pem.exit_code != 0 && platform::upper(pem.err).find("UNSUPPORTED") != std::string::npos) {
    // OpenSSL 3 reads PKCS#12 files with the old RC2/3DES encryption only
    // through its legacy provider.
    argv.push_back("-legacy");
    pem = platform::process::run(argv, convert);
  }

  // "compat" is the classic subject form ("CN=name/serialNumber=CUIT n")
  // that the common-name rule reads; newer openssl defaults to another one.
  platform::process::Options print;
  print.input = pem.out;
  const std::string dump =
      platform::process::run({program, "x509", "-text", "-nameopt", "compat"}, print).out;
  if (keep_scratch) {
    detail::write_private(kPem, pem.out);
    detail::write_private(kDump, dump);
  }
  CertificateInfo info = parse_certificate_dump(dump);

  if (!keep_scratch) {
    for (const char* f : {kPem, kDump})
      if (platform::path_exists(f)) comun::BORRA(f, job);
  }
  return info;
}

}  // namespace taxaccess
