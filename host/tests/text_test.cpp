/*
 * Checks the UTF-8 decoder, encoder, lossy copy and validity check against each other, and the
 * three white-space trims against a table of inputs. decode_all walks a string by letting
 * decode_utf8 advance the index. Each case therefore shows how many replacement characters a
 * malformed sequence produces: one for a cut-off prefix, and one per byte when no valid start
 * exists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"
#include "text/white_space.h"

namespace {

std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  // The loop has no increment of its own. It relies on every decode_utf8 call moving i forward by
  // at least one byte.
  for (size_t i = 0; i < s.size();) out.push_back(lumora::decode_utf8(s, i));
  return out;
}

constexpr char32_t R = lumora::kReplacementCharacter;

TEST(Utf8, DecodeReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> code_points;
  };
  const Case cases[] = {
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {'a', 0xE9, 0x4E2D, 0x1F600}},
      {"\xE2\x82z", {R, 'z'}},             // a cut-off sequence is one fault
      {"\xF0\x9F\x98", {R}},               // also at the end
      {"\xC0\xAF", {R, R}},                // overlong: no valid start
      {"\xED\xA0\x80", {R, R, R}},         // a surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // past U+10FFFF
      {"\x80\xBF", {R, R}},                // stray continuation bytes
      {"\xFF", {R}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.code_points) << c.bytes;
}

TEST(Utf8, LossyCopyAndCheckAgreeWithTheDecoder) {
  // The last input is built with an explicit length of 10 so that the NUL byte stays inside the
  // string and is checked as an ordinary one-byte code point.
  const std::string inputs[] = {"", "plain ascii run of more than eight bytes", "中文\xE2\x82z", "\xED\xA0\x80x",
                                std::string("nul\0inside", 10)};
  for (const auto& in : inputs) {
    std::string expected;
    bool valid = true;
    for (size_t i = 0; i < in.size();) {
      const size_t at = i;
      const char32_t cp = lumora::decode_utf8(in, i);
      // An input that already contains a correctly encoded U+FFFD (EF BF BD) is still valid. Only
      // a replacement produced from bad bytes marks the input invalid.
      if (cp == R && in.compare(at, 3, "\xEF\xBF\xBD") != 0) valid = false;
      lumora::append_utf8(expected, cp);
    }
    EXPECT_EQ(lumora::utf8_lossy(in), expected) << in;
    EXPECT_EQ(lumora::is_valid_utf8(in), valid) << in;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {char32_t(0x24), char32_t(0xA2), char32_t(0x20AC), char32_t(0x10348), char32_t(0x10FFFF)})
    lumora::append_utf8(out, cp);
  // The expected bytes show one byte for U+24, two for U+A2, three for U+20AC, and four each for
  // U+10348 and for U+10FFFF, the largest code point.
  EXPECT_EQ(out, "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88\xF4\x8F\xBF\xBF");
}

TEST(WhiteSpace, TrimsRemoveOnlyTheirOwnSet) {
  struct Case {
    std::string in, unicode, ascii_and_ideographic, xml;
  };
  const Case cases[] = {
      {" \t\r\n a b \n", "a b", "a b", "a b"},
      {"\v\f x \f", "x", "x", "\v\f x \f"},
      {"\u3000题目\u3000 ", "题目", "题目", "\u3000题目\u3000"},
      {"\u00A0\u2003x\u205F", "x", "\u00A0\u2003x\u205F", "\u00A0\u2003x\u205F"},
      {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"},  // zero width space is not white space
      {" \xFF ", "\xFF", "\xFF", "\xFF"},            // a bad byte stops the Unicode trim, nothing is lost
      {"  ", "", "", ""},
  };
  // Each row gives three expected results: the Unicode trim, the ASCII-plus-U+3000 trim, and the
  // XML trim, which removes only space, tab, CR and LF. That is why \v, \f and U+3000 survive the
  // XML trim.
  for (const auto& c : cases) {
    EXPECT_EQ(lumora::trim_unicode_white_space(c.in), c.unicode) << c.in;
    EXPECT_EQ(lumora::trim_ascii_white_space_and_ideographic_space(c.in), c.ascii_and_ideographic) << c.in;
    EXPECT_EQ(lumora::trim_xml_white_space(c.in), c.xml) << c.in;
  }
}

}  // namespace
