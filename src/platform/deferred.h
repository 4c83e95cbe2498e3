// Output a run has put off, and a thread for slow work that prepares it.
//
// A run may hand work that has no output of its own (encoding an image) to
// another thread and go on, as long as everything the user or the caller can
// see still comes in the order the run would give it on one thread. The
// output that depends on the slow work (its boxes, its files, its result
// lines) is put off with set(); every place the run gives output calls
// flush() first: each box and transcript line (platform/ui), each line
// appended to a text file (WRITEFILE), and each HTTP exchange once it is
// over, before its reply is read. So the work put off comes out before the
// next thing the run shows or writes, exactly where it would have come.
//
// Main thread only; the Background thread runs pure computation and nothing
// it does is seen before its result is collected by the put-off output.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::deferred {

// Puts off `work` until the next flush(); work put off before is done first.
void set(std::function<void()> work);
// Does the work put off, if any (it may itself give output: a box, a line).
void flush();
// Whether work is put off (tests).
bool pending();

// Output that a later one of its kind makes void (an image file the next
// image overwrites): held until a box shows, the run ends on an error, or
// flush_held() is called, and dropped when hold() holds another. Unlike
// set(), an HTTP exchange or a line written does not give it.
void hold(std::function<void()> work);
void flush_held();

// One job at a time on a thread of its own, started with the first job and
// joined on destruction.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits for the job before, then starts `job`.
  void start(std::function<void()> job);
  // Waits until the job is over; rethrows what it threw.
  void wait();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace platform::deferred
