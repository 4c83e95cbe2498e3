// The tunnel through an HTTP proxy: the CONNECT, with the proxy's
// credentials on it and on nothing sent through the tunnel, and the proxy's
// answer read by Boost.Beast.
#include <openssl/evp.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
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
  // (the server's side of the TLS handshake) is taken from the socket.
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.skip(true);  // a tunnel's answer has no body to read
  std::string head;
  while (!reply.is_header_done()) {
    char ch;
    const IoResult r = read_some(c, &ch, 1, l.setup_until(), l.cancel_fd);
    if (r.how == Io::TimedOut) return timed_out(l, Phase::Connect);
    if (r.how == Io::Eof) return Failure{Response::Outcome::Failed, "Proxy CONNECT aborted"};
    if (r.how == Io::Failed) return Failure{Response::Outcome::Failed, r.error};
    head += ch;
    beast::error_code ec;
    const std::size_t used = reply.put(boost::asio::buffer(head), ec);
    head.erase(0, used);
    if (ec && ec != bhttp::error::need_more)
      return Failure{Response::Outcome::Failed,
                     "Proxy CONNECT aborted: the proxy's answer cannot be read"};
  }
  const unsigned status = reply.get().result_int();
  if (status / 100 != 2)
    return Failure{Response::Outcome::Failed,
                   "CONNECT tunnel failed, response " + std::to_string(status)};
  return std::nullopt;
}

}  // namespace platform::http::net
