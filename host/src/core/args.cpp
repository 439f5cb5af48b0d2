/*
 * Checks a command's JSON arguments against its table of key and type pairs, and copies each
 * accepted value into a DecodedArgs under its key. Specs are checked in table order, and the first
 * missing or mistyped key ends decoding with one refusal text. Keys that are not in the table are
 * ignored, and an argument value that is not an object counts as an empty object.
 */
#include "core/args.h"

#include <limits>

namespace lumora {

namespace {

// Describes the JSON value the way the decoder's messages name it.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() keeps the quotes, so the message reads: string "abc".
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string expected_name(ArgType type) {
  switch (type) {
    case ArgType::text: return "a string";
    case ArgType::boolean: return "a boolean";
    case ArgType::optional_boolean: return "a boolean";
    // These type names are the ones the refusal texts show, e.g. "expected f64".
    case ArgType::number: return "f64";
    case ArgType::integer: return "i64";
  }
  return "a value";
}

bool fits_integer(const json& value) {
  // nlohmann reports unsigned numbers as integers too, so this line accepts only the signed kind;
  // unsigned ones fit only up to INT64_MAX.
  if (value.is_number_integer() && !value.is_number_unsigned()) return true;
  return value.is_number_unsigned() &&
         value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

// Whether the value is acceptable for the type; the reason when it is not.
Status check_type(ArgType type, const json& value) {
  bool ok = false;
  switch (type) {
    case ArgType::text: ok = value.is_string(); break;
    case ArgType::boolean: ok = value.is_boolean(); break;
    // A null value counts the same as an absent key.
    case ArgType::optional_boolean: ok = value.is_boolean() || value.is_null(); break;
    case ArgType::number: ok = value.is_number(); break;
    case ArgType::integer:
      // A too-large unsigned value is refused as a bad value, not a bad type: 18446744073709551615
      // gives "invalid value: integer `18446744073709551615`, expected i64", while 1.5 gives
      // "invalid type: floating point `1.5`, expected i64".
      if (value.is_number_unsigned() && !fits_integer(value))
        return Error{"invalid value: integer `" + value.dump() + "`, expected i64"};
      ok = fits_integer(value);
      break;
  }
  if (ok) return {};
  return Error{"invalid type: " + describe(value) + ", expected " + expected_name(type)};
}

}  // namespace

std::optional<bool> DecodedArgs::optional_boolean(const std::string& key) const {
  auto it = values_.find(key);
  // Absent and null both give nullopt, because decode_args lets an optional_boolean through in
  // either form.
  if (it == values_.end() || it->second.is_null()) return std::nullopt;
  return it->second.get<bool>();
}

Result<DecodedArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const json& args) {
  // The static empty object gives a reference something to bind to, so a non-object argument value
  // reports the first required key as missing.
  static const json empty = json::object();
  const json& object = args.is_object() ? args : empty;
  DecodedArgs decoded;
  for (const auto& spec : specs) {
    const std::string prefix = "invalid args `" + spec.key + "` for command `" + std::string(command) + "`: ";
    auto it = object.find(spec.key);
    if (it == object.end()) {
      // Only optional_boolean keys may be absent; every other type is required.
      if (spec.type == ArgType::optional_boolean) continue;
      return Error{prefix + "command " + std::string(command) + " missing required key " + spec.key};
    }
    if (auto checked = check_type(spec.type, *it); !checked.ok()) return Error{prefix + checked.error()};
    decoded.set(spec.key, *it);
  }
  return decoded;
}

}  // namespace lumora
