/*
 * Token-bucket limiter keyed by peer address and write kind. Each bucket holds up to burst tokens,
 * refills at per_second, and each allowed write spends one token. All buckets live in one
 * mutex-guarded map.
 */
#include "rate_limit.h"

#include <algorithm>

namespace lumora::service {

namespace {
constexpr size_t kPruneAbove = 10000;  // addresses remembered before idle ones are dropped
}

RateRule rate_rule(WriteKind kind) {
  switch (kind) {
    // For example, 30 at once, then one more every 2 seconds.
    case WriteKind::LoginTicket: return {30, 0.5};
    case WriteKind::ExamEntry: return {60, 1.0};
    case WriteKind::BankGeneration: return {20, 1.0 / 3};
  }
  // Reached only for a kind value outside the enum.
  return {10, 0.1};
}

bool RateLimiter::allow(const std::string& peer, WriteKind kind, double now) {
  const RateRule rule = rate_rule(kind);
  std::lock_guard lock(m_);
  // Pruning runs only above 10000 entries and removes buckets that would already be full again.
  if (buckets_.size() > kPruneAbove) {
    // A bucket refilled to the full burst says nothing more than a new one.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const RateRule r = rate_rule(static_cast<WriteKind>(it->first.second));
      if (it->second.tokens + (now - it->second.at) * r.per_second >= r.burst) it = buckets_.erase(it);
      else ++it;
    }
  }
  auto [it, fresh] = buckets_.try_emplace({peer, static_cast<int>(kind)});
  Bucket& b = it->second;
  if (fresh) b = {rule.burst, now};
  // Refill is capped at burst. Negative elapsed time adds nothing, and at never moves backwards.
  b.tokens = std::min(rule.burst, b.tokens + std::max(0.0, now - b.at) * rule.per_second);
  b.at = std::max(b.at, now);
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace lumora::service
