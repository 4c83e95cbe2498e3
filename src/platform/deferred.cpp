#include "platform/deferred.h"

#include <utility>

namespace platform::deferred {

namespace {
std::function<void()>& slot() {
  static std::function<void()> work;
  return work;
}
}  // namespace

void set(std::function<void()> work) {
  flush();
  slot() = std::move(work);
}

void flush() {
  // Taken out first: the work's own output comes back here and finds none.
  std::function<void()> work = std::move(slot());
  slot() = nullptr;
  if (work) work();
}

bool pending() { return static_cast<bool>(slot()); }

namespace {
std::function<void()>& held() {
  static std::function<void()> work;
  return work;
}
}  // namespace

void hold(std::function<void()> work) { held() = std::move(work); }

void flush_held() {
  std::function<void()> work = std::move(held());
  held() = nullptr;
  if (work) work();
}

Background::~Background() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Background::start(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    job_ = std::move(job);
    busy_ = true;
    failed_ = nullptr;
  }
  cv_.notify_all();
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void Background::wait() {
  std::exception_ptr failed;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    failed = std::exchange(failed_, nullptr);
  }
  if (failed) std::rethrow_exception(failed);
}

void Background::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    std::function<void()> job = std::move(job_);
    lock.unlock();
    std::exception_ptr failed;
    try {
      job();
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    failed_ = failed;
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace platform::deferred
