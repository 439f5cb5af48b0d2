#pragma once
// A command's answer to the page: a JSON value, or JSON text already written.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace lumora {

class Answer {
 public:
  Answer(json value = nullptr) : value_(std::move(value)) {}
  // Big answers (decks with their pictures) are written once as text and
  // handed on without a second copy.
  static Answer from_text(std::string json_text) {
    Answer a;
    a.text_ = std::make_shared<const std::string>(std::move(json_text));
    return a;
  }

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

 private:
  json value_;
  std::shared_ptr<const std::string> text_;
  mutable std::optional<json> parsed_;
};

// One JSON value, or one Chinese error string.
using CommandResult = Result<Answer>;

}  // namespace lumora
