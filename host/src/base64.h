#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding).
#include <string>
#include <string_view>

namespace lumora {

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out` without an intermediate copy.
void base64_encode_append(std::string& out, std::string_view bytes);
// Length of the encoding of `n` bytes.
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

}  // namespace lumora
