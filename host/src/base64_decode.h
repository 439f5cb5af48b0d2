#pragma once
// Strict, canonical Base64 (RFC 4648 standard alphabet, "=" padding required).
// No white space, no URL-safe characters, and the unused bits of the last
// character must be zero, so every byte string has exactly one accepted text.
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora {

// The bytes, or a description of the first fault.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace lumora
