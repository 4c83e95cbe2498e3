#include "driver/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "access/access.h"
#include "comun/borra.h"
#include "comun/lib_apli.h"
#include "comun/writefile.h"
#include "dbf/dbf.h"
#include "driver/displays.h"
#include "driver/job_start.h"
#include "driver/operations.h"
#include "driver/pidocae.h"
#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/instance.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace driver {

using platform::trim;
using platform::upper;

namespace {

std::string env_or_empty(const char* name) { return platform::env_get(name).value_or(""); }

struct Quantized {
  int major, minor, build, platform_id;
  std::string service_pack;
};

Quantized quantized_version() {
  const auto v = platform::windows_version();
  static const std::pair<int, int> known[] = {{10, 0}, {6, 3}, {6, 2}, {6, 1}, {6, 0}, {5, 2}, {5, 1}, {5, 0}};
  Quantized q{4, 0, 0, v.platform_id == 2 ? 2 : 1, ""};
  for (auto [ma, mi] : known) {
    if (v.major > ma || (v.major == ma && v.minor >= mi)) {
      q.major = ma;
      q.minor = mi;
      break;
    }
  }
  for (int sp = 5; sp >= 1; --sp) {
    if (v.service_pack == "SP" + std::to_string(sp) ||
        v.service_pack == "Service Pack " + std::to_string(sp)) {
      q.service_pack = "SP" + std::to_string(sp);
      break;
    }
  }
  return q;
}

// A hidden test hook that forces a run-time error (see the README).
void forced_error(const char* when) {
  if (platform::settings::test_force_error() != when) return;
  errorlog::RunTimeError e;
  e.gencode = errorlog::EG_BOUND;
  e.subsystem = "BASE";
  e.subcode = 1132;
  e.description = "Error de rango";
  e.operation = "acceso al array";
  errorlog::raise(e);
}

bool is_file(const std::string& name) {
  struct stat sb;
  return !name.empty() && platform::stat_file(name, sb) && !S_ISDIR(sb.st_mode);
}

// The folders this run makes scratch in (the current one, the input and
// output folders), noted so that the next run cleans them if this one is
// killed. The first run since the lock file was made (a machine's start)
// cleans them at once, for leftovers of runs before the note existed.
void note_folders(const comun::JobContext& ctx) {
  std::string here(4096, '\0');
  if (!::getcwd(here.data(), here.size())) return;
  here.resize(std::strlen(here.c_str()));
  std::vector<std::string> folders;
  for (std::string f : {std::string("."), ctx.CPATHIN, ctx.CPATHOUT}) {
    f = platform::disk_path(f.empty() ? "." : f);
    if (f.front() != '/') f = here + "/" + f;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  }
  platform::instance::note_folders(folders);
  if (platform::instance::lock_file_new())
    for (const auto& f : folders) taxaccess::remove_leftovers(f);
}

}  // namespace

std::string windows_version_lines() {
  const auto q = quantized_version();
  return "MAYOR: " + std::to_string(q.major) + "\r\nMENOR: " + std::to_string(q.minor) +
         "\r\nBUILD: " + std::to_string(q.build) + "\r\nPLATAFORMA: " +
         std::to_string(q.platform_id) + "\r\nSERVICE PACK: " + q.service_pack;
}

bool WRITEFILE1(const std::string& file, const std::string& line) { return comun::WRITEFILE(file, line); }

int MAIN(const std::vector<std::string>& words) {
  errorlog::Frame frame("MAIN");

  // 1. One run at a time per executable file.
  if (!platform::instance::acquire()) {
    platform::ui::stop("Program is already running!", "");
    return 1;
  }
  // The last run of this executable did not see its end (killed): what it
  // was making in its folders goes.
  for (const auto& folder : platform::instance::unfinished_folders())
    taxaccess::remove_leftovers(folder);
  forced_error("early");

  // 2. Spanish texts, day/month/year dates with four-digit years.
  errorlog::set_language_spanish(true);
  errorlog::_TARU_SETERRORMSGS("Error", "Advertencia");
  comun::SET_EPOCH(1960);
  comun::SET_DATE(2);
  comun::SETCENT(true);
  dbf::set_deleted_hidden(true);

  // 3.
  comun::JobContext ctx;
  ctx.CVERSION = comun::kVersion;
  errorlog::set_version_text(ctx.CVERSION);
  forced_error("1");

  // 4. and 5.
  ctx.LDEBUG = upper(env_or_empty("DEBUG")) == "SI";
  if (ctx.LDEBUG) platform::ui::msg("MODO DEBUG", "");
  ctx.CPTOVTADEFAULT = env_or_empty("zorvptovtafl");
  const std::string log_switch = upper(env_or_empty("zorvguardalog"));

  // 6. and 7.
  const std::string version_lines = windows_version_lines();
  if (ctx.LDEBUG) platform::ui::msg(version_lines, ctx.CVERSION);
  if (!platform::starts_with(upper(env_or_empty("NOVERSIONCHECK")), "SI") && quantized_version().major < 6) {
    platform::ui::warning("VERSION DE SISTEMA OPERATIVO NO SOPORTADA\r\nVERSION DETECTADA:\r\n" + version_lines,
                          ctx.CVERSION);
    return 0;
  }

  // 8. to 11.
  const std::string joined = joined_command_line(words);
  RawParams raw = split_params(joined);
  std::array<std::string, kParams> params;
  if (joined.empty()) {
    params[0] = "/V";
  } else {
    if ((!raw[1] || raw[1]->empty()) && !platform::is_part_of(raw[0].value_or(""), "/I|/?|/H|AYUDA")) {
      platform::ui::stop(platform::W("ERROR EN LECTURA DE PARAMETROS...\r\n"
                                     "Revise la forma de pasarle parámetros a la interface\r\n"
                                     "acorde al lenguaje de programación en uso"),
                         ctx.CVERSION);
    }
    params = apply_defaults(raw);
    if (ctx.LDEBUG && !platform::ui::yesno(debug_list(params), platform::W("DEBUG... ¿CONTINUA?")))
      return 0;
  }

  // 12.
  const std::string sw = upper(trim(params[0]));
  if (platform::is_part_of(sw, "/H|/?|AYUDA")) {
    show_help(ctx.CVERSION);
    return 0;
  }
  if (platform::is_part_of(sw, "/V|/VERSION")) {
    show_version(ctx.CVERSION);
    return 0;
  }

  // 13. to 15.
  fill_context(ctx, params, log_switch);
  note_folders(ctx);

  start_first_connection(ctx);
  prepare_and_dispatch(ctx);
  return 0;
}

