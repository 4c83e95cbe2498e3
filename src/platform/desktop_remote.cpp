// The run's end of the conversation with the windows' helper process, and
// the links of platform/desktop_link.h.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/desktop_link.h"
#include "platform/desktop_wire.h"
#include "platform/module.h"

extern char** environ;

namespace platform::desktop {

namespace {

using wire::Json;

// How the helper ended, for the line on standard error. The helper ends
// with code 1 only when the kit ends it, which it does when the display
// connection breaks (see src/desktop/helper/main.cpp).
std::string ending(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
    return "se perdió la pantalla (el proceso de ventanas terminó con el código 1)";
  if (WIFEXITED(status))
    return "se cerraron las ventanas de escritorio (el proceso de ventanas terminó con el código " +
           std::to_string(WEXITSTATUS(status)) + ")";
  if (WIFSIGNALED(status))
    return "se cerraron las ventanas de escritorio (el proceso de ventanas terminó por la señal " +
           std::to_string(WTERMSIG(status)) + ")";
  return "se cerraron las ventanas de escritorio";
}

// Waits for the helper's end: it ends by itself once its socket is closed
// or broken; one that has not ended within two seconds is ended here.
int reap(pid_t pid) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The wire is built before the conversation that uses it.
struct WireHolder {
  explicit WireHolder(std::unique_ptr<wire::Wire> w) : owned_(std::move(w)) {}
  std::unique_ptr<wire::Wire> owned_;
};

// The run's side: its requests, and the callbacks of its callers that the
// helper asks for while a window is up. Once over (lost, or closed by the
// run) every request answers nothing at once.
class Conversation final : private WireHolder, public wire::Peer {
 public:
  using Handler = std::function<Json(const std::string& method, const Json& args)>;

  Conversation(std::unique_ptr<wire::Wire> w, pid_t helper)
      : WireHolder(std::move(w)), Peer(*owned_), helper_(helper) {}

  std::optional<Json> request(const Json& q) {
    if (over_) return std::nullopt;
    return call(q);
  }
  // The answer as a T; `otherwise` when there is none (the windows are
  // lost) or it makes no sense (then they are lost from now on).
  template <class T>
  T answer(const std::optional<Json>& r, T otherwise) {
    if (!r || r->is_null()) return otherwise;
    try {
      return r->get<T>();
    } catch (const nlohmann::json::exception&) {
      lose("respuesta inválida del proceso de ventanas");
      return otherwise;
    }
  }
  bool over() const { return over_; }
  std::uint64_t number() { return ++next_; }
  std::uint64_t add(Handler h) {
    const auto id = number();
    handlers_[id] = std::move(h);
    return id;
  }
  void remove(std::uint64_t id) { handlers_.erase(id); }

  // The run's own end of the conversation: no line, the helper ends.
  void close() {
    if (over_) return;
    over_ = true;
    owned_->close();
    if (helper_ > 0) reap(helper_);
  }

 protected:
  Json serve(const Json& q) override {
    auto it = handlers_.find(q.value("id", std::uint64_t{0}));
    if (q.value("call", "") != "cb" || it == handlers_.end()) return nullptr;
    const Handler h = it->second;  // a callback may end its own registration
    try {
      return h(q.value("m", ""), q.contains("a") ? q["a"] : Json());
    } catch (const nlohmann::json::exception&) {
      lose("respuesta inválida del proceso de ventanas");
      return nullptr;
    } catch (...) {
      // The window waiting for this answer will not get one.
      lose("una ventana quedó sin respuesta");
      throw;
    }
  }
  void broken() override { lose(""); }

 private:
  void lose(const std::string& why) {
    if (over_) return;
    over_ = true;
    owned_->close();
    std::string what = "se cerraron las ventanas de escritorio";
    if (helper_ > 0) {
      const int status = reap(helper_);
      if (why.empty() && status != -1) what = ending(status);
    }
    if (!why.empty()) what += " (" + why + ")";
    std::fprintf(stderr, "zorvtak: %s; los mensajes siguen por esta salida\n", what.c_str());
    std::fflush(stderr);
  }

