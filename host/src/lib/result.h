#pragma once
// A command's outcome: one JSON value, or one Chinese error string.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace lumora {

// Records keep their keys in declaration order when serialised.
using json = nlohmann::ordered_json;

class CommandResult {
 public:
  static CommandResult success(json value = nullptr) { return CommandResult(true, std::move(value), {}); }
  static CommandResult failure(std::string error) { return CommandResult(false, nullptr, std::move(error)); }

  bool ok() const { return ok_; }
  const json& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(bool ok, json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  json value_;
  std::string error_;
};

}  // namespace lumora
