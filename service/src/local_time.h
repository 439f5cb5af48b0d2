#pragma once
// Exam times are local wall-clock texts ("2025-03-01 08:30:00", as the
// teacher typed them) in the database and unix seconds in the rules.
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

// "2025-03-01T08:30", "2025-03-01 08:30:00(.123)" -> "2025-03-01 08:30:00";
// nullopt when the text is not a real date and time.
std::optional<std::string> normalise_local_time(const std::string& text);

// Stored local text -> unix seconds (nullopt when unreadable).
std::optional<int64_t> local_time_to_unix(const std::string& text);

// The clock, read only by route handlers; rules take it as an argument.
int64_t unix_now();

// Unix seconds -> "YYYY-MM-DD HH:MM:SS" local time.
std::string local_time_text(int64_t unix_seconds);

}  // namespace lumora::service
