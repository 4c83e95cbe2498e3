// The helper's end of the conversation: each request of the run becomes the
// call of the module's windows it names, each callback of the caller a
// request back to the run.
#include "platform/desktop_link.h"
#include "platform/desktop_wire.h"

namespace platform::desktop::wire {

namespace {

// The caller's table, asked through the run while a browser is up. Once
// the run is gone every answer is empty (the helper is about to end).
class RemoteSource final : public TableSource {
 public:
  RemoteSource(Server& server, std::uint64_t id) : s_(server), id_(id) {}
  std::vector<Field> fields() override { return get<std::vector<Field>>("fields"); }
  std::vector<std::uint32_t> rows() override { return get<std::vector<std::uint32_t>>("rows"); }
  std::vector<std::string> read(std::uint32_t recno) override { return get<std::vector<std::string>>("read", recno); }
  bool deleted(std::uint32_t recno) override { return get<bool>("deleted", recno); }
  std::uint32_t append(const std::vector<std::string>& values) override {
    return get<std::uint32_t>("append", values);
  }
  std::uint32_t change(std::uint32_t recno, const std::vector<std::string>& values) override {
    return get<std::uint32_t>("change", Json{{"recno", recno}, {"values", values}});
  }
  bool remove(std::uint32_t recno) override { return get<bool>("remove", recno); }
  std::uint32_t current() override { return get<std::uint32_t>("current"); }
  void go_to(std::uint32_t recno) override { s_.back(id_, "go_to", recno); }
  void header_clicked(int column) override { s_.back(id_, "header_clicked", column); }
  bool confirm(const std::string& question, const std::string& title) override {
    return get<bool>("confirm", Json{{"question", question}, {"title", title}});
  }
  void inform(const std::string& text, const std::string& title) override {
    s_.back(id_, "inform", Json{{"text", text}, {"title", title}});
  }

