/*
 * Decodes standard Base64 strictly: the length must be a multiple of four, '=' may appear only as
 * one or two trailing characters, and unused bits in the last group must be zero. A compile-time
 * table maps each byte to its six-bit value or to a marker. Full groups are decoded in a loop, the
 * last group is handled on its own for padding, and each error names the offending offset.
 */
#include "base64_decode.h"

#include <array>
#include <cstdint>

namespace lumora {

namespace {

// Valid values run from 0 to 63, so only this marker has the top bit set, which lets one OR test a
// whole group.
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::string_view text, size_t offset) {
  const auto byte = static_cast<unsigned>(static_cast<uint8_t>(text[offset]));
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode_strict(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) {
    // Point at a bad character first if there is one: it is the likelier fault.
    for (size_t i = 0; i < n; ++i)
      if (kTable[static_cast<uint8_t>(text[i])] == kInvalid && text[i] != '=') return Error{invalid_symbol(text, i)};
    return Error{"Invalid input length: " + std::to_string(n) + " is not a multiple of 4."};
  }
  // This check must come before the padding check, which reads text[n - 2].
  if (n == 0) return std::string();

  // "QQ==" gives 2 and "QUI=" gives 1. "A===" gives 2 and is then refused at its second character.
  const size_t pad = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
  const size_t body = n - 4;  // full groups before the last one
  std::string out;
  out.resize(n / 4 * 3 - pad);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());

  for (size_t i = 0; i < body; i += 4) {
    const uint8_t a = kTable[src[i]], b = kTable[src[i + 1]], c = kTable[src[i + 2]], d = kTable[src[i + 3]];
    if ((a | b | c | d) & 0x80) {
      for (size_t k = i; k < i + 4; ++k)
        if (kTable[src[k]] == kInvalid) {
          if (src[k] == '=') return Error{"Invalid padding: \"=\" before the end, offset " + std::to_string(k) + "."};
          return Error{invalid_symbol(text, k)};
        }
    }
    // "TWFu" gives 19, 22, 5, 46, which pack to 0x4D616E, the bytes of "Man".
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    *dst++ = static_cast<uint8_t>(v >> 16);
    *dst++ = static_cast<uint8_t>(v >> 8);
    *dst++ = static_cast<uint8_t>(v);
  }

  // Last group: 4 - pad data characters, then the padding.
  uint32_t v = 0;
  const size_t data = 4 - pad;
  for (size_t k = 0; k < 4; ++k) {
    const size_t at = body + k;
    if (k < data) {
      const uint8_t s = kTable[src[at]];
      if (s == kInvalid) {
        if (src[at] == '=') return Error{"Invalid padding: \"=\" before the end, offset " + std::to_string(at) + "."};
        return Error{invalid_symbol(text, at)};
      }
      v |= uint32_t{s} << (18 - 6 * k);
    }
  }
  // With two pads only the top byte is kept. "QR==" leaves 0x1000 in the low bits and is refused,
  // while "QQ==" decodes to "A".
  if (pad == 2 && (v & 0xFFFF))
    return Error{"Invalid last symbol " + std::to_string(src[body + 1]) + ", offset " + std::to_string(body + 1) +
                 ": the unused bits are not zero."};
  if (pad == 1 && (v & 0xFF))
    return Error{"Invalid last symbol " + std::to_string(src[body + 2]) + ", offset " + std::to_string(body + 2) +
                 ": the unused bits are not zero."};
  *dst++ = static_cast<uint8_t>(v >> 16);
  if (pad < 2) *dst++ = static_cast<uint8_t>(v >> 8);
  if (pad < 1) *dst++ = static_cast<uint8_t>(v);
  return out;
}

}  // namespace lumora
