#pragma once
// Text from outside (process output, file names, stamp files) as UTF-8.
#include <string>
#include <string_view>

namespace lumora {

// Valid UTF-8 unchanged; each maximal invalid sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space (ASCII blanks, U+00A0, U+3000, ...) at both ends.
// The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace lumora
