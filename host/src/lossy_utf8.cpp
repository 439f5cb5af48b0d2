/*
 * Checks and repairs UTF-8 one sequence at a time through valid_sequence, which accepts only
 * well-formed sequences and otherwise reports the length of the maximal invalid prefix. utf8_lossy
 * copies valid sequences and writes one U+FFFD per invalid run, is_valid_utf8 stops at the first
 * invalid run, and trim_unicode_whitespace decodes code points at both ends and drops those with
 * Unicode's White_Space property.
 */
#include "lossy_utf8.h"

#include <cstdint>

namespace lumora {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  // lo and hi bound only the first continuation byte; E0, F0 and F4 narrow it to exclude overlong
  // forms and code points above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a stray continuation byte never start a sequence, so each is replaced by
    // itself.
    bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const uint8_t t = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) break;
  }
  if (k > need) return need + 1;
  // Example: E2 82 at the end of input passes k=1 and runs out at k=2, so bad=2 and both bytes
  // become one U+FFFD; E0 80 fails at k=1, so only E0 is replaced and 80 is handled next.
  bad = k;
  return 0;
}

uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default: return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

bool is_unicode_space(uint32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = valid_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = valid_sequence(bytes, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading.
  size_t start = 0;
  while (start < text.size()) {
    size_t bad = 0;
    const size_t len = valid_sequence(text, start, bad);
    if (!len || !is_unicode_space(decode_at(text, start, len))) break;
    start += len;
  }
  // Trailing: step back over continuation bytes to each code point's start.
  size_t end = text.size();
  while (end > start) {
    size_t k = end - 1;
    while (k > start && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) --k;
    size_t bad = 0;
    const size_t len = valid_sequence(text, k, bad);
    // Example: E3 80 80 (U+3000) at the end steps k back two bytes, decodes to a space and moves
    // end to k; a sequence that does not end exactly at end stops the trim.
    if (!len || k + len != end || !is_unicode_space(decode_at(text, k, len))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

}  // namespace lumora
