// Shared set-up of the taxpayer tests: a temporary folder as input and
// output folder, the result, tax and error files, the message boxes
// recorded in memory, and a stand-in for the access layer.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comun/job_context.h"
#include "platform/ui.h"
#include "taxpayer/datoscuit.h"
#include "support/files.h"

namespace taxpayer_test {

// Answers a fixed ticket and a fixed reply; keeps what was asked.
struct FakePort : taxpayer::RegistryPort {
  bool has_ticket = true;
  comun::AccessCredentials cred{"TOKEN-1", "SIGN-1"};
  taxaccess::WsReply reply;
  std::vector<std::string> ticket_files;
  std::vector<std::string> requests;
  std::string url_at_post;

  bool ticket(comun::JobContext&, const std::string& file, const std::string&,
              comun::AccessCredentials& c) override {
    ticket_files.push_back(file);
    if (has_ticket) c = cred;
    return has_ticket;
  }
  taxaccess::WsReply post(comun::JobContext& job, const std::string& request) override {
    requests.push_back(request);
    url_at_post = job.endpoints.CWSNEGURL;
    return reply;
  }
};

struct JobFixture {
  std::filesystem::path dir;
  comun::JobContext job;
  platform::ui::ScriptedBackend* ui = nullptr;
  FakePort* port = nullptr;

  explicit JobFixture(const std::string& tag) {
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("zorv-tax-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    job.CPATHIN = dir.string() + "/";
    job.CPATHOUT = dir.string() + "/";
    job.CFILEERROR = job.CPATHOUT + "zorverro.txt";
    job.CFILESALIDA = job.CPATHOUT + "zorvcae.csv";
    job.CFILESALIDAIMP = job.CPATHOUT + "zorvcuitimp.csv";
    job.LXMLDIFERENCIADO = false;
    auto b = std::make_unique<platform::ui::ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
    auto p = std::make_unique<FakePort>();
    port = p.get();
    taxpayer::set_registry_port(std::move(p));
  }
  ~JobFixture() {
    taxpayer::set_registry_port(nullptr);
    platform::ui::set_backend(nullptr);
    std::filesystem::remove_all(dir);
  }
  void reply_text(const std::string& xml) {
    port->reply.kind = taxaccess::WsReply::Kind::Text;
    port->reply.text = xml;
  }
  std::string errors() const { return zorvtest::read_file(job.CFILEERROR); }
  std::string file(const std::string& name) const { return zorvtest::read_file(dir / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  std::string box_texts() const {
    std::string out;
    for (const auto& b : ui->boxes) out += b.text + "|";
    return out;
  }
};

}  // namespace taxpayer_test
