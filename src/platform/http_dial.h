// The executable's part of an HTTP(S) call: the TCP connection to a
// route's first hop (platform/http_route.h) made (name lookup, then each
// address in turn), each step bounded by the call's deadline. The module
// "net" gets it through platform/http_client.h, so a connection started
// before the module loads is made as every other.
#pragma once

#include <string>

#include "platform/http_client.h"

namespace platform::http {

// The executable's TCP connections (one for the process).
const Dialer& dialer();

}  // namespace platform::http
