#pragma once
// UTF-8 in one place: decoding with one replacement rule, encoding, checks.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at `pos`, moving `pos` past it. A malformed sequence gives
// U+FFFD and `pos` moves past its maximal invalid subpart (the longest start
// of a valid sequence, or one byte), as the Unicode standard recommends.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Strict: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 unchanged; each maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumora
