#pragma once
// Decoding of a command's argument object by the types of the command table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora {

enum class ArgType { text, boolean, optional_boolean, number, integer };

struct ArgSpec {
  std::string key;
  ArgType type;
};

class DecodedArgs {
 public:
  void set(std::string key, json value) { values_[std::move(key)] = std::move(value); }

  std::string text(const std::string& key) const { return values_.at(key).get<std::string>(); }
  bool boolean(const std::string& key) const { return values_.at(key).get<bool>(); }
  std::optional<bool> optional_boolean(const std::string& key) const;
  double number(const std::string& key) const { return values_.at(key).get<double>(); }
  int64_t integer(const std::string& key) const { return values_.at(key).get<int64_t>(); }

 private:
  std::map<std::string, json> values_;
};

// Decodes in the order of `specs`; the first bad argument gives the bridge's
// refusal text ("invalid args `key` for command `name`: reason").
Result<DecodedArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const json& args);

}  // namespace lumora
