// A stand-in for the access layer: hands out a ticket (or none) and answers
// posts with queued replies, recording what was sent.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "invoicing/wsfe_frame.h"
#include "platform/text.h"

namespace invoicing_test {

struct FakePort : invoicing::ServicePort {
  bool has_ticket = true;
  comun::AccessCredentials give{"TOKEN-SECRET", "SIGN-SECRET"};
  std::vector<std::pair<std::string, std::string>> posts;  // request, action
  std::deque<taxaccess::WsReply> replies;

  bool ticket(comun::JobContext&, const std::string&, const std::string&,
              comun::AccessCredentials& cred) override {
    if (has_ticket) cred = give;
    return has_ticket;
  }
  taxaccess::WsReply post(comun::JobContext&, const std::string& request,
                          const std::string& action) override {
    posts.emplace_back(request, action);
    if (replies.empty()) return {taxaccess::WsReply::Kind::Empty, ""};
    taxaccess::WsReply r = replies.front();
    replies.pop_front();
    return r;
  }
};

struct PortFixture : JobFixture {
  FakePort* port;
  explicit PortFixture(const std::string& tag) : JobFixture(tag) {
    auto p = std::make_unique<FakePort>();
    port = p.get();
    invoicing::set_service_port(std::move(p));
  }
  ~PortFixture() { invoicing::set_service_port(nullptr); }
  void answer(const taxaccess::WsReply& r) { port->replies.push_back(r); }
  bool any_file_holds(const std::string& what) const {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (zorvtest::read_file(e.path()).find(what) != std::string::npos) return true;
    return false;
  }
};

// A recorded reply as the transport hands it over: a line break between tags.
inline std::string sample_reply(const std::string& name) {
  std::string t = zorvtest::read_file(std::string(ZORV_SOURCE_DIR) + "/tests/invoicing/data/" + name);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return platform::replace_all(t, "><", ">\r\n<");
}

inline taxaccess::WsReply text_reply(const std::string& t) {
  return {taxaccess::WsReply::Kind::Text, t};
}
inline taxaccess::WsReply transport_error() { return {taxaccess::WsReply::Kind::Error, "ERROR"}; }
inline taxaccess::WsReply empty_reply() { return {taxaccess::WsReply::Kind::Empty, ""}; }
inline taxaccess::WsReply no_object() { return {taxaccess::WsReply::Kind::NoObject, ""}; }

// A SOAP fault, as the service sends it for a request it cannot read.
inline std::string fault_reply() {
  return platform::replace_all(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode><faultstring>Server was unable to process request."
      "</faultstring><detail /></soap:Fault></soap:Body></soap:Envelope>",
      "><", ">\r\n<");
}

// A reply of `operation` whose result holds `inner`.
inline std::string result_reply(const std::string& operation, const std::string& inner) {
  return platform::replace_all(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" + operation +
          "Response xmlns=\"http://ar.gov.afip.dif.FEV1/\"><" + operation + "Result>" + inner +
          "</" + operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>",
      "><", ">\r\n<");
}

// The request without its Token and Sign lines: what a copy must hold.
inline std::string without_credentials(const std::string& request) {
  return platform::replace_all(
      platform::replace_all(request, "         <Token>TOKEN-SECRET</Token>\r\n", ""),
      "         <Sign>SIGN-SECRET</Sign>\r\n", "");
}

}  // namespace invoicing_test
