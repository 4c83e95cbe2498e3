// The connectivity check of the authority's production services and the
// boxes that show the invoice service's server check.
#pragma once

#include <string>

#include "comun/job_context.h"

namespace taxaccess {

// Production descriptions the connectivity check fetches (requested through
// platform::authority_rewrite), and what marks each reply as the real one.
inline constexpr const char* kLoginDescriptionUrl = "https://wsaa.afip.gov.ar/ws/services/LoginCms?wsdl";
inline constexpr const char* kLoginAddress = "https://wsaa.afip.gov.ar/ws/services/logincms";
inline constexpr const char* kInvoiceDescriptionUrl = "https://servicios1.afip.gov.ar/wsfev1/service.asmx?wsdl";
inline constexpr const char* kInvoiceNamespace = "http://ar.gov.afip.dif.fev1/";

// Fetches the login and invoice service descriptions and shows one box
// (title job.CVERSION): "CONEXION CON AFIP OK", or a warning naming the
// service that is off line followed by the reply examined (empty after a
// failed request). `invoice_description_url` replaces the production invoice
// description when not empty. Writes no line.
void VERIFICARCONEXAFIP(const comun::JobContext& job, const std::string& invoice_description_url = "");

// Texts of the status boxes (lines joined by CR LF).
std::string active_box_text(const comun::JobContext& job, const std::string& service,
                            const std::string& app_server, const std::string& db_server,
                            const std::string& auth_server);
std::string inactive_box_text(const comun::JobContext& job, const std::string& service);

// The server check answered: a plain box with the three server states
// (elements 2, 3 and 4 of the server status) and the program's settings.
void BOXCONEXIONACTIVANG(const comun::JobContext& job, const std::string& service,
                         const std::string& app_server, const std::string& db_server,
                         const std::string& auth_server);
// It did not: a warning box, then "CONEXION INACTIVA " + service in the error file.
void BOXCONEXIONINACTIVANG(const comun::JobContext& job, const std::string& service);

// "YYYYMMDD" -> "YYYY-MM-DD".
std::string CONVFEC(const std::string& yyyymmdd);

}  // namespace taxaccess
