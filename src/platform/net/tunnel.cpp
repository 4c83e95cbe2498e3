// The tunnel through an HTTP proxy: the CONNECT, with the proxy's
// credentials on it and on nothing sent through the tunnel, and the proxy's
// answer read by Boost.Beast.
#include <openssl/evp.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <regex>
#include <sstream>

#include "platform/net/net.h"

namespace platform::http::net {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The most of a proxy's answer read (Beast's own bound on a head).
constexpr std::size_t kMaxAnswerBytes = 8192;

// A proxy's status line as curl reads it: "HTTP/1.", a minor version, blanks
// and the status, whatever follows (the reason phrase, which a client
// ignores: small proxies leave it out, or its blank too). Beast is given it
// as "HTTP/1.1 <status> " (a tunnel's answer means the same in any HTTP/1
// version). Any other line goes as it came, for Beast to judge.
std::string status_as_read(const std::string& line) {
  static const std::regex curls(R"(HTTP/1\.[0-9]+[ \t]+([0-9]{3})([^0-9].*)?)");
  std::smatch m;
  return std::regex_match(line, m, curls) ? "HTTP/1.1 " + m[1].str() + " " : line;
}

}  // namespace

std::string proxy_authorization(const Proxy& p) {
  return "Basic " + base64(p.user + ":" + p.password);
}

// The tunnel through an HTTP proxy to the server: the proxy's credentials
// go on this CONNECT and on nothing sent through the tunnel.
std::optional<Failure> open_tunnel(Connection& c, const Route& r, const Limits& l) {
  bhttp::request<bhttp::empty_body> req{bhttp::verb::connect, r.authority, 11};
  req.set(bhttp::field::host, r.authority);
  if (r.proxy->credentials)
    req.set(bhttp::field::proxy_authorization, proxy_authorization(*r.proxy));
  std::ostringstream text;
  text << req;
  const IoResult w = write_all(c, text.str(), l.setup_until(), l.cancel_fd);
  if (w.how == Io::TimedOut) return timed_out(l, Phase::Connect);
  if (w.how != Io::Done) return Failure{Response::Outcome::Failed, w.error};

  // The answer is read one byte at a time, so nothing of what follows it
  // (the server's side of the TLS handshake) is taken from the socket, and
  // handed to Beast a line at a time, each line as curl reads it: ended by
  // CR LF or a bare LF (which RFC 9112 lets a recipient take for a line's
  // end), the status line by its status alone.
  const Failure unreadable{Response::Outcome::Failed,
                           "Proxy CONNECT aborted: the proxy's answer cannot be read"};
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.skip(true);  // a tunnel's answer has no body to read
  std::string line, lines;
  bool status_line = true;
  while (!reply.is_header_done()) {
    char ch;
    const IoResult r = read_some(c, &ch, 1, l.setup_until(), l.cancel_fd);
    if (r.how == Io::TimedOut) return timed_out(l, Phase::Connect);
    if (r.how == Io::Eof) return Failure{Response::Outcome::Failed, "Proxy CONNECT aborted"};
    if (r.how == Io::Failed) return Failure{Response::Outcome::Failed, r.error};
    line += ch;
    if (lines.size() + line.size() > kMaxAnswerBytes) return unreadable;
    if (ch != '\n') continue;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines += (status_line ? status_as_read(line) : line) + "\r\n";
    line.clear();
    status_line = false;
    beast::error_code ec;
    const std::size_t used = reply.put(boost::asio::buffer(lines), ec);
    lines.erase(0, used);
    if (ec && ec != bhttp::error::need_more) return unreadable;
  }
  const unsigned status = reply.get().result_int();
  if (status / 100 != 2)
    return Failure{Response::Outcome::Failed,
                   "CONNECT tunnel failed, response " + std::to_string(status)};
  return std::nullopt;
}

}  // namespace platform::http::net
