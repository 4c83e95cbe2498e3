// Where an HTTP(S) call goes: its URL read into parts, and the proxy the
// environment names for it, as curl 7.88 (Debian 12's) reads both.
#pragma once

#include <optional>
#include <string>

namespace platform::http {

// An HTTP proxy as named by the environment.
struct Proxy {
  std::string host, user, password;
  int port = 0;
  bool credentials = false;  // user and password go to it (on the CONNECT only)
};

// Where a request goes: its URL's parts and the proxy it goes through.
struct Route {
  std::string scheme;
  // The host connected to: an IPv4 address as a dotted quad however the
  // URL wrote it, a name outside ASCII in its ASCII form, a trailing dot
  // kept; an IPv6 address without brackets (with "%zone" when it has one).
  std::string host;
  std::string path;  // the request target: path and query, never empty
  int port = 0;
  bool host_is_address = false;  // an IP address: checked as one, not sent as the server's name
  // What the server's certificate must name (and SNI carries, for a name):
  // the host in lower case without its trailing dot; an address without zone.
  std::string tls_name;
  std::string authority;    // "host:port", an IPv6 address in brackets
  std::string host_header;  // the Host header: the port only when not the scheme's own
  std::optional<Proxy> proxy;
  std::string key;  // one kept connection per scheme, host, port and proxy
  bool tls() const { return scheme == "https"; }
  // The first hop: the proxy, else the server.
  const std::string& hop_host() const { return proxy ? proxy->host : host; }
  int hop_port() const { return proxy ? proxy->port : port; }
};

// The route of `url`: false, with why in curl's words, when the URL or the
// proxy the environment names for it (https_proxy, http_proxy, all_proxy
// unless no_proxy names the host) cannot be used. A proxy's user and
// password never show in `why`.
bool route_for(const std::string& url, Route& route, std::string& why);

}  // namespace platform::http
