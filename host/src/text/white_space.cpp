/*
 * Tests and trims white space by three definitions: Unicode's White_Space property on decoded code
 * points, ASCII white space plus the ideographic space, and XML's four characters. Each trim
 * returns a view into its input.
 */
#include "text/white_space.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace lumora {

namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    // Each step decodes one code point; an invalid sequence decodes to U+FFFD, which is not white
    // space, so trimming stops there.
    if (!is_unicode_white_space(decode_utf8(text, next))) break;  // U+FFFD for a bad sequence
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t k = end - 1;
    while (k > start && is_continuation(text[k])) --k;
    std::size_t next = k;
    if (!is_unicode_white_space(decode_utf8(text, next)) || next != end) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::string_view trim_ascii_white_space_and_ideographic_space(std::string_view text) {
  for (;;) {
    // Both kinds are stripped in any mix and order; the ideographic space is matched only as its
    // whole three-byte form.
    if (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
    else if (text.starts_with(kIdeographicSpace)) text.remove_prefix(kIdeographicSpace.size());
    else break;
  }
  for (;;) {
    if (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
    else if (text.ends_with(kIdeographicSpace)) text.remove_suffix(kIdeographicSpace.size());
    else break;
  }
  return text;
}

std::string_view trim_xml_white_space(std::string_view text) {
  while (!text.empty() && is_xml_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace lumora