  pid_t helper_;
  bool over_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Handler> handlers_;
};

using Shared = std::shared_ptr<Conversation>;

// A callback registered for the length of one call.
class Registered {
 public:
  Registered(Shared c, Conversation::Handler h) : c_(std::move(c)), id_(c_->add(std::move(h))) {}
  ~Registered() { c_->remove(id_); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  std::uint64_t id() const { return id_; }

 private:
  Shared c_;
  std::uint64_t id_;
};

Conversation::Handler source_handler(TableSource& src) {
  return [&src](const std::string& m, const Json& a) -> Json {
    if (m == "fields") return src.fields();
    if (m == "rows") return src.rows();
    if (m == "read") return src.read(a.get<std::uint32_t>());
    if (m == "deleted") return src.deleted(a.get<std::uint32_t>());
    if (m == "append") return src.append(a.get<std::vector<std::string>>());
    if (m == "change")
      return src.change(a.at("recno").get<std::uint32_t>(), a.at("values").get<std::vector<std::string>>());
    if (m == "remove") return src.remove(a.get<std::uint32_t>());
    if (m == "current") return src.current();
    if (m == "go_to") src.go_to(a.get<std::uint32_t>());
    else if (m == "header_clicked") src.header_clicked(a.get<int>());
    else if (m == "confirm") return src.confirm(a.at("question").get<std::string>(), a.at("title").get<std::string>());
    else if (m == "inform") src.inform(a.at("text").get<std::string>(), a.at("title").get<std::string>());
    return nullptr;
  };
}

// A window of the helper that outlives the call that made it; released
// there with this object.
class Held {
 public:
  Held(Shared c, std::uint64_t id) : c_(std::move(c)), id_(id) {}
  ~Held() { c_->request(Json{{"call", "release"}, {"id", id_}}); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 protected:
  void send(const char* call, Json q = Json::object()) const {
    q["call"] = call;
    q["id"] = id_;
    c_->request(q);
  }
  Shared c_;
  std::uint64_t id_;
};

class RemoteNotice final : public Notice, private Held {
 public:
  RemoteNotice(Shared c, std::uint64_t id, std::unique_ptr<Registered> tick)
      : Held(std::move(c), id), tick_(std::move(tick)) {}
  void show(const std::string& text) override { send("notice.show", {{"text", text}}); }
  void hide() override { send("notice.hide"); }
  void set_timer(bool enabled) override { send("notice.timer", {{"on", enabled}}); }
  bool visible() const override {
    return c_->answer(c_->request(Json{{"call", "notice.visible"}, {"id", id_}}), false);
  }

 private:
  std::unique_ptr<Registered> tick_;
};

class RemoteWait final : public WaitWindow, private Held {
 public:
  using Held::Held;
  void set_label(int n, const std::string& text) override { send("wait.label", {{"n", n}, {"text", text}}); }
  void set_progress_visible(bool visible) override { send("wait.progress_visible", {{"on", visible}}); }
  void set_progress(int value) override { send("wait.progress", {{"value", value}}); }
};

class RemoteApp final : public AppWindow, private Held {
 public:
  using Held::Held;
  void add_status_bar(const std::string& name, const Font& font, const std::vector<StatusItem>& items) override {
    send("app.status_bar", {{"name", name}, {"font", font}, {"items", items}});
  }
  void add_frame(const std::string& name, const Rect& rect) override {
    send("app.frame", {{"name", name}, {"rect", rect}});
  }
  void run(const std::function<bool()>& may_close) override {
    std::unique_ptr<Registered> cb;
    if (may_close)
      cb = std::make_unique<Registered>(c_, [&may_close](const std::string&, const Json&) -> Json { return may_close(); });
    send("app.run", {{"may_close", cb ? cb->id() : 0}});
  }
};

// The windows as the helper shows them.
class Remote final : public Desktop, public report::DesktopReport {
 public:
  explicit Remote(Shared c) : c_(std::move(c)) {}
  ~Remote() override { c_->close(); }
  bool lost() const { return c_->over(); }

