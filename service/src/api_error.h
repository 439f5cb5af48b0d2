#pragma once
// The one error a handler throws: a status and a Chinese `detail`.
#include <stdexcept>
#include <string>

namespace lumora::service {

struct ApiError : std::runtime_error {
  int status;
  ApiError(int s, const std::string& detail) : std::runtime_error(detail), status(s) {}
};
[[noreturn]] inline void fail(int status, const std::string& detail) { throw ApiError(status, detail); }

}  // namespace lumora::service
