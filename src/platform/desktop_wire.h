// The messages between the run and the windows' helper process (see
// platform/desktop_link.h): the window descriptions as JSON values, the
// framing, and the request/answer loop both ends share. Internal to the
// platform layer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/report_doc.h"

namespace platform::desktop {

// Every field of every description in platform/desktop.h and
// platform/report_doc.h crosses to the helper: a field added there is added
// here too (the loopback run of the desktop tests shows one left out).
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Rgb, r, g, b)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Rect, x, y, width, height)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Font, family, points, bold)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TextWindowSpec, name, title, width, height, edit_name, edit, text)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WalertSpec::Label, name, text, rect)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WalertSpec::Button, name, caption, tooltip, rect)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WalertSpec, name, title, width, height, label_font, button_font,
                                                labels, buttons)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WachoiceSpec, name, title, items, initial_row, width, height,
                                                grid_name, grid, header, column_width, font, color, background)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NoticeSpec, name, title, width, height, background, font,
                                                label_name, label, label_text, timer_name, period_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(WaitSpec, name, title, width, height, background, font, lines,
                                                label_rects, progress_name, progress)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StatusItem, kind, text, width)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Field, name, type, len, dec)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EditorSpec, name, title, width, height, date_format, epoch)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PickerColumn, caption, field, width)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PickerSpec, name, title, width, height, font, browse_name, browse,
                                                columns, tooltip, button_name, button_caption, button)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FileDialogSpec, title, filter_name, pattern, folder)

// The list picker's callback travels as a number of the run's (below).
inline void to_json(nlohmann::json& j, const AchoiceSpec& s) {
  j = {{"title", s.title},     {"items", s.items},       {"available", s.available}, {"initial", s.initial},
       {"multiple", s.multiple}, {"width", s.width},     {"height", s.height},       {"background", s.background},
       {"font", s.font},       {"list_name", s.list_name}, {"list", s.list},         {"list_font", s.list_font}};
}
inline void from_json(const nlohmann::json& j, AchoiceSpec& s) {
  const AchoiceSpec d;
  s.title = j.value("title", d.title);
  s.items = j.value("items", d.items);
  s.available = j.value("available", d.available);
  s.initial = j.value("initial", d.initial);
  s.multiple = j.value("multiple", d.multiple);
  s.width = j.value("width", d.width);
  s.height = j.value("height", d.height);
  s.background = j.value("background", d.background);
  s.font = j.value("font", d.font);
  s.list_name = j.value("list_name", d.list_name);
  s.list = j.value("list", d.list);
  s.list_font = j.value("list_font", d.list_font);
}

}  // namespace platform::desktop

namespace platform::report {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Style, font, size, bold, italic, color)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Item, row, column, text, style)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Page, items)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Document, title, landscape, paper_width, paper_height, font, pages)
}  // namespace platform::report

namespace platform::desktop::wire {

using Json = nlohmann::json;

// One end of the conversation: whole messages in and out.
class Wire {
 public:
  virtual ~Wire() = default;
  // False when the other end is gone.
  virtual bool send(const Json& message) = 0;
  // nullopt when the other end is gone or sent something unreadable.
  virtual std::optional<Json> receive() = 0;
  // Ends this end's part; nothing is sent or received afterwards.
  virtual void close() {}
};

// A socket: each message a 4-byte little-endian length and its MessagePack
// bytes. Never raises SIGPIPE.
class FdWire final : public Wire {
 public:
  explicit FdWire(int fd) : fd_(fd) {}
  bool send(const Json& message) override;
  std::optional<Json> receive() override;
  void close() override;

 private:
  int fd_;
};

// The requests of one end and the answers to them. A request is an object
// with "call"; its answer {"ret": value}. While an end waits for an answer it
// serves the other end's requests, so calls nest in both directions.
class Peer {
 public:
  explicit Peer(Wire& wire) : wire_(wire) {}
  virtual ~Peer() = default;
  // Sends a request and answers its "ret"; nullopt when the conversation
  // broke meanwhile (broken() has been called).
  std::optional<Json> call(const Json& request);
  // Serves one request of the other end; false when the conversation broke
  // or was over.
  bool step();

 protected:
  // The answer to a request of the other end.
  virtual Json serve(const Json& request) = 0;
  // The other end is gone or out of step; called once per failure.
  virtual void broken() = 0;

 private:
  Wire& wire_;
};

// Both ends in one thread, for loopback_link(): a message is handed over in
// its MessagePack bytes, and an end that waits for one lets the other end
// serve what it was sent.
class QueueWire final : public Wire {
 public:
  QueueWire(std::deque<std::string>& in, std::deque<std::string>& out) : in_(in), out_(out) {}
  void set_peer(Peer* peer) { peer_ = peer; }
  bool send(const Json& message) override;
  std::optional<Json> receive() override;
  void close() override { closed_ = true; }

 private:
  bool closed_ = false;
  std::deque<std::string>& in_;
  std::deque<std::string>& out_;
  Peer* peer_ = nullptr;
};

// The helper's end: the windows of the module in its process, served to
// the run (serve() over a socket, loopback_link() over queues).
class Server final : public Peer {
 public:
  Server(Wire& wire, Desktop& desktop, report::DesktopReport* report);
  ~Server() override;
  // Asks the run for what one of its callbacks answers; nullopt once the
  // run is gone.
  std::optional<Json> back(std::uint64_t callback, const char* method, Json args = nullptr);

 protected:
  Json serve(const Json& request) override;
  void broken() override { gone_ = true; }

 private:
  Desktop& desktop_;
  report::DesktopReport* report_;
  bool gone_ = false;
  // The windows that outlive a call, by the run's numbers.
  std::map<std::uint64_t, std::unique_ptr<Notice>> notices_;
  std::map<std::uint64_t, std::unique_ptr<WaitWindow>> waits_;
  std::map<std::uint64_t, std::unique_ptr<AppWindow>> apps_;
};

}  // namespace platform::desktop::wire