void write_ini_template(const std::string& file) {
  struct stat sb;
  if (platform::stat_file(file, sb)) return;
  int fd = platform::open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return;
    // A create that finds no file names a missing folder: "path not found".
    const int code = errno == ENOENT ? 3 : errorlog::win_error_from_errno(errno);
    platform::ui::stop("NO SE PUEDE CREAR EL ARCHIVO " + file + "\r\nERROR " + std::to_string(code), "");
    return;
  }
  ::close(fd);
  static const char* const conexion[] = {"Ip", "Puerto", "Usuario", "Password"};
  static const char* const proxy[] = {"Dominio", "Host", "Puerto", "Usuario", "Password"};
  // The INI layer takes the name as the disk holds it.
  const std::string on_disk = platform::disk_path(file);
  for (const char* k : conexion) platform::ini::write(on_disk, "CONEXION", k, "");
  for (const char* k : proxy) platform::ini::write(on_disk, "PROXY", k, "");
}

bool prepare_and_dispatch(comun::JobContext& ctx) {
  // 1. The previous run's files; the first that resists ends the run.
  const std::string* previous[] = {&ctx.CFILESALIDA,     &ctx.CFILEERROR,       &ctx.CFILERECH,
                                   &ctx.CFILEXMLENVIADO, &ctx.CFILEXMLRECIBIDO, &ctx.CFILEXMLREQUEST,
                                   &ctx.CFILEXMLREQUESTFIRMADO, &ctx.CFILEXMLRESPONSE};
  for (const std::string* f : previous)
    if (!comun::BORRA(*f, ctx)) return false;

  // 2.
  write_ini_template(ctx.CFILEINI);

  // 3. Every operation needs the certificate file.
  if (!is_file(ctx.CCERTIFICADO)) {
    platform::ui::warning("FALTA ARCHIVO CERTIFICADO .PFX\r\n" + ctx.CCERTIFICADO, ctx.CVERSION);
    comun::WRITEFILE(ctx.CFILEERROR, "FALTA ARCHIVO CERTIFICADO " + ctx.CCERTIFICADO);
    return false;
  }

  // 4.
  dispatch(ctx);
  return true;
}

namespace {

// An operation of the job line, and the service it calls first.
struct Operation {
  const char* name;
  bool applies;
  void (*run)(comun::JobContext&);
  std::optional<taxaccess::Service> calls;
};

// In the order the dispatch tries them; none applies to the invoice branch.
std::array<Operation, 10> operations(const comun::JobContext& ctx) {
  const std::string sw = upper(trim(ctx.param(1)));
  const auto invoice = taxaccess::Service::Invoice;
  return {{
      {"$", ctx.LCONSULTADOLAR, op_dollar_quotes, std::nullopt},
      {"T", ctx.LTESTSERVERS || platform::is_part_of(sw, "/I"), op_server_check, invoice},
      {"X", ctx.LTESTURL || platform::is_part_of(sw, "/U"), op_connectivity_check, std::nullopt},
      {"LI", ctx.LGENERARIVADIGITAL, op_vat_book, std::nullopt},
      {"V", ctx.LVERDATOSCERTI, op_certificate_report, std::nullopt},
      {"C", ctx.LCONSULTACOMP, op_voucher_query, invoice},
      {"L", ctx.LTRAERULTIMONRO, op_last_number, invoice},
      {"E", ctx.LCONSULTACOTIZ, op_currency_quote, invoice},
      {"I", ctx.LTRAERDATOSCUIT, op_taxpayer_lookup, taxaccess::Service::Registry},
      {"R", ctx.LRECUPEROTABLAS, op_max_records, invoice},
  }};
}

}  // namespace

void start_first_connection(const comun::JobContext& ctx) {
  std::optional<taxaccess::Service> calls = taxaccess::Service::Invoice;  // the invoice branch
  for (const auto& op : operations(ctx)) {
    if (op.applies) {
      calls = op.calls;
      break;
    }
  }
  if (calls) taxaccess::start_connection(ctx, *calls, ctx.CCUITPROPIO);
}

std::string dispatch(comun::JobContext& ctx) {
  for (const auto& op : operations(ctx)) {
    if (op.applies) {
      op.run(ctx);
      return op.name;
    }
  }
  invoice_branch(ctx);
  return "FACTURA";
}

}  // namespace driver
