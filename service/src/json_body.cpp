/*
 * Turns request bodies into JSON objects and reads typed fields from them, answering 422 through
 * fail with a Chinese detail that names the field. parse_json_object refuses blank text and
 * measures nesting with json_nesting_depth before the nlohmann parser runs with exceptions off, so
 * a deeply nested body is refused before any recursion. The readers below all go through field,
 * which treats a missing key and a null value alike. The integer readers share int_of, which
 * accepts whole numbers given as JSON integers, whole-valued floats or decimal strings.
 */
#include "json_body.h"

#include <charconv>

namespace lumora::service {

// Scans the bytes once without parsing. A quote enters string mode, and inside a string a
// backslash skips the next byte, so brackets within strings such as "a[{" are not counted. A
// closer at depth 0 is ignored rather than taking the depth negative. Example: [[1],[{}]] goes
// 1,2,1,2,3,2,1,0 and returns 3.
int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returns as soon as the limit is passed, so a body of a million '[' stops at limit+1
      // instead of scanning on; callers only compare the result with the limit.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

json parse_json_object(std::string_view text) {
  // A body of only white space gets its own message before the depth scan and the parse.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) fail(422, "请求体不能为空，应为 JSON 对象");
  if (json_nesting_depth(text) > kMaxJsonDepth)
    fail(422, "请求体 JSON 嵌套层数过多（最多 " + std::to_string(kMaxJsonDepth) + " 层）");
  // The false argument makes a syntax error yield a discarded value instead of throwing, which the
  // next line checks.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) fail(422, "请求体不是合法的 JSON");
  if (!j.is_object()) fail(422, "请求体应为 JSON 对象");
  return j;
}

namespace {

[[noreturn]] void bad_type(const char* key, const char* expected) {
  fail(422, std::string("字段 ") + key + " 应为" + expected);
}

// Returns a pointer into o, not a copy. A null value, an absent key or a non-object o all give
// nullptr, so every reader treats them as missing.
const json* field(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// Accepts three spellings of an integer: a JSON integer that fits int64_t, a float with no
// fractional part (3.0 gives 3, 3.5 is refused), or a string that from_chars consumes completely
// ("42" yes; "42x", " 42" and "" no). On false, out is left as the caller set it.
bool int_of(const json& v, int64_t& out) {
  if (v.is_number_integer()) {
    // An unsigned value above INT64_MAX would wrap when read as int64_t, so it is refused.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Outside this range the cast below is undefined.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return false;
    // The round trip through int64_t keeps only whole values; 2.5 becomes 2, compares unequal and
    // is refused.
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return true;
    }
    return false;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars reports out_of_range for values past int64_t, and p must reach the end, so
    // trailing text fails.
    return ec == std::errc() && p == s.data() + s.size();
  }
  return false;
}

}  // namespace

std::string req_string(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  if (!v->is_string()) bad_type(key, "字符串");
  return v->get<std::string>();
}

std::string opt_string(const json& o, const char* key, const std::string& fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_string()) return v->get<std::string>();
  // Any present non-string value reaches bad_type, which never returns, so no return statement is
  // needed after it.
  bad_type(key, "字符串");
}

int64_t req_int(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  int64_t out = 0;
  if (!int_of(*v, out)) bad_type(key, "整数");
  return out;
}

std::optional<int64_t> opt_int(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) return std::nullopt;
  // Here an empty string counts as absent. In req_int, int_of refuses it instead.
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return std::nullopt;
  int64_t out = 0;
  if (!int_of(*v, out)) bad_type(key, "整数");
  return out;
}

double opt_number(const json& o, const char* key, double fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    try {
      size_t used = 0;
      // stod skips leading white space and throws when there are no digits or the value is out of
      // range. The catch turns both into bad_type below, and used must cover the whole string, so
      // "1.5kg" is refused.
      double d = std::stod(v->get<std::string>(), &used);
      if (used == v->get_ref<const std::string&>().size()) return d;
    } catch (...) {
    }
  }
  bad_type(key, "数字");
}

bool opt_bool(const json& o, const char* key, bool fallback) {
  const json* v = field(o, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  // An integer counts as a boolean by a nonzero test (0 is false, 2 is true); strings such as
  // "true" are refused.
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  bad_type(key, "布尔值");
}

const json& req_array(const json& o, const char* key) {
  const json* v = field(o, key);
  if (!v) fail(422, std::string("缺少字段 ") + key);
  if (!v->is_array()) bad_type(key, "数组");
  return *v;
}

int64_t int_element(const json& v, const char* key) {
  int64_t out = 0;
  // The message names the array field rather than an index, so the client learns which field held
  // the bad element.
  if (!int_of(v, out)) fail(422, std::string("字段 ") + key + " 应为整数数组");
  return out;
}

const json& opt_array(const json& o, const char* key) {
  // The static empty array outlives every call, so callers can keep and iterate the returned
  // reference just like one into o.
  static const json empty = json::array();
  const json* v = field(o, key);
  if (!v) return empty;
  if (!v->is_array()) bad_type(key, "数组");
  return *v;
}

const json& opt_object(const json& o, const char* key) {
  static const json empty = json::object();
  const json* v = field(o, key);
  if (!v) return empty;
  if (!v->is_object()) bad_type(key, "对象");
  return *v;
}

}  // namespace lumora::service
