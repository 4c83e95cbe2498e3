// The module "net": libcurl with OpenSSL behind platform::http.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>


namespace platform::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body, read no further than one byte past the allowed length:
// the caller then knows it was longer, and a server cannot fill the memory.
struct Download {
  std::string* body;
  std::size_t max;
  bool over = false;
};
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t room = d->max + 1 - std::min(d->body->size(), d->max + 1);
  d->body->append(data, std::min(size * n, room));
  if (size * n <= room) return size * n;
  d->over = true;
  return 0;  // libcurl ends the transfer
}

// The request body handed to libcurl piece by piece. There is deliberately
// no way back to its start: when a kept-alive connection dies under a
// request, libcurl would otherwise send the request again on a new one, and
// a request to the authority is sent once. libcurl asks for that way back
// only when the server closed the kept connection without answering, and
// the refusal is noted so the failure can say so.
struct Upload {
  const std::string* body;
  std::size_t done = 0;
  bool rewind_refused = false;
};
size_t supply(char* out, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  const std::size_t k = std::min(size * n, u->body->size() - u->done);
  std::memcpy(out, u->body->data() + u->done, k);
  u->done += k;
  return k;
}
int refuse_rewind(void* user, curl_off_t, int) {
  static_cast<Upload*>(user)->rewind_refused = true;
  return CURL_SEEKFUNC_FAIL;
}

// What one run keeps between its calls: the handle, with the connection it
// keeps open to each server, and the trusted CAs, read once. They belong to
// the TLS settings they were made with and are remade when those change
// (only tests change them within a process).
struct Session {
  std::mutex mu;
  CURL* easy = nullptr;
  pid_t owner = 0;  // the process that opened easy's connections
  X509_STORE* store = nullptr;
  bool store_made = false;
  std::string ca, ciphers;
};
bool is_folder(const char* path) {
  struct stat st {};
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's CAs, plus ZORVTAK_CA_FILE when set. The system's are looked
// up in OpenSSL's hashed CA folder (/etc/ssl/certs on Debian, the same set
// as the bundle file), so only the certificates a chain needs are ever read:
// reading the whole bundle costs about 30 ms. Without that folder the bundle
// file is read. As libcurl's own defaults did, this ignores SSL_CERT_FILE
// and SSL_CERT_DIR.
X509_STORE* make_store(const std::string& extra_ca) {
  X509_STORE* st = X509_STORE_new();
  if (!st) return nullptr;
  const char* dir = X509_get_default_cert_dir();
  if (is_folder(dir)) X509_STORE_load_path(st, dir);
  else X509_STORE_load_file(st, X509_get_default_cert_file());
  ERR_clear_error();  // a missing system bundle is not this call's failure
  if (!extra_ca.empty() && X509_STORE_load_file(st, extra_ca.c_str()) != 1) {
    X509_STORE_free(st);
    return nullptr;
  }
  return st;
}

// Puts the run's CA store into each new TLS context (one per connection).
CURLcode use_store(CURL*, void* ssl_ctx, void* user) {
  auto* s = static_cast<Session*>(user);
  if (!s->store_made) {
    s->store = make_store(s->ca);
    s->store_made = true;
  }
  if (!s->store) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE_up_ref(s->store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), s->store);
  return CURLE_OK;
}

Response perform(Session& s, const std::string& url, const std::vector<Header>& headers, const std::string* body,
                 const Options& options, const std::string& ca, const std::string& ciphers) {
  global_init();
  Response r;
  std::lock_guard<std::mutex> guard(s.mu);
  if (s.easy && s.owner != ::getpid()) {
    // A child made by fork() inherits the open connections: one TLS stream
    // written by two processes breaks for both. The child leaves them to
    // the parent (cleaning them up would end them for the parent too) and
    // opens its own.
    s.easy = nullptr;
  }
  if (s.easy && (s.ca != ca || s.ciphers != ciphers)) {
    curl_easy_cleanup(s.easy);
    s.easy = nullptr;
    if (s.store) X509_STORE_free(s.store);
    s.store = nullptr;
    s.store_made = false;
  }
  if (s.easy) {
    curl_easy_reset(s.easy);  // options only: the connections and TLS sessions stay
  } else {
    s.easy = curl_easy_init();
    s.owner = ::getpid();
    s.ca = ca;
    s.ciphers = ciphers;
  }
  CURL* c = s.easy;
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
  Upload upload{body};
  Download download{&r.body, options.max_reply_bytes};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ciphers.empty()) curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
  // The trusted CAs come from the run's store alone (use_store).
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_store);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &s);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, refuse_rewind);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &upload);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (download.over) {
    // The body holds one byte more than allowed: platform::http makes it
    // the too-long reply.
    r.outcome = Response::Outcome::Ok;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  } else if (rc == CURLE_OK) {
    r.outcome = Response::Outcome::Ok;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.outcome = (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                 rc == CURLE_COULDNT_CONNECT)
                    ? Response::Outcome::NoConnection
                    : Response::Outcome::Failed;
    r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // What happened, in the words libcurl uses for the same on a new
    // connection, rather than the resend that was refused.
    if (rc == CURLE_SEND_FAIL_REWIND && upload.rewind_refused) r.error = "Empty reply from server";
    r.body.clear();
  }
  // The handle must not keep pointers into this call's locals.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);
  return r;
}

class CurlClient final : public Client {
 public:
  Response perform(const std::string& url, const std::vector<Header>& headers, const std::string* body,
                   const Options& options, const std::string& ca_file, const std::string& ciphers) override {
    return http::perform(session_, url, headers, body, options, ca_file, ciphers);
  }

 private:
  Session session_;
};

}  // namespace
}  // namespace platform::http

// Never destroyed by the program: its connections close with the process.
extern "C" __attribute__((visibility("default"))) platform::http::Client* zorv_http_client() {
  return new platform::http::CurlClient;
}
