#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "access/access.h"
#include "access/internal.h"
#include "access/login.h"
#include "access/transport_hook.h"
#include "comun/writefile.h"
#include "platform/base64.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/xml.h"
#include "platform/zone.h"

namespace taxaccess {

using platform::W;

namespace detail {
void transport_failure_box(const comun::JobContext& job, const platform::http::Response& r, const char* server);
}

namespace {

constexpr const char* kRequestFile = "pedido_ticket.xml";
constexpr const char* kSignedFile = "firmado.tmp";
constexpr const char* kLoginNamespace = "http://wsaa.view.sua.dvadac.desein.afip.gov";

const std::string& value_of(const FlatReply& r, const std::string& name, bool& found) {
  static const std::string empty;
  for (const auto& f : r) {
    if (f.name == name) {
      found = true;
      return f.value;
    }
  }
  found = false;
  return empty;
}

std::string build_request(const comun::JobContext& job, const std::string& generation,
                          const std::string& expiration) {
  const auto& e = job.endpoints;
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + "<loginTicketRequest version=\"1.0\">\r\n" +
         "  <header>\r\n" + "    <destination>" + e.CDESTINATIONDN + "</destination>\r\n" + "    <uniqueId>" +
         e.CIDUNICO + "</uniqueId>\r\n" + "    <generationTime>" + generation + "</generationTime>\r\n" +
         "    <expirationTime>" + expiration + "</expirationTime>\r\n" + "  </header>\r\n" + "  <service>" +
         e.CSERVICIOWEB + "</service>\r\n" + "</loginTicketRequest>\r\n";
}

// The signed request, read back at once: it leaves the disk before it is sent.
bool sign_internal(comun::JobContext& job, const std::string& crt, const std::string& key,
                   std::string& der) {
  int rc = HB_CMS_SIGNFILE(kRequestFile, crt, key, kSignedFile, job.CCERTIFICADOPASSWORD);
  if (rc == 1) detail::read_file(kSignedFile, der);
  detail::remove_file(kSignedFile);  // whole or cut short, it goes at once
  if (rc == 1) return true;
  std::string msg;
  switch (rc) {
    case 2: msg = "SIGNFILE: Error al abrir crt " + crt; break;
    case 3: msg = "SIGNFILE: Error al abrir clave privada " + key; break;
    case 4: msg = "SIGNFILE: Error al crear clave privada " + key; break;
    case 5: msg = "SIGNFILE: Clave privada no se corresponde con el certificado"; break;
    case 6: msg = "SIGNFILE: Error al abrir archivo a firmar"; break;
    case 7: case 8: case 9: case 11: msg = "SIGNFILE: Error en archivo CMS " + platform::str_columns(rc, 3); break;
    case 10: msg = "SIGNFILE: Error creando archivo de salida"; break;
    default: msg = "SIGNFILE: Otros errores...:" + platform::str_columns(rc, 3); break;
  }
  platform::ui::warning(msg + "\r\n" + W("POR FAVOR BORRE MANUALMENTE LOS ARCHIVOS .CRT, .KEY y .TKT Y LUEGO "
                                         "REINTENTE LA OPERACIÓN"),
                        job.CVERSION);
  return false;
}

// OpenSSL 3 exits with 3 where older releases exited with 2 when the signer's
// key or certificate cannot be loaded (a wrong password above all).
int classic_smime_code(const platform::process::Result& r) {
  if (r.exit_code != 3) return r.exit_code;
  for (const char* s : {"Could not read signing key", "Unable to load signer", "Error getting password",
                        "could not read", "bad decrypt", "maybe wrong password"}) {
    if (platform::upper(r.err).find(platform::upper(s)) != std::string::npos) return 2;
  }
  return 3;
}

bool sign_external(comun::JobContext& job, const std::string& crt, const std::string& key,
                   std::string& der) {
  const std::string program = platform::settings::openssl_program();
  // OpenSSL 3 signs with SHA-256 unless told otherwise; the login service
  // expects the SHA-1 the internal route uses.
  std::string command = program + " smime -sign -md sha1 -in " + kRequestFile + " -out " + kSignedFile +
                        " -signer " + crt + " -inkey " + key + " -outform " + "DER" + " -nodetach";
  // The signed request (a credential while its times hold) comes back
  // through a pipe rather than the signed file: nothing of it lies on disk,
  // nor stays after a run killed while openssl signs. The shown command
  // line is the one a user would type.
  std::vector<std::string> argv = {program,
                                   "smime",
                                   "-sign",
                                   "-md",
                                   "sha1",
                                   "-in",
                                   kRequestFile,
                                   "-signer",
                                   platform::disk_path(crt),
                                   "-inkey",
                                   platform::disk_path(key),
                                   "-outform",
                                   "DER",
                                   "-nodetach"};
  platform::process::Options opt;
  if (!job.CCERTIFICADOPASSWORD.empty()) {
    const std::string pass_source = std::string("env:") + kPasswordVariable;
    command += " -passin " + pass_source;
    argv.insert(argv.end(), {"-passin", pass_source});
    opt.extra_env = platform::process::EnvVar{kPasswordVariable, job.CCERTIFICADOPASSWORD};
  }
  if (job.LDEBUG) comun::WRITEFILE("comando.bat", command);
  auto r = platform::process::run(argv, opt);
  if (r.exit_code == 0) {
    der = std::move(r.out);
    return true;
  }
  const int code = classic_smime_code(r);
  std::string text = "ERROR OPENSSL.EXE AL SOLICITAR TICKET DE ACCESO \r\n" + platform::str_columns(code, 5) + " " +
                     detail::errortxt(code);
  if (code == -1) text += "\r\nFALTA OPENSSL.EXE O NO ESTA EN EL PATH";
  if (code == 2) text += "\r\n" + W("ERROR DE CONTRASEÑA EN CERTIFICADO DIGITAL");
  text += "\r\n" + platform::from_utf8(r.out) + "\r\n" + platform::from_utf8(r.err);
  platform::ui::warning(text, job.CVERSION);
  return false;
}

std::string decode_entities(std::string s) {
  s = platform::replace_all(std::move(s), "&lt;", "<");
  s = platform::replace_all(std::move(s), "&gt;", ">");
  s = platform::replace_all(std::move(s), "&quot;", "\"");
  s = platform::replace_all(std::move(s), "&apos;", "'");
  return platform::replace_all(std::move(s), "&amp;", "&");
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return platform::lstat_file(path, st) && S_ISREG(st.st_mode);
}

std::optional<std::time_t> mtime(const std::string& path) {
  struct stat st{};
  if (!platform::stat_file(path, st)) return std::nullopt;
  return st.st_mtime;
}

// The stored ticket text, without the end byte. A login reply is stored
// only when it came within the reply limit, and its line breaks can at most
// double it: a longer file is no ticket of ours and reads as an empty text,
// a broken ticket, instead of being read first by every run.
std::string read_ticket(const std::string& file) {
  std::string text;
  struct stat st {};
  if (platform::stat_file(file, st) &&
      static_cast<std::uintmax_t>(st.st_size) > 2 * platform::http::kMaxReplyBytes + 1)
    return text;
  detail::read_file(file, text);
  auto eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  return text;
}


std::chrono::milliseconds& ticket_lock_wait() {
  static std::chrono::milliseconds wait = std::chrono::seconds(20);
  return wait;
}

// The getting of a ticket is serialized between processes by an advisory
// lock on a file beside the ticket file: two runs that start together must
// not both ask the login service, since the loser's "already has a valid
// ticket" refusal would replace the winner's fresh ticket. Without a lock
// file (a folder that takes no files) the run goes on unlocked; storing
// the ticket fails there anyway.
//
// Another run holds the lock while it logs in, a matter of seconds. One
// that holds it longer (stopped, or hung beyond its own time-outs) is
// treated like another process holding a table: after a bounded wait the
// user is asked whether to try again, and may give up.
class TicketLock {
 public:
  explicit TicketLock(const std::string& ticket_file) : ticket_file_(ticket_file) {
    const std::string path = ticket_file + ".lock";
    fd_ = platform::open_file(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  ~TicketLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TicketLock(const TicketLock&) = delete;
  TicketLock& operator=(const TicketLock&) = delete;

  // True once the lock is held (or there is no lock file); false when the
  // user gave up waiting for another run.
  bool lock() {
    if (fd_ < 0) return true;
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + ticket_lock_wait();
      for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no lock to be had: as without a lock file
        if (std::chrono::steady_clock::now() >= until) break;
        ::usleep(20000);
      }
      if (!platform::ui::yesno("Archivo " + ticket_file_ + " Bloqueado por otro usuario, Reintenta (S/N)?",
                               "Pregunta"))
        return false;
    }
  }
  void unlock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  std::string ticket_file_;
  int fd_ = -1;
};

// Whether a stored ticket text holds a token, a sign and an expiration that
// has not passed.
bool holds_valid_ticket(const comun::JobContext& job, const std::string& text) {
  FlatReply ta = LEERXML(job, text, "TA");
  auto exp = parse_expiration(first_value(ta, "EXPIRATIONTIME"), expiration_offset(text));
  return has_name(ta, "TOKEN") && has_name(ta, "SIGN") && exp && *exp > platform::now();
}

std::string stored_fault_hint(const std::string& f) {
  if (f.find("GENERATION TIME POSEE FORMATO O DATO") != std::string::npos)
    return "LA HORA Y/O FECHA Y/O ZONA HORARIA DEL EQUIPO ESTA(N) DESAJUSTADOS RESPECTO DE LA FECHA/HORA/ZONA "
           "HORARIA REAL\r\nSE SUGIERE SINCRONIZAR EL RELOJ DE WINDOWS CON EL SERVIDOR DE HORA DE LA AFIP: " +
           platform::settings::time_server();
  if (f.find("EL CEE YA POSEE UN TA") != std::string::npos)
    return "SOLO DEJE TRASCURRIR ALREDEDOR DE 15 MINUTOS E INTENTE NUEVAMENTE";
  return "";
}

std::string reply_fault_hint(const std::string& v) {
  if (v.find("CERTIFICADO EXPIRADO") != std::string::npos)
    return "EL CERTIFICADO DIGITAL (PFX) DE LA AFIP HA EXPIRADO\r\n"
           "PARA PODER CONTINUAR OPERANDO SE DEBE RENOVAR EL CERTIFICADO";
  if (v.find("COMPUTADOR NO AUTORIZADO A ACCEDER") != std::string::npos)
    return "FALTA RELACIONAR EL ALIAS DEL CERTIFICADO DIGITAL CON EL SERVICIO WEB A CONSUMIR\r\n"
           "CONTACTE A SU SOPORTE TECNICO";
  if (v.find("NO SE PUEDE CREAR UN CANAL SEGURO") != std::string::npos)
    return "EL SISTEMA OPERATIVO WINDOWS INSTALADO EN EL EQUIPO NO ES ADECUADO PARA LAS COMUNICACIONES SEGURAS "
           "CON LA AFIP\r\nCONTACTE A SU SOPORTE TECNICO";
  if (v.find("NO SE PUEDE RESOLVER EL NOMBRE REMOTO") != std::string::npos ||
      v.find("SE HA TERMINADO LA CONEXION") != std::string::npos)
    return "PROBLEMAS DE COMUNICACION CON LA AFIP\r\nREINTENTE MAS TARDE O CONTACTE A SU SOPORTE TECNICO";
  return "";
}

// Room a stored login reply needs: a ticket is some 3 KB.
constexpr std::uintmax_t kTicketRoom = 16384;

// The folders of the user's own where a ticket is kept that the output
// folder could not take: the session's runtime folder when there is one,
// else memory-backed /dev/shm and then /tmp, so that the disk that filled
// up is not the one asked again. `make`: created when missing.
std::vector<std::string> keep_folders(bool make) {
  std::vector<std::string> bases;
  const std::string runtime = platform::settings::runtime_dir();
  if (!runtime.empty()) bases = {runtime};
  else bases = {"/dev/shm", "/tmp"};
  std::vector<std::string> out;
  for (const auto& base : bases) {
    std::string dir = base;
    if (dir.back() != '/') dir += '/';
    dir += "zorvtak-" + std::to_string(::geteuid());
    if (make) {
      dir = platform::instance::per_user_folder(base);
    } else {
      struct stat st {};
      if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
          (st.st_mode & 077) != 0)
        dir.clear();
    }
    if (!dir.empty()) out.push_back(dir);
  }
  return out;
}

// Where a ticket for `ticket_file` is kept, by its name alone: a run to any
// output folder would be refused a new one while it lasts. "" when none is.
std::string kept_ticket(const std::string& ticket_file) {
  const std::string name =
      platform::disk_path(ticket_file).substr(platform::disk_path(ticket_file).rfind('/') + 1);
  for (const auto& dir : keep_folders(false)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

// Keeps a login reply that holds a ticket; the place it went, "" when none took it.
std::string keep_ticket(const std::string& ticket_file, const std::string& content) {
  const std::string disk = platform::disk_path(ticket_file);
  const std::string name = disk.substr(disk.rfind('/') + 1);
  for (const auto& dir : keep_folders(true)) {
    const std::string path = dir + "/" + name;
    if (detail::write_private(path, content)) return path;
  }
  return "";
}

// A ticket that lasts ten minutes more, or less, is renewed: a call made
// with it must not meet its end.
bool expires_soon(std::chrono::system_clock::time_point until, std::chrono::system_clock::time_point now) {
  return until - now <= std::chrono::minutes(10);
}

// The expiration of a stored ticket text that holds a token and a sign and
// no fault (read only: no dump, no box); nothing otherwise.
std::optional<std::chrono::system_clock::time_point> ticket_expiry(const std::string& text) {
  if (text.size() < 1200) return std::nullopt;
  bool fault = false, token = false, sign = false;
  std::optional<std::string> expiry;
  std::optional<int> offset;
  for (const auto& e : platform::xml::walk(platform::to_utf8(text))) {
    const std::string name = platform::upper(platform::trim(platform::from_utf8(e.name)));
    fault = fault || name == "FAULTSTRING";
    token = token || name == "TOKEN";
    sign = sign || name == "SIGN";
    if (name == "EXPIRATIONTIME" && !expiry) {
      const std::string value = platform::trim(platform::from_utf8(e.text));
      expiry = date_rule(value);
      offset = platform::trailing_offset(value);
    }
  }
  if (fault || !token || !sign || !expiry) return std::nullopt;
  return parse_expiration(*expiry, offset);
}

// Where this run reads the ticket of `ticket_file` from. A ticket kept by a
// run whose output folder could not take it is put into place and no
// longer kept; while the folder still refuses it, it is read where it is
// kept. One that has expired, or that the ticket file outlasts, goes.
std::string ticket_source(const std::string& ticket_file) {
  const std::string kept = kept_ticket(ticket_file);
  if (kept.empty()) return ticket_file;
  const std::string text = read_ticket(kept);
  const auto kept_until = ticket_expiry(text);
  const auto here_until =
      platform::path_exists(ticket_file) ? ticket_expiry(read_ticket(ticket_file)) : std::nullopt;
  if (!kept_until || *kept_until <= platform::now() || (here_until && *here_until >= *kept_until) ||
      detail::write_private(ticket_file, text + '\x1A')) {
    detail::remove_file(kept);
    return ticket_file;
  }
  return kept;
}

}  // namespace

void set_ticket_lock_wait_for_tests(std::chrono::milliseconds wait) { ticket_lock_wait() = wait; }

std::string TIME2TXT(std::chrono::system_clock::time_point when, int hours) {
  // The machine's own time with its UTC offset: the same instant on a
  // machine in any zone, as the service's schema (xsd:dateTime) reads it.
  const platform::LocalTime t = platform::local_time(when + std::chrono::hours(hours));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf + platform::offset_text(t.utc_offset_s);
}

std::optional<int> expiration_offset(const std::string& ticket_text) {
  for (const auto& e : platform::xml::walk(platform::to_utf8(ticket_text)))
    if (platform::upper(platform::trim(e.name)) == "EXPIRATIONTIME")
      return platform::trailing_offset(platform::trim(e.text));
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> parse_expiration(const std::string& value,
                                                                       std::optional<int> utc_offset) {
  // "YYYY-MM-DD hh:mm:ss" then ".fff", or a zone cut after its hours ("-03:").
  int y, mo, d, h, mi, s;
  if (value.size() < 19 || std::sscanf(value.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return std::nullopt;
  std::string rest = value.substr(19);
  int millis = 0;
  if (!rest.empty() && rest[0] == '.') {
    millis = static_cast<int>(platform::val(rest.substr(1, 3)));
  } else if (!utc_offset && rest.size() >= 3 && (rest[0] == '-' || rest[0] == '+') &&
             std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]))) {
    utc_offset = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 3600;
    if (rest[0] == '-') *utc_offset = -*utc_offset;
  }
  // A time without an offset is the authority's own, Argentine time.
  const platform::LocalTime civil{y, mo, d, h, mi, s, millis};
  const auto t = utc_offset ? platform::offset_instant(civil, *utc_offset) : platform::authority_instant(civil);
  // A ticket lives for hours: a stored time before 1970 or after 2200 is no
  // real expiration. Such a ticket cannot be read, so it is renewed.
  constexpr auto kLatest = std::chrono::seconds(7258118400);  // 2200-01-01 00:00:00 UTC
  if (!t || t->time_since_epoch() < std::chrono::seconds(0) || t->time_since_epoch() > kLatest)
    return std::nullopt;
  return t;
}

bool needs_renewal(const std::string& expiration_value, std::chrono::system_clock::time_point now,
                   std::optional<int> utc_offset) {
  auto exp = parse_expiration(expiration_value, utc_offset);
  return !exp || expires_soon(*exp, now);
}

std::string LLAMARALWSAA(comun::JobContext& job, const std::string& base64_cms) {
  const std::string envelope =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n" +
      "<soap:Body>\r\n" + "    <loginCms xmlns=\"" + kLoginNamespace + "\">\r\n" + "    <in0>" + base64_cms +
      "</in0>\r\n" + "    </loginCms>\r\n" + "</soap:Body>\r\n" + "</soap:Envelope>\r\n";
  // The header name carries its own colon, as the login call always sent it.
  const std::vector<platform::http::Header> headers = {{"SOAPAction:", "None"},
                                                       {"Content-Type", "text/xml;charset=UTF-8"}};
  auto r = post(platform::authority_rewrite(job.endpoints.CWSAAURL), headers,
                                platform::to_utf8(envelope));
  if (r.outcome == platform::http::Response::Outcome::NoHandle) {
    platform::ui::msg("NO se Pudo Crear el Objeto MSXML2.XMLHTTP;se cancela el programa");
    return "ERROR";
  }
  if (!r.ok()) {
    detail::transport_failure_box(job, r, "AUTENTICACION");
    return "ERROR";
  }
  if (r.body.empty()) {
    platform::ui::msg("ERROR\r\nrespuesta VACIA");
    return "ERROR";
  }
  return detail::break_tags(decode_entities(platform::from_utf8(r.body)));
}

int PEDIRTICKET(comun::JobContext& job, const std::string& ticket_file, const std::string& cuit) {
  // A ticket the service issues cannot be had again while it lasts (hours):
  // one that could not be stored would shut every later run out. So the
  // ticket file must be storable before anything is asked, as the result
  // file must be before a CAE is.
  const std::string why =
      comun::cannot_keep({{ticket_file, kTicketRoom, comun::Keep::How::Replace}});
  if (!why.empty()) {
    platform::ui::warning(why + "\r\nNO SE SOLICITA EL TICKET DE ACCESO: NO PODRIA GUARDARSE",
                          job.CVERSION);
    return 1;
  }
  const std::string crt = issuer_file(job, cuit, ".crt");
  const std::string key = issuer_file(job, cuit, ".key");
  const auto started = platform::now();
  const std::string generation = TIME2TXT(started, -1);
  const std::string expiration = TIME2TXT(started, 1);

  // The PEM files are the program's own: a missing one, or anything else
  // than a file (a link put there), is made anew rather than read.
  if (!regular_file(crt) || !regular_file(key)) {
    if (!CREARFILESCERT(job, cuit)) return 1;
  }
  auto p12_time = mtime(job.CCERTIFICADO);
  auto crt_time = mtime(crt);
  if (p12_time && crt_time && *p12_time > *crt_time) {
    if (!CREARFILESCERT(job, cuit)) return 1;
  }

  if (!detail::write_private(kRequestFile, build_request(job, generation, expiration))) {
    platform::ui::warning("NO SE PUDO CREAR PEDIDO_TICKET.XML", job.CVERSION);
    return 1;
  }
  // The signed request is a credential (it can be sent again while its
  // times hold): it is kept in memory only, and a signed file an earlier
  // run left behind goes too.
  detail::remove_file(kSignedFile);
  const std::string route = platform::upper(platform::env_get("SOLICITARTKT").value_or(""));
  std::string der;
  const bool signed_ok =
      route == "OPENSSL" ? sign_external(job, crt, key, der) : sign_internal(job, crt, key, der);
  if (!signed_ok) return 1;
  const std::string reply = LLAMARALWSAA(job, platform::base64_encode(der));
  if (reply == "ERROR") return 1;

  // A reply without a ticket (a refusal such as "already has a valid
  // ticket") never replaces a stored ticket that still works: another run
  // may have stored it a moment ago.
  bool stored = false;
  FlatReply fresh = LEERXML(job, reply, "TA");
  const bool fresh_has_ticket = has_name(fresh, "TOKEN") && has_name(fresh, "SIGN");
  const std::string kept = kept_ticket(ticket_file);
  if (!fresh_has_ticket &&
      ((platform::path_exists(ticket_file) && holds_valid_ticket(job, read_ticket(ticket_file))) ||
       (!kept.empty() && holds_valid_ticket(job, read_ticket(kept))))) {
    stored = true;
  } else {
    // Written under a new name beside the file and renamed, so a failed
    // write never leaves a half ticket behind.
    stored = detail::write_private(ticket_file, reply + '\x1A');
    // The disk filled up since the check: the ticket is kept where the next
    // reading looks (this run's too), since the service gives no other
    // while it lasts.
    if (!stored && fresh_has_ticket) {
      const std::string place = keep_ticket(ticket_file, reply + '\x1A');
      if (!place.empty()) {
        stored = true;
        std::fprintf(stderr,
                     "zorvtak: %s no admite el ticket de acceso; queda en %s hasta que lo admita\n",
                     platform::to_utf8(ticket_file).c_str(), place.c_str());
      }
    }
  }
  if (!stored) {
    platform::ui::warning("NO SE PUDO CREAR " + ticket_file, job.CVERSION);
    return 1;
  }
  if (!job.LDEBUG) detail::remove_file(kRequestFile);
  return 0;
}

namespace detail {
bool stored_ticket_serves(const std::string& ticket_file) {
  if (!platform::path_exists(ticket_file)) {
    const std::string kept = kept_ticket(ticket_file);
    return !kept.empty() && stored_ticket_serves(kept);
  }
  const auto until = ticket_expiry(read_ticket(ticket_file));
  return until && !expires_soon(*until, platform::now());
}
}  // namespace detail

bool LEERULTIMOTKT(comun::JobContext& job, const std::string& ticket_file, const std::string& cuit,
                   comun::AccessCredentials& cred) {
  // Held from the first look at the stored ticket until a new one is stored;
  // let go only while a question waits for the user.
  TicketLock lock(ticket_file);
  if (!lock.lock()) return false;
  std::string source = ticket_source(ticket_file);
  if (!platform::path_exists(source)) {
    if (PEDIRTICKET(job, ticket_file, cuit) == 1) return false;
    source = ticket_source(ticket_file);
  }
  bool renewed = false;
  std::string text;
  auto ask_retry = [&](const std::string& question) -> int {  // 1 read again, 0 give up
    lock.unlock();
    const bool yes = platform::ui::yesno(question, job.CVERSION);
    if (!yes || !lock.lock()) return 0;
    // Another run may have stored a ticket while the question waited: it is
    // judged, not deleted.
    if (read_ticket(source) != text) return 1;
    detail::remove_file(source);
    if (PEDIRTICKET(job, ticket_file, cuit) == 1) return 0;
    source = ticket_source(ticket_file);
    return 1;
  };
  const std::string retry = "\r\n\r\n" + W("¿Desea Reintentar?");

  for (;;) {
    text = read_ticket(source);
    const FlatReply ta = LEERXML(job, text, "TA");
    bool has_fault = false;
    const std::string fault = value_of(ta, "FAULTSTRING", has_fault);

    if (text.size() < 1200) {
      const std::string f = platform::upper(fault);
      std::string h = stored_fault_hint(f);
      if (ask_retry("TICKET DE ACCESO INCORRECTO\r\n" + h + "\r\n" + f + "\r\n\r\n" + text + retry) == 0)
        return false;
      continue;
    }
    if (has_fault) {
      std::string h = reply_fault_hint(platform::upper(fault));
      if (ask_retry("PROBLEMAS AL OBTENER TICKET DE ACCESO\r\n" + h + "\r\n" + fault + retry) == 0) return false;
      continue;
    }
    bool has_token = false, has_sign = false;
    const std::string token = value_of(ta, "TOKEN", has_token);
    const std::string sign = value_of(ta, "SIGN", has_sign);
    if (has_token) cred.CTOKEN = token;
    if (has_sign) cred.CSIGN = sign;
    if (!has_token || !has_sign) {
      const char* which = !has_sign ? "NO HAY SIGN..." : "NO HAY TOKEN...";
      if (ask_retry(std::string("PROBLEMAS AL OBTENER TICKET DE ACCESO\r\n") + which + retry) == 0) return false;
      continue;
    }
    bool has_expiry = false;
    const std::string expiry = value_of(ta, "EXPIRATIONTIME", has_expiry);
    if (!has_expiry) {
      platform::ui::warning("PROBLEMAS AL OBTENER TICKET DE ACCESO...", job.CVERSION);
      return false;
    }
    const auto now = platform::now();
    // The stored expiration is judged at the UTC offset the ticket carries
    // (the flattened value has lost it), so a ticket stored on a machine in
    // one zone is judged alike on a machine in any other.
    const auto offset = expiration_offset(text);
    if (needs_renewal(expiry, now, offset)) {
      if (renewed) {
        // One automatic renewal per call. The login service may keep a stored
        // ticket in force (it refuses a new one while one is valid, or hands
        // out short ones): use it while it lasts.
        auto exp = parse_expiration(expiry, offset);
        if (exp && *exp > now) return true;
        platform::ui::warning("PROBLEMAS AL OBTENER TICKET DE ACCESO...", job.CVERSION);
        return false;
      }
      if (job.LDEBUG) platform::ui::msg("TICKET DE ACCESO VENCIDO...\r\nSE PIDE UN NUEVO TICKET");
      cred.CTOKEN.clear();
      cred.CSIGN.clear();
      renewed = true;
      if (PEDIRTICKET(job, ticket_file, cuit) == 1) return false;
      source = ticket_source(ticket_file);
      continue;
    }
    return true;
  }
}

bool usable_credentials(const comun::JobContext& job, bool got_ticket,
                        const comun::AccessCredentials& cred) {
  if (!got_ticket) {
    platform::ui::warning("PROBLEMAS CON EL TICKET DE ACCESO...\r\nNO SE PUEDE CONTINUAR...",
                          job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "PROBLEMAS CON EL TICKET DE ACCESO");
    return false;
  }
  if (cred.CTOKEN.empty() || cred.CSIGN.empty()) {
    platform::ui::warning("ERROR EN TOKEN O SIGN", job.CVERSION);
    return false;
  }
  return true;
}

}  // namespace taxaccess
