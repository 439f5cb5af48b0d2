/*
 * Converts between the local wall-clock texts stored for exams and unix seconds. parse accepts a
 * date and a time joined by 'T' or a space. Seconds are optional, fractions are ignored, and the
 * clock fields are range-checked. to_unix hands the parts to mktime in the process's local zone.
 * normalise_local_time uses the strict mode, which refuses dates that mktime had to move, while
 * local_time_to_unix accepts whatever mktime normalises.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace lumora::service {

namespace {

struct Parts {
  int y, mo, d, h, mi, s;
};

std::optional<Parts> parse(const std::string& text) {
  // Month and day are not range-checked here; the strict mode of to_unix catches dates such as
  // 2025-02-31.
  static const std::regex re(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  Parts p{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
          m[6].matched ? std::stoi(m[6]) : 0};
  if (p.h > 23 || p.mi > 59 || p.s > 59) return std::nullopt;
  return p;
}

std::optional<int64_t> to_unix(const Parts& p, bool strict) {
  std::tm tm{};
  tm.tm_year = p.y - 1900;
  tm.tm_mon = p.mo - 1;
  tm.tm_mday = p.d;
  tm.tm_hour = p.h;
  tm.tm_min = p.mi;
  tm.tm_sec = p.s;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  // mktime moves 31 February to 3 March; a real date stays where it was.
  if (strict && (tm.tm_mday != p.d || tm.tm_mon != p.mo - 1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace

std::optional<std::string> normalise_local_time(const std::string& text) {
  auto p = parse(text);
  if (!p || !to_unix(*p, true)) return std::nullopt;
  char buf[64];
  // Missing seconds become 0 and fractions are dropped, so "2025-03-01T08:30" and "2025-03-01
  // 08:30:00.5" both give "2025-03-01 08:30:00".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p->y, p->mo, p->d, p->h, p->mi, p->s);
  return std::string(buf);
}

std::optional<int64_t> local_time_to_unix(const std::string& text) {
  auto p = parse(text);
  if (!p) return std::nullopt;
  // Not strict: a stored 2025-02-30 is read as 2 March 2025.
  return to_unix(*p, false);
}

int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string local_time_text(int64_t unix_seconds) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace lumora::service