  bool box(BoxKind kind, const std::string& title, const std::string& text) override {
    return ask<bool>({{"call", "box"}, {"kind", static_cast<int>(kind)}, {"title", title}, {"text", text}}, false);
  }
  void beep() override { c_->request({{"call", "beep"}}); }
  void text_window(const TextWindowSpec& desc) override { c_->request({{"call", "text_window"}, {"desc", desc}}); }
  int walert(const WalertSpec& desc) override { return ask<int>({{"call", "walert"}, {"desc", desc}}, 0); }
  int wachoice(const WachoiceSpec& desc) override { return ask<int>({{"call", "wachoice"}, {"desc", desc}}, 0); }
  std::optional<std::vector<int>> achoice(const AchoiceSpec& desc) override {
    std::unique_ptr<Registered> cb;
    if (desc.unavailable)
      cb = std::make_unique<Registered>(c_, [&desc](const std::string&, const Json&) -> Json {
        desc.unavailable();
        return nullptr;
      });
    auto r = c_->request({{"call", "achoice"}, {"desc", desc}, {"unavailable", cb ? cb->id() : 0}});
    auto chosen = c_->answer(r, std::vector<int>{});
    if (!r || r->is_null() || c_->over()) return std::nullopt;
    return chosen;
  }
  std::unique_ptr<Notice> notice(const NoticeSpec& desc, std::function<void()> tick) override {
    const auto id = c_->number();
    std::unique_ptr<Registered> cb;
    if (tick)
      cb = std::make_unique<Registered>(c_, [tick = std::move(tick)](const std::string&, const Json&) -> Json {
        tick();
        return nullptr;
      });
    c_->request({{"call", "notice"}, {"id", id}, {"desc", desc}, {"tick", cb ? cb->id() : 0}});
    return std::make_unique<RemoteNotice>(c_, id, std::move(cb));
  }
  std::unique_ptr<WaitWindow> wait_window(const WaitSpec& desc) override {
    const auto id = c_->number();
    c_->request({{"call", "wait"}, {"id", id}, {"desc", desc}});
    return std::make_unique<RemoteWait>(c_, id);
  }
  void balloon(const std::string& title, const std::string& text, const std::string& icon) override {
    c_->request({{"call", "balloon"}, {"title", title}, {"text", text}, {"icon", icon}});
  }
  std::unique_ptr<AppWindow> app_window(const std::string& name, const Rect& rect, const std::string& title) override {
    const auto id = c_->number();
    c_->request({{"call", "app"}, {"id", id}, {"name", name}, {"rect", rect}, {"title", title}});
    return std::make_unique<RemoteApp>(c_, id);
  }
  void table_editor(TableSource& source, const EditorSpec& desc) override {
    Registered cb(c_, source_handler(source));
    c_->request({{"call", "editor"}, {"source", cb.id()}, {"desc", desc}});
  }
  bool picker(TableSource& source, const PickerSpec& desc) override {
    Registered cb(c_, source_handler(source));
    return ask<bool>({{"call", "picker"}, {"source", cb.id()}, {"desc", desc}}, false);
  }
  std::optional<std::string> open_file(const FileDialogSpec& desc) override {
    return text_or_none(c_->request({{"call", "open_file"}, {"desc", desc}}));
  }
  Rect screen() override { return ask<Rect>({{"call", "screen"}}, Rect{0, 0, 0, 0}); }
  void process_events() override { c_->request({{"call", "process_events"}}); }

  // The report windows.
  std::optional<std::string> save_file(const std::string& proposed, const std::string& kind) override {
    return text_or_none(c_->request({{"call", "report.save"}, {"proposed", proposed}, {"kind", kind}}));
  }
  std::optional<std::string> choose_printer(const std::string& proposed) override {
    return text_or_none(c_->request({{"call", "report.printer"}, {"proposed", proposed}}));
  }
  bool preview(const report::Document& doc, const std::string& printer) override {
    return ask<bool>({{"call", "report.preview"}, {"doc", doc}, {"printer", printer}}, false);
  }

