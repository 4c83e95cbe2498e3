#include "platform/xml.h"

#include <pugixml.hpp>

namespace platform::xml {
namespace {

void own_text(const pugi::xml_node& n, std::string& t) {
  t.clear();
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) t += c.value();
}

std::string own_text(const pugi::xml_node& n) {
  std::string t;
  own_text(n, t);
  return t;
}

// Every element below `root` in document order, a parent before its
// children, with its depth below root (0 for root's own children). A loop,
// not recursion: a hostile reply nests elements tens of thousands deep.
template <class F>
void visit(const pugi::xml_node& root, F&& f) {
  pugi::xml_node n = root.first_child();
  int depth = 0;
  while (n) {
    if (n.type() == pugi::node_element) {
      f(n, depth);
      if (pugi::xml_node c = n.first_child()) {
        n = c;
        ++depth;
        continue;
      }
    }
    while (!n.next_sibling()) {
      n = n.parent();
      --depth;
      if (!n || n == root) return;
    }
    n = n.next_sibling();
  }
}

}  // namespace

void for_each_element(const pugi::xml_node& under, const std::function<void(const pugi::xml_node&)>& f) {
  visit(under, [&](const pugi::xml_node& n, int) { f(n); });
}

Document::Document(std::string_view utf8) : doc_(std::make_unique<pugi::xml_document>()) {
  // pugixml never reads a DTD or resolves external entities; without
  // parse_doctype a DOCTYPE is skipped, and without parse_pi/parse_declaration
  // every <?...?>, an inner XML declaration included, is passed over.
  const unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                         pugi::parse_eol;
  auto res = doc_->load_buffer(utf8.data(), utf8.size(), flags, pugi::encoding_utf8);
  ok_ = static_cast<bool>(res) && doc_->document_element();
  if (!ok_) doc_->reset();
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

std::vector<Element> Document::walk() const {
  std::vector<Element> out;
  visit(*doc_, [&](const pugi::xml_node& n, int d) { out.push_back({n.name(), own_text(n), d}); });
  return out;
}

void Document::each(const std::function<void(const Element&)>& f) const {
  Element e;
  visit(*doc_, [&](const pugi::xml_node& n, int d) {
    e.name = n.name();
    own_text(n, e.text);
    e.depth = d;
    f(e);
  });
}

std::vector<Element> Document::find(std::string_view name) const {
  std::vector<Element> out;
  visit(*doc_, [&](const pugi::xml_node& n, int d) {
    if (name == n.name()) out.push_back({n.name(), own_text(n), d});
  });
  return out;
}

std::vector<Element> walk(std::string_view utf8) { return Document(utf8).walk(); }

std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace platform::xml
