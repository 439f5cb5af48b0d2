#pragma once
#include <nlohmann/json.hpp>

namespace lumora {

// Records keep their keys in declaration order when serialised.
using json = nlohmann::ordered_json;

}  // namespace lumora
