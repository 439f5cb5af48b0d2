/*
 * Feeds CrashBudget a series of death times, each an offset from one start instant. It checks
 * which deaths get a reload: at most two within any minute, and the third is refused.
 */
#include "crash_budget.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = lumora::CrashBudget::Clock;

TEST(CrashBudget, ReloadsTwiceAndGivesUpOnTheThirdDeathWithinAMinute) {
  struct Case {
    std::vector<Clock::duration> deaths;  // since the start
    std::vector<bool> reload;
  };
  const Case cases[] = {
      {{0s}, {true}},
      {{0s, 10s}, {true, true}},
      {{0s, 10s, 59s}, {true, true, false}},
      // Deaths a minute apart never add up.
      {{0s, 30s, 60s, 90s, 120s}, {true, true, true, true, true}},
      {{0s, 61s, 62s, 63s}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    lumora::CrashBudget budget;
    const auto start = Clock::now();
    std::vector<bool> got;
    // Passing explicit time points instead of sleeping keeps the test instant and exact at the 59
    // s and 61 s edges.
    for (auto d : c.deaths) got.push_back(budget.reload_after_death(start + d));
    EXPECT_EQ(got, c.reload);
  }
}

}  // namespace
