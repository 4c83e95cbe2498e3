/*
 * Builds what the user is shown about the authority's services: a connectivity check, and the
 * active and inactive status boxes. The check fetches the login and invoice service descriptions
 * and shows one box. Each description counts as up only when its reply contains an expected
 * marker. Both box texts end with the same program-settings block from program_lines. The two BOX
 * functions only display these texts, and the inactive one also appends a line to the job's error
 * file.
 */
#include "access/status.h"

#include "comun/writefile.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace taxaccess {

namespace {

// The reply text of a description, empty when the request failed.
std::string fetch(const std::string& url) {
  auto r = platform::http::get(platform::authority_rewrite(url));
  // A failed request yields an empty text. No marker is found in it, so that service is reported
  // off line.
  return r.ok() ? platform::from_utf8(r.body) : std::string();
}

// Lines 8 to 14 of the active box, shared with the inactive one.
std::string program_lines(const comun::JobContext& job) {
  return "UTILITARIO" + std::string(11, ' ') + "\r\n" +
         "   VERSION EXE        : " + job.CVERSION + "\r\n" +
         "   COMPILACION        : 20240405 00:20:00\r\n" +
         "   ALMACENA TICKET    : " + (job.LGUARDOTICKET ? "SI" : "NO") + "\r\n" +
         "   PUNTO VTA. DEFAULT : " + job.CPTOVTADEFAULT + "\r\n" +
         "\r\n" +
         "   CUIT EMISOR            : " + job.CCUITPROPIO;
}

}  // namespace

void VERIFICARCONEXAFIP(const comun::JobContext& job, const std::string& invoice_description_url) {
  const std::string a = fetch(kLoginDescriptionUrl);
  const std::string b = fetch(invoice_description_url.empty() ? kInvoiceDescriptionUrl : invoice_description_url);
  // The reply is lowercased before the search because the description may spell the address with
  // capitals, such as "LoginCms", while kLoginAddress is all lowercase.
  const bool login_up = platform::lower(a).find(kLoginAddress) != std::string::npos;
  const bool invoice_up = platform::lower(b).find(kInvoiceNamespace) != std::string::npos;
  // The login service is judged first. When both services are down, only the authentication
  // warning appears.
  if (!login_up)
    platform::ui::warning("SERVIDOR DE AUTENTICACION AFIP FUERA DE LINEA\r\n" + a, job.CVERSION);
  else if (!invoice_up)
    platform::ui::warning("SERVIDOR DE NEGOCIOS AFIP FUERA DE LINEA\r\n" + b, job.CVERSION);
  else
    platform::ui::msg("CONEXION CON AFIP OK", job.CVERSION);
}

std::string active_box_text(const comun::JobContext& job, const std::string& service,
                            const std::string& app_server, const std::string& db_server,
                            const std::string& auth_server) {
  return "CONEXION ACTIVA A " + service + "\r\n" +
         "\r\n" +
         "AFIP" + std::string(17, ' ') + "\r\n" +
         "   AUTH. SERVER    : " + auth_server + "\r\n" +
         "   DATABASE SERVER : " + db_server + "\r\n" +
         "   APPLIC. SERVER  : " + app_server + "\r\n" +
         "\r\n" + program_lines(job);
}

std::string inactive_box_text(const comun::JobContext& job, const std::string& service) {
  return "CONEXION INACTIVA A " + service + "\r\n\r\n" + program_lines(job);
}

void BOXCONEXIONACTIVANG(const comun::JobContext& job, const std::string& service,
                         const std::string& app_server, const std::string& db_server,
                         const std::string& auth_server) {
  platform::ui::msg(active_box_text(job, service, app_server, db_server, auth_server), job.CVERSION);
}

void BOXCONEXIONINACTIVANG(const comun::JobContext& job, const std::string& service) {
  platform::ui::warning(inactive_box_text(job, service), job.CVERSION);
  comun::WRITEFILE(job.CFILEERROR, "CONEXION INACTIVA " + service);
}

std::string CONVFEC(const std::string& d) {
  // Out-of-range pieces become empty rather than throwing, and substr clips short ones. For
  // example, "202403" gives "2024-03-", and "" gives "--".
  auto at = [&](std::size_t pos, std::size_t n) { return pos >= d.size() ? std::string() : d.substr(pos, n); };
  return at(0, 4) + "-" + at(4, 2) + "-" + at(6, 2);
}

}  // namespace taxaccess
