// XML reading (pugixml): no DTDs, no external entities, the predefined
// entities decoded. Texts in and out are UTF-8.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
}

namespace platform::xml {

struct Element {
  std::string name;  // as written, namespace prefix included ("soap:Body")
  std::string text;  // the element's own text: its direct text children, joined
  int depth = 0;     // 0 for the root element
};

class Document {
 public:
  // A text that is not well-formed XML gives a document without elements.
  // An XML declaration inside the text (a reply that embeds a decoded
  // document) is skipped like a processing instruction.
  explicit Document(std::string_view utf8);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  bool ok() const { return ok_; }
  // Every element in document order (a parent before its children).
  std::vector<Element> walk() const;
  // The same, one element at a time, nothing kept: for texts of any size.
  void each(const std::function<void(const Element&)>& f) const;
  // The elements of exactly this name, in document order: the first one
  // anywhere, then the next ones.
  std::vector<Element> find(std::string_view name) const;
  // The tree itself for callers that need structure.
  const pugi::xml_document& raw() const { return *doc_; }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  bool ok_ = false;
};

// Every element below `under` in document order, a parent before its
// children. Walked without recursion, so any depth of nesting is safe.
void for_each_element(const pugi::xml_node& under, const std::function<void(const pugi::xml_node&)>& f);

// Convenience: Document(text).walk().
std::vector<Element> walk(std::string_view utf8);

// Entity form of a value placed between tags: &, <, >, and both quotes, so
// that no value can open or close an element.
std::string escape(std::string_view value);

}  // namespace platform::xml
