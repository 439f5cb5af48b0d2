#pragma once
// White-space sets, named by what they hold, and trims, named by what they
// remove from both ends.
#include <string_view>

namespace lumora {

// Unicode's White_Space property: ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(char32_t cp);

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Space, tab, carriage return and line feed: XML's white space.
inline bool is_xml_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Expects valid UTF-8; stops at the first invalid sequence from either end.
std::string_view trim_unicode_white_space(std::string_view text);

// ASCII white space and the ideographic space U+3000, which Chinese input
// methods type in place of a blank.
std::string_view trim_ascii_white_space_and_ideographic_space(std::string_view text);

std::string_view trim_xml_white_space(std::string_view text);

}  // namespace lumora
