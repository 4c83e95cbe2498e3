#include "platform/http_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::http {
namespace {

// ASCII only, as curl compares schemes and host names; platform::lower
// would also fold Windows-1252 letters, which bytes of a UTF-8 name are not.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------
// URLs and proxies

bool is_address(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// "host:port", an IPv6 address in brackets.
std::string authority(const std::string& host, int port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

bool split_host_port(const std::string& authority, int default_port, std::string& host, int& port) {
  std::string hp =
      authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string port_text;
  if (!hp.empty() && hp[0] == '[') {
    const auto close = hp.find(']');
    if (close == std::string::npos) return false;
    host = hp.substr(1, close - 1);
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return false;
      port_text = hp.substr(close + 2);
    }
  } else {
    const auto colon = hp.rfind(':');
    host = hp.substr(0, colon);
    if (colon != std::string::npos) port_text = hp.substr(colon + 1);
  }
  port = default_port;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::atoi(port_text.c_str());
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

bool parse_url(const std::string& url, Route& t, std::string& why) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) {
    why = "URL using bad/illegal format or missing URL";
    return false;
  }
  t.scheme = lower(url.substr(0, sep));
  if (t.scheme != "https" && t.scheme != "http") {
    why = "Protocol \"" + t.scheme + "\" not supported";
    return false;
  }
  const auto rest = url.find_first_of("/?#", sep + 3);
  const std::string auth =
      url.substr(sep + 3, rest == std::string::npos ? std::string::npos : rest - sep - 3);
  if (!split_host_port(auth, t.tls() ? 443 : 80, t.host, t.port)) {
    why = "URL using bad/illegal format or missing URL";
    return false;
  }
  t.path = rest == std::string::npos ? "/" : url.substr(rest);
  if (const auto hash = t.path.find('#'); hash != std::string::npos) t.path.erase(hash);
  if (t.path.empty() || t.path[0] != '/') t.path.insert(0, "/");
  return true;
}

// The proxy the environment names for a URL, as Linux programs read it:
// https_proxy (or HTTPS_PROXY) for https, http_proxy for http, all_proxy
// (ALL_PROXY) for either, unless no_proxy (NO_PROXY) names the host: "*",
// or a host or domain, with or without a leading dot, that the host is or
// ends in.
const char* env_of(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if ((!v || !*v) && b) v = std::getenv(b);
  return v && *v ? v : nullptr;
}

bool bypassed(const std::string& host) {
  const char* list = env_of("no_proxy", "NO_PROXY");
  if (!list) return false;
  const std::string h = lower(host);
  std::string all = list;
  std::size_t at = 0;
  while (at <= all.size()) {
    auto comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string e = all.substr(at, comma - at);
    at = comma + 1;
    e.erase(0, e.find_first_not_of(" \t"));
    e.erase(e.find_last_not_of(" \t") + 1);
    if (e == "*") return true;
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (!e.empty() && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
    e = lower(e);
    if (e.empty()) continue;
    if (h == e || (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 &&
                   h[h.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string proxy_for(const Route& t) {
  const char* p = t.tls() ? env_of("https_proxy", "HTTPS_PROXY") : env_of("http_proxy", nullptr);
  if (!p) p = env_of("all_proxy", "ALL_PROXY");
  if (!p || bypassed(t.host)) return {};
  return p;
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A proxy setting as it may be shown: without the user and password it may
// hold, which go to the proxy and nowhere else.
std::string shown(const std::string& text) {
  const auto sep = text.find("://");
  const std::size_t from = sep == std::string::npos ? 0 : sep + 3;
  const std::size_t end = std::min(text.find_first_of("/?#", from), text.size());
  const auto at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < from) return text;
  return text.substr(0, from) + text.substr(at + 1);
}

// "[http://][user:password@]host[:port]"; the port defaults to 1080. Any
// other scheme is refused rather than ignored: nothing goes straight to the
// server when the proxy named cannot be used.
bool parse_proxy(const std::string& text, Proxy& p, std::string& why) {
  std::string rest = text;
  if (const auto sep = rest.find("://"); sep != std::string::npos) {
    const std::string scheme = lower(rest.substr(0, sep));
    if (scheme != "http") {
      why = "Unsupported proxy scheme for '" + shown(text) + "'";
      return false;
    }
    rest.erase(0, sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string cred = rest.substr(0, at);
    const auto colon = cred.find(':');
    p.user = percent_decoded(cred.substr(0, colon));
    if (colon != std::string::npos) p.password = percent_decoded(cred.substr(colon + 1));
    p.credentials = true;
    rest.erase(0, at + 1);
  }
  if (!split_host_port(rest, 1080, p.host, p.port)) {
    why = "Unsupported proxy syntax in '" + shown(text) + "'";
    return false;
  }
  return true;
}

}  // namespace

bool route_for(const std::string& url, Route& r, std::string& why) {
  r = Route{};
  if (!parse_url(url, r, why)) return false;
  r.host_is_address = is_address(r.host);
  r.tls_name = r.host;
  r.authority = authority(r.host, r.port);
  const bool default_port = r.port == (r.tls() ? 443 : 80);
  r.host_header = default_port
                      ? (r.host.find(':') != std::string::npos ? "[" + r.host + "]" : r.host)
                      : r.authority;
  const std::string proxy_text = proxy_for(r);
  if (!proxy_text.empty()) {
    Proxy p;
    if (!parse_proxy(proxy_text, p, why)) return false;
    r.proxy = std::move(p);
  }
  r.key = r.scheme + "://" + r.authority + " " + proxy_text;
  return true;
}

}  // namespace platform::http
