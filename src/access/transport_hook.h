// The one place where the access layer's calls to the authority (business
// services and login service) reach the HTTP layer, and a stand-in for the
// network that tests which drive a whole operation in-process may put there.
// The program itself never sets it: nothing read from outside (no setting,
// no file) can turn it on, and without it every call goes to platform::http.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace taxaccess {

using PostFunction = std::function<platform::http::Response(
    const std::string& url, const std::vector<platform::http::Header>& headers, const std::string& body)>;

// Installs the stand-in; an empty function gives the real HTTP layer back.
void set_post_for_tests(PostFunction post);

// A POST of the access layer: the stand-in when one is set, else the HTTP layer.
platform::http::Response post(const std::string& url, const std::vector<platform::http::Header>& headers,
                              const std::string& body);

}  // namespace taxaccess
