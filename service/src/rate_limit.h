#pragma once
// Per-address limits on writes that need no login (login tickets, exam
// entries, question generation): a stranger on the network cannot grow the
// database without bound. Token buckets; the clock is an argument.
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace lumora::service {

enum class WriteKind { LoginTicket, ExamEntry, BankGeneration };

struct RateRule {
  double burst;       // writes allowed at once
  double per_second;  // refill
};

RateRule rate_rule(WriteKind kind);

class RateLimiter {
 public:
  // True when `peer` may write now (and counts the write).
  bool allow(const std::string& peer, WriteKind kind, double now_seconds);

 private:
  struct Bucket {
    double tokens = 0;
    double at = 0;
  };
  std::mutex m_;
  std::map<std::pair<std::string, int>, Bucket> buckets_;
};

}  // namespace lumora::service
