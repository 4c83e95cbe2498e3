#include "platform/http.h"

#include "platform/env.h"
#include "platform/http_client.h"
#include "platform/module.h"

namespace platform::http {
namespace {

// The client of the module "net", loaded by the first call of the run.
Client* client(std::string& why) {
  static bool tried = false;
  static Client* c = nullptr;
  static std::string error;
  if (!tried) {
    tried = true;
    using Get = Client*();
    if (auto* get = module::function<Get>("net", "zorv_http_client", &error)) c = get();
  }
  why = error;
  return c;
}

Response perform(const std::string& url, const std::vector<Header>& headers, const std::string* body,
                 const Options& options) {
  std::string why;
  Client* c = client(why);
  if (!c) {
    Response r;
    r.outcome = Response::Outcome::NoHandle;
    r.error = "the HTTP client cannot be loaded: " + why;
    return r;
  }
  return c->perform(url, headers, body, options, settings::ca_file(), settings::tls_ciphers());
}

}  // namespace

Response post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
              const Options& options) {
  return perform(url, headers, &body, options);
}

Response get(const std::string& url, const std::vector<Header>& headers, const Options& options) {
  return perform(url, headers, nullptr, options);
}

}  // namespace platform::http