 private:
  template <class T>
  T ask(const Json& q, T otherwise) {
    return c_->answer(c_->request(q), otherwise);
  }
  // A chosen file or printer; none when cancelled or lost.
  std::optional<std::string> text_or_none(const std::optional<Json>& r) {
    if (!r || r->is_null()) return std::nullopt;
    auto s = c_->answer(r, std::string());
    if (c_->over()) return std::nullopt;
    return s;
  }
  Shared c_;
};

report::DesktopReport* module_report() {
  static report::DesktopReport* r = [] {
    auto entry = module::function<report::DesktopReport*()>(kModuleName, "zorv_desktop_report");
    return entry ? entry() : nullptr;
  }();
  return r;
}

// The helper, started with its end of a socket pair as descriptor 3, its
// standard input and output on /dev/null and the run's standard error. It
// answers {"hello": true} once its windows can be shown, or false and the
// reason.
std::unique_ptr<Remote> start_helper(std::string& why) {
  const std::string path = module::locate(kHelperName);
  if (path.empty()) {
    why = std::string(kHelperName) + ": no está en " + module::search_path();
    return nullptr;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    why = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  // Above the descriptors the child sets up, so dup2 onto 3 is never a
  // copy onto itself (which would leave it close-on-exec).
  const int theirs = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  ::close(sv[1]);
  if (theirs < 0) {
    ::close(sv[0]);
    why = std::string("fcntl: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, theirs, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  std::string arg0 = path, arg1 = "3";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(theirs);
  if (rc != 0) {
    ::close(sv[0]);
    why = path + ": " + std::strerror(rc);
    return nullptr;
  }
  auto w = std::make_unique<wire::FdWire>(sv[0]);
  auto hello = w->receive();
  if (!hello || !hello->value("hello", false)) {
    w->close();
    const int status = reap(pid);
    if (hello) why = hello->value("error", std::string("sin respuesta"));
    else why = std::string(kHelperName) + ": " + (status == -1 ? std::string("sin respuesta") : ending(status));
    return nullptr;
  }
  return std::make_unique<Remote>(std::make_shared<Conversation>(std::move(w), pid));
}

class HelperLink final : public Link {
 public:
  Desktop* desktop(std::string* error) override {
    if (!tried_) {
      tried_ = true;
      remote_ = start_helper(why_);
    }
    if (!remote_) {
      if (error) *error = why_;
      return nullptr;
    }
    return remote_->lost() ? nullptr : remote_.get();
  }
  report::DesktopReport* report() override { return desktop(nullptr) ? remote_.get() : nullptr; }

 private:
  bool tried_ = false;
  std::string why_;
  std::unique_ptr<Remote> remote_;
};

class ModuleLink final : public Link {
 public:
  Desktop* desktop(std::string* error) override { return load(error); }
  report::DesktopReport* report() override { return load(nullptr) ? module_report() : nullptr; }
};

// Like the module it serves, one for the process, never released: windows
// built through one link stay usable through the next, as in-process ones do.
class Loopback {
 public:
  Remote* remote(std::string* error) {
    if (!tried_) {
      tried_ = true;
      if (Desktop* here = load(&why_)) {
        auto run_end = std::make_unique<wire::QueueWire>(to_run_, to_helper_);
        auto* run_wire = run_end.get();
        server_ = std::make_unique<wire::Server>(helper_end_, *here, module_report());
        auto c = std::make_shared<Conversation>(std::move(run_end), -1);
        run_wire->set_peer(server_.get());
        helper_end_.set_peer(c.get());
        remote_ = std::make_unique<Remote>(std::move(c));
      }
    }
    if (!remote_ && error) *error = why_;
    return remote_ && !remote_->lost() ? remote_.get() : nullptr;
  }

 private:
  bool tried_ = false;
  std::string why_;
  std::deque<std::string> to_helper_, to_run_;
  wire::QueueWire helper_end_{to_helper_, to_run_};
  std::unique_ptr<wire::Server> server_;
  std::unique_ptr<Remote> remote_;
};

class LoopbackLink final : public Link {
 public:
  Desktop* desktop(std::string* error) override { return core().remote(error); }
  report::DesktopReport* report() override { return core().remote(nullptr); }

 private:
  static Loopback& core() {
    static auto* l = new Loopback;
    return *l;
  }
};

}  // namespace

std::unique_ptr<Link> helper_link() { return std::make_unique<HelperLink>(); }
std::unique_ptr<Link> module_link() { return std::make_unique<ModuleLink>(); }
std::unique_ptr<Link> loopback_link() { return std::make_unique<LoopbackLink>(); }

}  // namespace platform::desktop
