// TLS for the module "net": the trusted CAs, the context, and the handshake
// in which OpenSSL checks the server's certificate and its names before a
// byte of the request leaves, as curl has them checked.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include "platform/net/net.h"
#include "platform/socket_wait.h"

namespace platform::http::net {
namespace {

bool is_folder(const char* path) {
  struct stat st {};
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's CAs, plus ZORVTAK_CA_FILE when set. The system's are looked
// up in OpenSSL's hashed CA folder (/etc/ssl/certs on Debian, the same set
// as the bundle file), so only the certificates a chain needs are ever read:
// reading the whole bundle costs about 30 ms. Without that folder the bundle
// file is read. SSL_CERT_FILE and SSL_CERT_DIR are not honoured.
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
  // As curl has it whenever it checks the peer without a CRL file: a
  // trusted certificate ends the chain whether or not it is a root, so a
  // CA file may hold the issuing intermediate (or the server's own
  // certificate) instead of the root; and the trusted ones are tried first.
  X509_STORE_set_flags(st, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return st;
}

// Whether the certificate names hosts or addresses in a subjectAltName.
bool has_alt_names(X509* cert) {
  bool has = false;
  if (auto* names = static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const int type = sk_GENERAL_NAME_value(names, i)->type;
      if (type == GEN_DNS || type == GEN_IPADD) has = true;
    }
    GENERAL_NAMES_free(names);
  }
  return has;
}

std::string no_alternative_name(const std::string& host) {
  return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
}

// What curl says when the certificate does not name the host.
std::string name_mismatch(SSL* ssl, const std::string& host) {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!leaf || has_alt_names(leaf)) return no_alternative_name(host);
  X509_NAME* subject = X509_get_subject_name(leaf);
  int last = -1;
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) last = i;
  unsigned char* cn = nullptr;
  const int n = last < 0 ? -1
                         : ASN1_STRING_to_UTF8(
                               &cn, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
  if (n < 0) return "SSL: unable to obtain common name from peer certificate";
  const std::string name(reinterpret_cast<char*>(cn), static_cast<std::size_t>(n));
  OPENSSL_free(cn);
  return "SSL: certificate subject name '" + name + "' does not match target host name '" + host +
         "'";
}

}  // namespace

std::string ssl_error_text(const char* what) {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// TLS on the connection, the server's certificate checked by OpenSSL: its
// chain up to a trusted CA and its names, with the host given to OpenSSL
// before the handshake (an address as an address, a name with wildcards
// only as a whole left-most label). An address is not sent as the server
// name (SNI holds names only).
std::optional<Failure> start_tls(Connection& c, SSL_CTX* ctx, const std::string& host,
                                 bool host_is_address, const Limits& l) {
  c.ssl = SSL_new(ctx);
  if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1)
    return Failure{Response::Outcome::Failed, ssl_error_text("SSL connect error")};
  X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
  bool named;
  if (host_is_address) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A certificate naming "name." names the host too, as curl reads it.
    named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
            X509_VERIFY_PARAM_add1_host(param, (host + ".").c_str(), 0) == 1 &&
            SSL_set_tlsext_host_name(c.ssl, host.c_str()) == 1;
  }
  if (!named)
    return Failure{Response::Outcome::Failed,
                   "SSL: cannot check the certificate against host name '" + host + "'"};
  SSL_set_verify(c.ssl, SSL_VERIFY_PEER, nullptr);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(c.ssl);
    if (rc == 1) {
      // OpenSSL also reads the subject's CN when the certificate names
      // addresses but no hosts; curl only when it names neither, as here.
      X509* leaf = SSL_get0_peer_certificate(c.ssl);
      const unsigned alt_names_only =
          X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
      if (!host_is_address && leaf && has_alt_names(leaf) &&
          X509_check_host(leaf, host.c_str(), host.size(), alt_names_only, nullptr) != 1 &&
          X509_check_host(leaf, (host + ".").c_str(), 0, alt_names_only, nullptr) != 1)
        return Failure{Response::Outcome::Failed, no_alternative_name(host)};
      return std::nullopt;
    }
    const int e = SSL_get_error(c.ssl, rc);
    short want;
    if (e == SSL_ERROR_WANT_READ) want = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
    else break;
    if (!wait_for(c.fd, want, l.setup_until(), l.cancel_fd)) return timed_out(l, Phase::Tls);
  }
  const long v = SSL_get_verify_result(c.ssl);
  if (v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    ERR_clear_error();
    return Failure{Response::Outcome::Failed, name_mismatch(c.ssl, host)};
  }
  if (v != X509_V_OK) {
    ERR_clear_error();
    return Failure{Response::Outcome::Failed,
                   std::string("SSL certificate problem: ") + X509_verify_cert_error_string(v)};
  }
  return Failure{Response::Outcome::Failed, ssl_error_text("SSL connect error")};
}

std::unique_ptr<Tls> make_tls(const std::string& ca, const std::string& ciphers) {
  auto t = std::make_unique<Tls>();
  // No clean-up at exit: a connection may still be under way on another
  // thread when the run ends.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  t->ctx = SSL_CTX_new(TLS_client_method());
  if (!t->ctx) {
    t->failure =
        Failure{Response::Outcome::NoHandle, ssl_error_text("the TLS context cannot be created")};
    return t;
  }
  X509_STORE* store = make_store(ca);
  if (!store) {
    t->failure =
        Failure{Response::Outcome::Failed, "Problem with the SSL CA cert (path? access rights?)"};
    return t;
  }
  SSL_CTX_set_cert_store(t->ctx, store);  // the context's now
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(t->ctx, ciphers.c_str()) != 1) {
    ERR_clear_error();
    t->failure = Failure{Response::Outcome::Failed, "failed setting cipher list: " + ciphers};
    return t;
  }
  SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, nullptr);
  return t;
}

}  // namespace platform::http::net
