// The login side of the access layer: PEM files from the PKCS#12
// certificate, the CMS signature, the login call and the ticket request.
// LEERULTIMOTKT (access.h) is the entry point; these are its steps.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "comun/job_context.h"

namespace taxaccess {

// Name of the environment variable that carries the certificate password to
// the external openssl program (child environment only).
inline constexpr const char* kPasswordVariable = "ZORVTAK_CERT_PASSWORD";

// Certificate and key files of the issuer: CPATHIN + cuit + "_prod"/"_test" + ext.
std::string issuer_file(const comun::JobContext& job, const std::string& cuit, const std::string& ext);

// The comma-separated DN of a "subject=/C=../O=../CN=../serialNumber=CUIT n" line.
std::string source_dn(const std::string& subject_line);

// Makes the issuer's .crt and .key files (0600) from the PKCS#12 file.
bool CREARFILESCERT(comun::JobContext& job, const std::string& cuit);

// CMS SignedData (SHA-1, content attached, DER) of `input`. Result 1 is
// success, 2..11 the step that failed.
int HB_CMS_SIGNFILE(const std::string& input, const std::string& certificate, const std::string& key,
                    const std::string& output, const std::string& password);

// `when` moved by `hours`, as local YYYY-MM-DDThh:mm:ss followed by the
// machine's UTC offset at that instant (-03:00 in Argentina).
std::string TIME2TXT(std::chrono::system_clock::time_point when, int hours);

// The login call: the reply with entities decoded and CR LF between tags, or
// "ERROR" after its box.
std::string LLAMARALWSAA(comun::JobContext& job, const std::string& base64_cms);

// Requests a ticket and stores the login reply in `ticket_file`: 0 when a
// reply was stored, or deliberately not stored because it holds no ticket
// while the file still holds a valid one; 1 after a box. The signed request
// firmado.tmp (0600) is gone when it returns.
int PEDIRTICKET(comun::JobContext& job, const std::string& ticket_file, const std::string& cuit);

// The UTC offset in seconds that ends the expirationTime of a stored ticket
// text ("...T21:22:00.396-03:00"); nullopt when it has none.
std::optional<int> expiration_offset(const std::string& ticket_text);

// The instant of an EXPIRATIONTIME value as flattened ("YYYY-MM-DD
// hh:mm:ss[.fff]" or "... hh:mm:ss-03:"), read at `utc_offset` when given
// (the ticket's own, expiration_offset), else at the hours the value keeps,
// else in the authority's zone; nullopt when unreadable.
std::optional<std::chrono::system_clock::time_point> parse_expiration(const std::string& value,
                                                                       std::optional<int> utc_offset = {});

// True when a ticket expiring at `value` must be renewed at `now`: ten
// minutes or less left, or an unreadable time.
bool needs_renewal(const std::string& expiration_value, std::chrono::system_clock::time_point now,
                   std::optional<int> utc_offset = {});

// How long LEERULTIMOTKT waits for another run that holds the ticket lock
// before it asks whether to try again (20 seconds); tests shorten it.
void set_ticket_lock_wait_for_tests(std::chrono::milliseconds wait);

}  // namespace taxaccess
