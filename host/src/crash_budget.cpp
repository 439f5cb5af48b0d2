/*
 * Keeps the times of recent deaths and drops those at least one window old.
 */
#include "crash_budget.h"

namespace lumora {

bool CrashBudget::reload_after_death(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < deaths_;
}

}  // namespace lumora
