#pragma once
// Strict, canonical Base64 (RFC 4648 standard alphabet, "=" padding required).
// No white space, no URL-safe characters, and the unused bits of the last
// character must be zero, so every byte string has exactly one accepted text.
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

struct Base64DecodeResult {
  std::optional<std::string> bytes;
  std::string error;  // description of the first fault
  bool ok() const { return bytes.has_value(); }
};

Base64DecodeResult base64_decode_strict(std::string_view text);

}  // namespace lumora
