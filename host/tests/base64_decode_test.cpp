#include <gtest/gtest.h>

#include <string>

#include "base64_decode.h"

using lumora::base64_decode_strict;

namespace {

TEST(Base64Decode, AcceptsCanonicalText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAECAwQ=", std::string("\x00\x01\x02\x03\x04", 5)},
      {"5L2g5aW9", "\xe4\xbd\xa0\xe5\xa5\xbd"},
  };
  for (const auto& [text, bytes] : cases) {
    auto r = base64_decode_strict(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, bytes) << text;
  }
}

TEST(Base64Decode, RefusesEverythingElse) {
  const char* cases[] = {
      "Zm9v\nYmFy",   // line break
      "Zm9v YmFy",    // space
      " Zm9v",        // leading blank
      "Zm9v\r\n",     // trailing line end
      "-_-_",         // URL-safe alphabet
      "Zm9vYg",       // padding missing
      "Zm9vYg=",      // padding short
      "Zm9vYg===",    // padding too long
      "Zm=9",         // "=" inside the group
      "Zg==Zg==",     // padding before the end
      "====",         // padding only
      "A===",         // one data character
      "Zh==",         // pad bits not zero (last group "f" + 4 stray bits)
      "Zm9=",         // pad bits not zero (2 stray bits)
      "Zm9v\x80YmF",  // byte outside ASCII
  };
  for (const char* text : cases) {
    auto r = base64_decode_strict(text);
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_FALSE(r.error().empty()) << text;
  }
  // An embedded NUL is a fault, not the end of the text.
  auto r = base64_decode_strict(std::string("Zm9v\0AAA", 8));
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("offset 4"), std::string::npos) << r.error();
}

TEST(Base64Decode, EveryByteValueRoundTripsAtEveryLength) {
  // Encode with a reference encoder and check the decoder returns the input.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string input;
  for (int i = 0; i < 256; ++i) input += static_cast<char>(i);
  for (size_t len = 0; len <= input.size(); ++len) {
    std::string bytes = input.substr(256 - len);
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
      text += alphabet[(v >> 18) & 63];
      text += alphabet[(v >> 12) & 63];
      text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
      text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    auto r = base64_decode_strict(text);
    ASSERT_TRUE(r.ok()) << len << ": " << r.error();
    EXPECT_EQ(*r, bytes) << len;
  }
}

}  // namespace
