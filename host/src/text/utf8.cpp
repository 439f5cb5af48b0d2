/*
 * Decodes, validates and encodes UTF-8 by the Unicode rules for well-formed sequences.
 * valid_sequence is the single check behind decoding, validation and lossy conversion, so all
 * three agree on what is malformed and how many bytes each bad part spans. is_valid_utf8 adds an
 * eight-byte ASCII fast path.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace lumora {

namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart there.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  // Precondition: i < s.size().
  const auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the first continuation byte; later ones take the full 0x80..0xBF range.
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to the else branch as one bad byte.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto t = static_cast<uint8_t>(s[i + k]);
    // On an out-of-range byte or at the end of input, k is the lead byte plus the continuation
    // bytes accepted so far, which is the maximal invalid subpart. For example, "\xF0\x9F\x98" at
    // the end gives bad = 3, while "\xE0\x80" gives bad = 1 because 0x80 is below the 0xA0 floor.
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
  }
  if (k > need) return need + 1;
  bad = k;
  return 0;
}

// The code point of a sequence already known to be valid.
char32_t decode_valid(std::string_view s, std::size_t i, std::size_t len) {
  // Each byte is widened through uint8_t so that a signed char never sign-extends into the masks.
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Skips a run of ASCII eight bytes at a time: decks are mostly markup.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  while (s.size() - i >= 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Any byte with its high bit set ends the fast path, and that word is then checked byte by
    // byte by valid_sequence. memcpy reads the eight bytes without alignment requirements.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  return i;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t len = valid_sequence(text, pos, bad);
  if (!len) {
    // Precondition: pos < text.size(). pos always advances at least one byte, so loops over
    // decode_utf8 end.
    pos += bad;
    return kReplacementCharacter;
  }
  const char32_t cp = decode_valid(text, pos, len);
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+4E2D takes the three-byte branch and gives E4 B8 AD.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = valid_sequence(bytes, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Sized for the all-valid case; each bad subpart of one to three bytes becomes the three-byte
  // U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = valid_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      append_utf8(out, kReplacementCharacter);
      i += bad;
    }
  }
  return out;
}

}  // namespace lumora
