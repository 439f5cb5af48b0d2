/*
 * Checks the encoder against the standard test vectors. It also compares it with OpenSSL's
 * EVP_EncodeBlock on random inputs sized around the 3-byte group and 64-byte edges, and checks
 * appending to a text that already has a prefix.
 */
#include "base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace lumora {
namespace {

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, MatchesOpenSslOnRandomBytes) {
  std::mt19937 rng(7);
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 65537u}) {
    std::string in(n, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. Its return value, the
    // length without that NUL, trims the string back.
    std::string expected(base64_encoded_size(n) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                              reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(len));
    EXPECT_EQ(base64_encode(in), expected) << n;
  }
  std::string prefixed = "data:image/png;base64,";
  base64_encode_append(prefixed, "hi");
  EXPECT_EQ(prefixed, "data:image/png;base64,aGk=");
}

}  // namespace
}  // namespace lumora
