/*
 * Finds one seed asset's bytes by a linear search on its path.
 */
#include "static_assets.h"

namespace lumora::service {

std::string_view seed_asset(const std::string& path) {
  for (const auto& a : embedded_seed_assets())
    if (a.path == path) return a.bytes;
  return {};
}

}  // namespace lumora::service