 private:
  template <class T>
  T get(const char* method, Json args = nullptr) {
    auto r = s_.back(id_, method, std::move(args));
    if (!r || r->is_null()) return T{};
    // Called from the kit's event loop, which no exception may cross.
    try {
      return r->get<T>();
    } catch (const nlohmann::json::exception&) {
      return T{};
    }
  }
  Server& s_;
  std::uint64_t id_;
};

Json rect_json(const Rect& r) { return r; }

}  // namespace

Server::Server(Wire& wire, Desktop& desktop, report::DesktopReport* report)
    : Peer(wire), desktop_(desktop), report_(report) {}

Server::~Server() = default;

std::optional<Json> Server::back(std::uint64_t callback, const char* method, Json args) {
  if (gone_) return std::nullopt;
  return call(Json{{"call", "cb"}, {"id", callback}, {"m", method}, {"a", std::move(args)}});
}

Json Server::serve(const Json& q) {
  try {
    const std::string call = q.at("call").get<std::string>();
    const auto id = [&] { return q.at("id").get<std::uint64_t>(); };
    const auto text = [&](const char* key) { return q.at(key).get<std::string>(); };
    // Callbacks of the run, by its numbers; 0 when the caller gave none.
    const auto callback = [&](const char* key) { return q.value(key, std::uint64_t{0}); };

    if (call == "box") return desktop_.box(static_cast<BoxKind>(q.at("kind").get<int>()), text("title"), text("text"));
    if (call == "beep") {
      desktop_.beep();
      return nullptr;
    }
    if (call == "text_window") {
      desktop_.text_window(q.at("desc").get<TextWindowSpec>());
      return nullptr;
    }
    if (call == "walert") return desktop_.walert(q.at("desc").get<WalertSpec>());
    if (call == "wachoice") return desktop_.wachoice(q.at("desc").get<WachoiceSpec>());
    if (call == "achoice") {
      AchoiceSpec desc = q.at("desc").get<AchoiceSpec>();
      if (const auto cb = callback("unavailable")) desc.unavailable = [this, cb] { back(cb, "unavailable"); };
      auto chosen = desktop_.achoice(desc);
      return chosen ? Json(*chosen) : Json(nullptr);
    }
    if (call == "notice") {
      std::function<void()> tick;
      if (const auto cb = callback("tick")) tick = [this, cb] { back(cb, "tick"); };
      notices_[id()] = desktop_.notice(q.at("desc").get<NoticeSpec>(), std::move(tick));
      return nullptr;
    }
    if (call == "wait") {
      waits_[id()] = desktop_.wait_window(q.at("desc").get<WaitSpec>());
      return nullptr;
    }
    if (call == "app") {
      apps_[id()] = desktop_.app_window(text("name"), q.at("rect").get<Rect>(), text("title"));
      return nullptr;
    }
    if (call == "release") {
      const auto n = id();
      // Out of the table first: a window's destructor lets the kit run, and
      // a tick may come back here meanwhile.
      std::unique_ptr<Notice> notice;
      std::unique_ptr<WaitWindow> wait;
      std::unique_ptr<AppWindow> app;
      if (auto it = notices_.find(n); it != notices_.end()) notice = std::move(it->second), notices_.erase(it);
      if (auto it = waits_.find(n); it != waits_.end()) wait = std::move(it->second), waits_.erase(it);
      if (auto it = apps_.find(n); it != apps_.end()) app = std::move(it->second), apps_.erase(it);
      return nullptr;
    }
    if (call.rfind("notice.", 0) == 0) {
      auto it = notices_.find(id());
      if (it == notices_.end()) return nullptr;
      Notice& n = *it->second;
      if (call == "notice.show") n.show(text("text"));
      else if (call == "notice.hide") n.hide();
      else if (call == "notice.timer") n.set_timer(q.at("on").get<bool>());
      else if (call == "notice.visible") return n.visible();
      return nullptr;
    }
    if (call.rfind("wait.", 0) == 0) {
      auto it = waits_.find(id());
      if (it == waits_.end()) return nullptr;
      WaitWindow& w = *it->second;
      if (call == "wait.label") w.set_label(q.at("n").get<int>(), text("text"));
      else if (call == "wait.progress_visible") w.set_progress_visible(q.at("on").get<bool>());
      else if (call == "wait.progress") w.set_progress(q.at("value").get<int>());
      return nullptr;
    }
    if (call.rfind("app.", 0) == 0) {
      auto it = apps_.find(id());
      if (it == apps_.end()) return nullptr;
      AppWindow& w = *it->second;
      if (call == "app.status_bar") {
        w.add_status_bar(text("name"), q.at("font").get<Font>(), q.at("items").get<std::vector<StatusItem>>());
      } else if (call == "app.frame") {
        w.add_frame(text("name"), q.at("rect").get<Rect>());
      } else if (call == "app.run") {
        std::function<bool()> may_close;
        if (const auto cb = callback("may_close"))
          may_close = [this, cb] {
            auto r = back(cb, "may_close");
            return !r || !r->is_boolean() || r->get<bool>();
          };
        w.run(may_close);
      }
      return nullptr;
    }
    if (call == "balloon") {
      desktop_.balloon(text("title"), text("text"), text("icon"));
      return nullptr;
    }
    if (call == "editor" || call == "picker") {
      RemoteSource source(*this, callback("source"));
      if (call == "editor") {
        desktop_.table_editor(source, q.at("desc").get<EditorSpec>());
        return nullptr;
      }
      return desktop_.picker(source, q.at("desc").get<PickerSpec>());
    }
    if (call == "open_file") {
      auto file = desktop_.open_file(q.at("desc").get<FileDialogSpec>());
      return file ? Json(*file) : Json(nullptr);
    }
    if (call == "screen") return rect_json(desktop_.screen());
    if (call == "process_events") {
      desktop_.process_events();
      return nullptr;
    }
    if (call.rfind("report.", 0) == 0) {
      if (!report_) return nullptr;
      if (call == "report.save") {
        auto file = report_->save_file(text("proposed"), text("kind"));
        return file ? Json(*file) : Json(nullptr);
      }
      if (call == "report.printer") {
        auto printer = report_->choose_printer(text("proposed"));
        return printer ? Json(*printer) : Json(nullptr);
      }
      if (call == "report.preview") return report_->preview(q.at("doc").get<report::Document>(), text("printer"));
    }
  } catch (const nlohmann::json::exception&) {
    // A request we cannot read is answered empty; the run takes the
    // empty answer as the headless one.
  }
  return nullptr;
}

}  // namespace platform::desktop::wire

namespace platform::desktop {

void serve(int fd, Desktop& desktop, report::DesktopReport* report) {
  wire::FdWire w(fd);
  wire::Server server(w, desktop, report);
  while (server.step()) {
  }
}

}  // namespace platform::desktop
