#pragma once
// Reading JSON that strangers send: nesting is limited before anything walks
// the value (copying, dumping and comparing recurse once per level), and the
// field readers hand out references into the parsed body, never copies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_error.h"

namespace lumora::service {

using json = nlohmann::ordered_json;

constexpr int kMaxJsonDepth = 64;

// Deepest nesting of arrays and objects in the text (strings are skipped);
// stops counting once past `limit`.
int json_nesting_depth(std::string_view text, int limit = kMaxJsonDepth);

// The text as a JSON object: 422 with a Chinese detail when empty, malformed,
// nested deeper than kMaxJsonDepth or not an object.
json parse_json_object(std::string_view text);

// Each answers 422 with a Chinese detail naming the field when the value is
// missing (req_*) or of the wrong type. null counts as missing for opt_*.
std::string req_string(const json& o, const char* key);
std::string opt_string(const json& o, const char* key, const std::string& fallback = "");
int64_t req_int(const json& o, const char* key);
std::optional<int64_t> opt_int(const json& o, const char* key);
double opt_number(const json& o, const char* key, double fallback);
bool opt_bool(const json& o, const char* key, bool fallback);
const json& req_array(const json& o, const char* key);
// One element of an array field as an integer (422 naming the field otherwise).
int64_t int_element(const json& v, const char* key);
// A reference into `o`, or to a shared empty value when absent.
const json& opt_array(const json& o, const char* key);
const json& opt_object(const json& o, const char* key);

}  // namespace lumora::service
