#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/env.h"

namespace platform::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Adds the extra CA to the store curl filled with the system's CAs, so the
// authority's real chain stays trusted too.
CURLcode add_ca(CURL*, void* ssl_ctx, void* file) {
  auto* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

Response perform(const std::string& url, const std::vector<Header>& headers, const std::string* body,
                 const Options& options) {
  global_init();
  Response r;
  CURL* c = curl_easy_init();
  if (!c) {
    r.outcome = Response::Outcome::NoHandle;
    r.error = "libcurl could not create a handle";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  if (body) list = curl_slist_append(list, "Expect:");
  const std::string ca = settings::ca_file();
  const std::string ciphers = settings::tls_ciphers();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ciphers.empty()) curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
  if (!ca.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca.c_str()));
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    r.outcome = Response::Outcome::Ok;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.outcome = (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                 rc == CURLE_COULDNT_CONNECT)
                    ? Response::Outcome::NoConnection
                    : Response::Outcome::Failed;
    r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    r.body.clear();
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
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
