#include "platform/http_route.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/lazy_idn.h"

namespace platform::http {
namespace {

const char* const kBadUrl = "URL using bad/illegal format or missing URL";

// ASCII only, as curl compares schemes and host names; platform::lower
// would also fold Windows-1252 letters, which bytes of a UTF-8 name are not.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A control byte, DEL or a blank: curl refuses a URL holding one anywhere,
// so that no setting can put a line of its own into a request.
bool junk(unsigned char c) { return c <= 0x20 || c == 0x7f; }

bool has_junk(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return junk(static_cast<unsigned char>(c)); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded. A '%' not followed by two hex digits stays as it is, unless
// `strict`, when it makes the text unreadable (false).
bool percent_decode(const std::string& in, std::string& out, bool strict) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const int hi = in[i] == '%' && i + 2 < in.size() ? hex_value(in[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(in[i + 2]) : -1;
    if (in[i] == '%' && (hi < 0 || lo < 0)) {
      if (strict) return false;
      out += in[i];
    } else if (in[i] == '%') {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  percent_decode(s, out, false);
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

// curl's reading of a host made of one to four numbers (decimal, octal with
// a leading 0, hex with 0x): "127.1", "0x7f.0.0.1", "2130706433" and
// "0177.0.0.1" are all 127.0.0.1. Anything else is a name.
std::optional<std::string> dotted_quad(const std::string& host) {
  unsigned long parts[4] = {0, 0, 0, 0};
  int n = 0;
  const char* c = host.c_str();
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(c, &end, 0);
    if (errno == ERANGE || v > UINT32_MAX) return std::nullopt;
    parts[n] = v;
    c = end;
    if (*c == '\0') break;
    if (*c != '.' || n == 3) return std::nullopt;
    ++n;
    ++c;
  }
  // The last number fills the bytes the others leave.
  static const unsigned long kLast[4] = {UINT32_MAX, 0xffffff, 0xffff, 0xff};
  for (int i = 0; i < n; ++i)
    if (parts[i] > 0xff) return std::nullopt;
  if (parts[n] > kLast[n]) return std::nullopt;
  std::uint32_t a = 0;
  for (int i = 0; i < n; ++i) a |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  a |= static_cast<std::uint32_t>(parts[n]);
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

bool is_ipv4(const std::string& host) {
  in_addr a;
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr a;
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// What a host name never holds (curl's list), besides control bytes.
bool bad_in_name(unsigned char c) {
  return c < 0x20 || c == 0x7f || (c < 0x80 && std::strchr(" /:#?!@{}[]\\$'\"^`*<>=;,+&()%", c));
}

enum class Reading { Ok, Bad, NoIdn };

// A name outside ASCII in its ASCII form, as curl converts it with libidn2:
// IDNA2008 with the TR46 mappings, else TR46's transitional processing,
// which IDNA2003 names need. The name is read as UTF-8.
Reading ascii_name(std::string& host) {
  const idn::Api* idn = idn::api();
  if (!idn) return Reading::NoIdn;
  const auto* in = reinterpret_cast<const std::uint8_t*>(host.c_str());
  std::uint8_t* out = nullptr;
  int rc = idn->idn2_lookup_u8(in, &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) rc = idn->idn2_lookup_u8(in, &out, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK || !out) return Reading::Bad;
  host = reinterpret_cast<const char*>(out);
  idn->idn2_free(out);
  return Reading::Ok;
}

// The host of an authority, as curl reads it: an IPv6 address in brackets
// (checked, shortened where it can be, its zone apart), or a name
// percent-decoded, checked, converted to ASCII and, when it is one of the
// forms of an IPv4 address, written as a dotted quad.
struct Host {
  std::string name;  // an IPv6 address without brackets
  std::string zone;
  bool ipv6 = false;
};

Reading read_host(const std::string& text, Host& h) {
  if (text.empty()) return Reading::Bad;
  if (text[0] == '[') {
    if (text.size() < 2 || text.back() != ']') return Reading::Bad;
    const std::string inside = text.substr(1, text.size() - 2);
    const auto len = inside.find_first_not_of("0123456789abcdefABCDEF:.");
    h.name = inside.substr(0, len);
    if (len != std::string::npos) {
      // "%25zone", or "%zone" as curl also takes it.
      if (inside[len] != '%') return Reading::Bad;
      h.zone = inside.substr(len + 1);
      if (h.zone.size() > 2 && h.zone.compare(0, 2, "25") == 0) h.zone.erase(0, 2);
      if (h.zone.empty() || h.zone.size() > 15) return Reading::Bad;
    }
    in6_addr a;
    if (inet_pton(AF_INET6, h.name.c_str(), &a) != 1) return Reading::Bad;
    char shorter[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &a, shorter, sizeof shorter) && std::strlen(shorter) < h.name.size())
      h.name = shorter;
    h.ipv6 = true;
    return Reading::Ok;
  }
  // A '%' that is no escape, kept by curl, makes a name no resolver knows:
  // refused here.
  if (!percent_decode(text, h.name, true)) return Reading::Bad;
  bool ascii = true;
  for (const char ch : h.name) {
    const auto c = static_cast<unsigned char>(ch);
    if (bad_in_name(c)) return Reading::Bad;
    if (c >= 0x80) ascii = false;
  }
  if (!ascii)
    if (const Reading r = ascii_name(h.name); r != Reading::Ok) return r;
  // After the conversion too: a name made of other digits must not pass
  // for a name when it reaches an address.
  if (auto quad = dotted_quad(h.name)) h.name = *quad;
  return Reading::Ok;
}

// The host as the connection takes it: an IPv6 zone as the number of its
// interface (a number as it is, a name looked up; one no interface has is
// left out, as curl leaves it out).
std::string dialed(const Host& h) {
  if (h.zone.empty()) return h.name;
  char* end = nullptr;
  const unsigned long number = std::strtoul(h.zone.c_str(), &end, 10);
  const unsigned long scope = *end == '\0' ? number : if_nametoindex(h.zone.c_str());
  return scope == 0 || scope >= UINT_MAX ? h.name : h.name + "%" + std::to_string(scope);
}

// ---------------------------------------------------------------------------
// URLs

// A URL, or a proxy setting, cut as curl cuts it.
struct Pieces {
  std::string scheme;  // lower case; empty when the text names none
  bool has_login = false;
  std::string login;  // before the host's '@', as written
  Host host;
  int port = -1;     // -1: not given
  std::string rest;  // from the first '/', '?' or '#' after the host on
};

Reading read_pieces(const std::string& text, Pieces& p) {
  // A scheme is letters, digits, '+', '-' and '.' before ":/"; one to three
  // slashes follow it.
  std::size_t at = 0;
  const auto scheme_end = std::find_if_not(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  const auto n = static_cast<std::size_t>(scheme_end - text.begin());
  if (n > 0 && n + 1 < text.size() && text[n] == ':' && text[n + 1] == '/') {
    p.scheme = lower(text.substr(0, n));
    const auto slashes = text.find_first_not_of('/', n + 1);
    const std::size_t count = (slashes == std::string::npos ? text.size() : slashes) - (n + 1);
    if (count > 3) return Reading::Bad;
    at = n + 1 + count;
  }
  const auto end = std::min(text.find_first_of("/?#", at), text.size());
  std::string hostport = text.substr(at, end - at);
  p.rest = text.substr(end);
  if (const auto sign = hostport.find('@'); sign != std::string::npos) {
    p.has_login = true;
    p.login = hostport.substr(0, sign);
    hostport.erase(0, sign + 1);  // another '@' is refused with the host
  }
  std::string port_text;
  std::size_t host_end = hostport.size();
  if (!hostport.empty() && hostport[0] == '[') {
    const auto close = hostport.find(']');
    if (close == std::string::npos) return Reading::Bad;
    host_end = close + 1;
    if (host_end < hostport.size() && hostport[host_end] != ':') return Reading::Bad;
  } else {
    host_end = std::min(hostport.find(':'), hostport.size());
  }
  if (host_end < hostport.size()) {
    port_text = hostport.substr(host_end + 1);
    if (port_text.find_first_not_of("0123456789") != std::string::npos) return Reading::Bad;
    if (!port_text.empty()) {
      const auto digits = port_text.find_first_not_of('0');
      if (digits != std::string::npos && port_text.size() - digits > 5) return Reading::Bad;
      p.port = std::atoi(port_text.c_str());
      if (p.port > 65535) return Reading::Bad;
    }
  }
  return read_host(hostport.substr(0, host_end), p.host);
}

// The path without its "." and ".." segments (RFC 3986, 5.2.4), as curl
// sends it.
std::string without_dots(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) in.erase(0, 3);
    else if (in.rfind("./", 0) == 0) in.erase(0, 2);
    else if (in.rfind("/./", 0) == 0) in.erase(0, 2);
    else if (in == "/.") in = "/";
    else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = "/" + in.substr(in == "/.." ? 3 : 4);
      const auto last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const auto next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// The request target of what follows the host: the path without dot
// segments and with its bytes outside ASCII percent-encoded, then the query
// as written; no fragment.
std::string target(const std::string& rest) {
  const std::string r = rest.substr(0, rest.find('#'));
  const auto q = r.find('?');
  const std::string path = without_dots(r.substr(0, q));
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.empty() || out[0] != '/') out.insert(0, "/");
  if (q != std::string::npos) out += r.substr(q);
  return out;
}

// ---------------------------------------------------------------------------
// Proxies

// The proxy the environment names for a URL, as curl reads it: https_proxy
// (or HTTPS_PROXY) for https, http_proxy (never HTTP_PROXY, which a CGI
// request can set) for http, all_proxy (ALL_PROXY) for either, unless
// no_proxy (NO_PROXY) names the host. An empty variable counts as unset.
const char* env_of(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if ((!v || !*v) && b) v = std::getenv(b);
  return v && *v ? v : nullptr;
}

bool cidr4_match(const std::string& address, const std::string& network, unsigned bits) {
  in_addr a, n;
  if (bits > 32) return false;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || inet_pton(AF_INET, network.c_str(), &n) != 1)
    return false;
  // No bits, or all of them: the addresses are the same.
  if (bits == 0 || bits == 32) return a.s_addr == n.s_addr;
  const std::uint32_t mask = 0xffffffffu << (32 - bits);
  return ((ntohl(a.s_addr) ^ ntohl(n.s_addr)) & mask) == 0;
}

bool cidr6_match(const std::string& address, const std::string& network, unsigned bits) {
  in6_addr a, n;
  if (bits == 0) bits = 128;
  const unsigned bytes = bits / 8, rest = bits % 8;
  if (bytes > 16 || (bytes == 16 && rest)) return false;
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1 ||
      inet_pton(AF_INET6, network.c_str(), &n) != 1)
    return false;
  if (std::memcmp(a.s6_addr, n.s6_addr, bytes) != 0) return false;
  return !rest || ((a.s6_addr[bytes] ^ n.s6_addr[bytes]) & (0xff << (8 - rest))) == 0;
}

// Whether `list` (no_proxy) names `host` (an IPv6 address without brackets
// and zone), as curl 7.88 reads it: "*" alone names every host; otherwise
// entries separated by commas, blanks or tabs. A name matches an entry
// equal to it or to one of its parent domains (a leading dot and a
// trailing dot of the entry, and a trailing dot of the name, ignored, any
// case); an address matches an address entry, or a network written with a
// mask ("10.0.0.0/8", "::1/128"; the mask read as C's atoi reads it, no
// mask or /0 meaning the address alone). curl 7.88 compares an IPv6 host as
// a name, where later curl and its own documentation read networks: so
// does this.
bool named_by(const std::string& list, const std::string& host) {
  if (list == "*") return true;
  if (host.empty()) return false;
  enum { kName, kV4, kV6 } type = kName;
  std::size_t namelen = host.size();
  if (is_ipv4(host)) type = kV4;
  else if (is_ipv6(host)) type = kV6;
  else if (host[namelen - 1] == '.') --namelen;
  const std::string name = lower(host.substr(0, namelen));
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (is_blank(list[at]) || list[at] == ',')) ++at;
    const std::size_t from = at;
    while (at < list.size() && !is_blank(list[at]) && list[at] != ',') ++at;
    std::string token = list.substr(from, at - from);
    if (token.empty()) continue;
    if (type == kName) {
      if (token.back() == '.') token.pop_back();
      if (!token.empty() && token[0] == '.') token.erase(0, 1);
      token = lower(token);
      if (token.size() == name.size()
              ? token == name
              : token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
                    name.compare(name.size() - token.size(), token.size(), token) == 0)
        return true;
    } else if (token.size() < 128) {
      unsigned bits = 0;
      if (const auto slash = token.find('/'); slash != std::string::npos) {
        bits = static_cast<unsigned>(
            static_cast<int>(std::strtol(token.c_str() + slash + 1, nullptr, 10)));
        token.erase(slash);
      }
      if (type == kV4 ? cidr4_match(host, token, bits) : cidr6_match(host, token, bits))
        return true;
    }
  }
  return false;
}

// A proxy setting as it may be shown: nothing up to its last '@', where a
// user and password end, however they are written.
std::string shown(const std::string& text) {
  const auto at = text.rfind('@');
  if (at == std::string::npos) return text;
  const auto sep = text.find("://");
  const std::size_t from = sep == std::string::npos || sep > at ? 0 : sep + 3;
  return text.substr(0, from) + text.substr(at + 1);
}

// "[http://][user:password@]host[:port]", read as curl reads it (the port
// defaults to 1080; path, query and fragment are ignored). Any other scheme
// is refused rather than ignored: nothing goes straight to the server when
// the proxy named cannot be used.
bool parse_proxy(const std::string& text, Proxy& p, std::string& why) {
  const std::string syntax = "Unsupported proxy syntax in '" + shown(text) + "'";
  Pieces u;
  const Reading r = has_junk(text) ? Reading::Bad : read_pieces(text, u);
  if (r == Reading::Ok && !u.scheme.empty() && u.scheme != "http") {
    why = "Unsupported proxy scheme for '" + shown(text) + "'";
    return false;
  }
  if (r == Reading::NoIdn) {
    why = "the run-time module idn (libidn2) cannot be loaded";
    return false;
  }
  // An '@' past the host: a password holding '/', '?' or '#' unencoded.
  // curl would take the text before it for the proxy's host (a piece of
  // the user's name or password); it is refused here.
  if (r != Reading::Ok || u.rest.find('@') != std::string::npos) {
    why = syntax;
    return false;
  }
  p.host = dialed(u.host);
  p.port = u.port < 0 ? 1080 : u.port;
  if (u.has_login) {
    const auto colon = u.login.find(':');
    p.user = percent_decoded(u.login.substr(0, colon));
    if (colon != std::string::npos) p.password = percent_decoded(u.login.substr(colon + 1));
    p.credentials = true;
  }
  return true;
}

// "host:port", an IPv6 address in brackets.
std::string authority(const Host& h, int port) {
  return (h.ipv6 ? "[" + h.name + "]" : h.name) + ":" + std::to_string(port);
}

}  // namespace

bool route_for(const std::string& url, Route& r, std::string& why) {
  r = Route{};
  Pieces u;
  const Reading read = has_junk(url) ? Reading::Bad : read_pieces(url, u);
  // Before the host is judged: curl names an unknown scheme first.
  if (read != Reading::Bad && u.scheme != "https" && u.scheme != "http" && !u.scheme.empty()) {
    why = "Protocol \"" + u.scheme + "\" not supported";
    return false;
  }
  if (read == Reading::NoIdn) {
    why = "the run-time module idn (libidn2) cannot be loaded";
    return false;
  }
  // A URL without a scheme is refused where curl would take it for http:
  // a setting meant for https must not send in clear.
  if (read != Reading::Ok || u.scheme.empty()) {
    why = kBadUrl;
    return false;
  }
  const Host& h = u.host;
  r.scheme = u.scheme;
  r.host = dialed(h);
  r.port = u.port < 0 ? (r.tls() ? 443 : 80) : u.port;
  r.path = target(u.rest);
  r.host_is_address = h.ipv6 || is_ipv4(h.name);
  // SNI and the certificate take a name without its trailing dot, in lower
  // case, as curl gives them; a name that would be left empty stays as it
  // is, so that it names no certificate.
  r.tls_name = r.host_is_address ? h.name : lower(h.name);
  if (!r.host_is_address && r.tls_name.size() > 1 && r.tls_name.back() == '.')
    r.tls_name.pop_back();
  r.authority = authority(h, r.port);
  const bool default_port = r.port == (r.tls() ? 443 : 80);
  r.host_header = default_port ? (h.ipv6 ? "[" + h.name + "]" : h.name) : r.authority;
  const char* proxy = nullptr;
  const char* no_proxy = env_of("no_proxy", "NO_PROXY");
  if (!no_proxy || !named_by(no_proxy, h.name)) {
    proxy = r.tls() ? env_of("https_proxy", "HTTPS_PROXY") : env_of("http_proxy", nullptr);
    if (!proxy) proxy = env_of("all_proxy", "ALL_PROXY");
  }
  if (proxy) {
    Proxy p;
    if (!parse_proxy(proxy, p, why)) return false;
    r.proxy = std::move(p);
  }
  r.key = r.scheme + "://" + r.host + ":" + std::to_string(r.port) + " " + (proxy ? proxy : "");
  return true;
}

}  // namespace platform::http
