#pragma once
// When the web process behind the pages dies (out of memory, a crash), the
// pages are loaded again; when it keeps dying, reloading for ever would only
// flicker, so the program tells the teacher instead.
#include <chrono>
#include <cstddef>
#include <deque>

namespace lumora {

class CrashBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CrashBudget(std::size_t deaths = 3, Clock::duration window = std::chrono::minutes(1))
      : deaths_(deaths), window_(window) {}

  // Records one death at `now`. True: load the pages again. False: this is
  // the `deaths`-th death within `window`; give up.
  bool reload_after_death(Clock::time_point now);

 private:
  std::size_t deaths_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace lumora
