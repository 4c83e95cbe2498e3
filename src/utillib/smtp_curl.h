// What the two SMTP senders share of libcurl: its one-time start and the
// extra CA that mail servers' certificates may be checked against.
#pragma once

#include <curl/curl.h>

namespace utillib {

void ensure_curl_global();
// The extra CA of ZORVTAK_CA_FILE joins the system's CAs for the handle.
void trust_extra_ca(CURL* c);

}  // namespace utillib
