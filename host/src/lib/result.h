#pragma once
// A command's outcome: one JSON value, or one Chinese error string.
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lumora {

// Records keep their keys in declaration order when serialised.
using json = nlohmann::ordered_json;

class CommandResult {
 public:
  static CommandResult success(json value = nullptr) { return CommandResult(true, std::move(value), {}); }
  // An answer already written as JSON text: big answers (decks with their
  // pictures) are written once and handed on without a second copy.
  static CommandResult success_text(std::string json_text) {
    CommandResult r(true, nullptr, {});
    r.text_ = std::make_shared<const std::string>(std::move(json_text));
    return r;
  }
  static CommandResult failure(std::string error) { return CommandResult(false, nullptr, std::move(error)); }

  bool ok() const { return ok_; }
  // The value; an answer given as text is parsed on first use (tests, small callers).
  const json& value() const {
    if (text_ && !parsed_) parsed_ = json::parse(*text_);
    return text_ ? *parsed_ : value_;
  }
  // The answer as JSON text, shared rather than copied.
  std::shared_ptr<const std::string> json_text() const {
    if (text_) return text_;
    return std::make_shared<const std::string>(value_.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  bool has_json_text() const { return text_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(bool ok, json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  json value_;
  std::shared_ptr<const std::string> text_;
  mutable std::optional<json> parsed_;
  std::string error_;
};

}  // namespace lumora
