// Fuzzes the request-body path: the bounded parse, every field reader on
// every member, answers graded against each kind of question, exam times,
// and the dump an answer makes of what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exam_grading.h"
#include "json_body.h"
#include "local_time.h"

using namespace lumora::service;

namespace {

// One question of each kind, parsed once on first use, including one whose question_type is a bare
// string and whose score is 0. Every string read from the body is graded against all of them.
const json& questions() {
  static const json qs = json::parse(R"([
    {"id":1,"question_type":{"name":"选择题"},"answer":"B","score":4,"options":{"A":"x","B":"y"}},
    {"id":2,"question_type":{"name":"多选题"},"answer":"AC","score":6},
    {"id":3,"question_type":{"name":"判断题"},"answer":"A","score":2,"options":{"A":"正确","B":"错误"}},
    {"id":4,"question_type":{"name":"填空题"},"answer":"蒸发","score":3},
    {"id":5,"question_type":"实验题","answer":"见各小题","score":0}])");
  return qs;
}

template <class F>
void guarded(F&& f) {
  // Only ApiError and json exceptions are swallowed, since these are how readers reject a wrong
  // input. Any other exception escapes, and the fuzzer reports it as a crash.
  try {
    f();
  } catch (const ApiError&) {
  } catch (const json::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json body;
  try {
    body = parse_json_object(text);
  } catch (const ApiError& e) {
    // A rejected body must be rejected with 422. Any other status is treated as a failure and
    // traps.
    if (e.status != 422) __builtin_trap();
    return 0;
  }
  // A body that parse_json_object accepted must not nest deeper than kMaxJsonDepth.
  if (json_nesting_depth(text) > kMaxJsonDepth) __builtin_trap();  // accepted past the limit
  // Every typed reader is tried on every key whatever the value's type, so wrong-type paths are
  // exercised as well as matching ones.
  for (const auto& [key, value] : body.items()) {
    const char* k = key.c_str();
    guarded([&] { (void)opt_string(body, k); });
    guarded([&] { (void)opt_int(body, k); });
    guarded([&] { (void)opt_number(body, k, 0); });
    guarded([&] { (void)opt_bool(body, k, false); });
    guarded([&] {
      for (const auto& v : opt_array(body, k)) guarded([&] { (void)int_element(v, k); });
    });
    guarded([&] { (void)opt_object(body, k); });
    if (value.is_string()) {
      (void)normalise_local_time(value.get<std::string>());
      // Grading and time normalisation run outside guarded, so for any string they must return
      // without throwing.
      for (const auto& q : questions()) (void)grade_answer(q, value.get<std::string>());
      (void)option_letters(value.get<std::string>());
    }
  }
  // The "answers" member, when it is an object, is graded string by string, the way an exam
  // submission would be.
  guarded([&] {
    for (const auto& [key, value] : opt_object(body, "answers").items()) {
      (void)key;
      if (value.is_string())
        for (const auto& q : questions()) (void)grade_answer(q, value.get<std::string>());
    }
  });
  (void)body.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
