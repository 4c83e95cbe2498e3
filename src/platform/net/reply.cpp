// Requests as they go out and replies as they come in, written and read
// by Boost.Beast.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <limits>
#include <sstream>

#include "platform/net/net.h"

namespace platform::http::net {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A reply body kept up to one byte past the allowed length: the caller
// then knows it was longer, and a server cannot fill the memory.
struct CappedBody {
  struct value_type {
    std::string data;
    std::size_t max = 0;
    bool over = false;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length)
        v_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, v_.max + 1)));
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        const std::size_t room = v_.max + 1 - std::min(v_.data.size(), v_.max + 1);
        const std::size_t n = std::min(room, b.size());
        v_.data.append(static_cast<const char*>(b.data()), n);
        taken += n;
        if (n < b.size()) {
          v_.over = true;
          ec = bhttp::error::body_limit;
          return taken;
        }
      }
      ec = {};
      return taken;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

// Largest reply head taken, as curl allows.
constexpr std::uint32_t kMaxHeadBytes = 100 * 1024;

}  // namespace

// The request as it goes out: the caller's headers in their order, a name
// ending in ":" as given ("SOAPAction:" gives "SOAPAction:: None"), no
// User-Agent. Through a plain HTTP proxy the target is the whole URL and
// the proxy's credentials go with it (there is no tunnel to keep them out of).
std::string request_text(const Route& r, const std::vector<Header>& headers,
                         const std::string* body) {
  const Proxy* plain_proxy = r.tls() || !r.proxy ? nullptr : &*r.proxy;
  bhttp::request<bhttp::string_body> req;
  req.method(body ? bhttp::verb::post : bhttp::verb::get);
  req.target(plain_proxy ? r.scheme + "://" + r.host_header + r.path : r.path);
  req.version(11);
  req.set(bhttp::field::host, r.host_header);
  req.set(bhttp::field::accept, "*/*");
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    req.insert(name, value);
    if (beast::iequals(name, "content-type")) has_type = true;
  }
  // The type a form post gets when the caller names none.
  if (body && !has_type) req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  if (plain_proxy && plain_proxy->credentials)
    req.set(bhttp::field::proxy_authorization, proxy_authorization(*plain_proxy));
  if (body) {
    req.body() = *body;
    req.prepare_payload();
  }
  std::ostringstream text;
  text << req;
  return text.str();
}

// Reads one reply: interim answers (1xx) are passed over, the body is kept
// up to one byte past `max`. A reply cut short by a closed connection or the
// time-out leaves the part of its body that came in `out.body`.
std::optional<Failure> read_reply(Connection& c, const Limits& l, std::size_t max, Reply& out) {
  std::string in;
  std::size_t received = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    bhttp::response_parser<CappedBody> p;
    // The body keeps what it can itself. (Beast's "no limit", boost::none,
    // refuses every body whose head arrives without it.)
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.header_limit(kMaxHeadBytes);
    p.eager(true);
    p.get().body().max = max;
    const auto cut_short = [&p, &out](Failure f) {
      out.body = std::move(p.get().body().data);
      return f;
    };
    bool over = false;
    while (!p.is_done()) {
      if (!in.empty()) {
        beast::error_code ec;
        const std::size_t used = p.put(boost::asio::buffer(in), ec);
        in.erase(0, used);
        if (ec == bhttp::error::body_limit && p.get().body().over) {
          over = true;
          break;
        }
        if (ec && ec != bhttp::error::need_more)
          return Failure{Response::Outcome::Failed, "Weird server reply"};
        if (!ec && used > 0) continue;
      }
      if (p.is_done()) break;
      const IoResult r = read_some(c, buf.data(), buf.size(), l.total_until);
      if (r.how == Io::TimedOut) {
        // As curl counts them: the body's bytes, out of its length when the
        // head gave one.
        const auto length =
            p.is_header_done() ? p.content_length() : boost::optional<std::uint64_t>();
        return cut_short(timed_out(l, Phase::Transfer, p.get().body().data.size(),
                                   length ? std::optional<std::uint64_t>(*length) : std::nullopt));
      }
      if (r.how == Io::Failed) return cut_short(Failure{Response::Outcome::Failed, r.error});
      if (r.how == Io::Eof) {
        if (p.is_header_done()) {
          beast::error_code ec;
          p.put_eof(ec);
          if (!ec) break;
          // The body ended before its length or its last chunk, said as curl says it.
          const auto left = p.content_length_remaining();
          return cut_short(Failure{
              Response::Outcome::Failed,
              left ? "transfer closed with " + std::to_string(*left) + " bytes remaining to read"
                   : "transfer closed with outstanding read data remaining"});
        }
        // No status line at all: the server closed the connection without
        // a word (a kept connection it dropped under the request, too).
        return Failure{Response::Outcome::Failed,
                       received == 0 ? "Empty reply from server"
                                     : "Failure when receiving data from the peer"};
      }
      received += r.n;
      in.append(buf.data(), r.n);
    }
    const unsigned status = p.get().result_int();
    if (!over && status >= 100 && status < 200 && status != 101) continue;
    out.status = status;
    out.body = std::move(p.get().body().data);
    out.reusable = !over && in.empty() && p.keep_alive() && !p.need_eof();
    return std::nullopt;
  }
}

}  // namespace platform::http::net
