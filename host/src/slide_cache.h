#pragma once
// Cloud slide rendering: download, export to images or parse, and cache.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.h"

namespace lumora {

CommandResult render_cloud_ppt_slides(const std::string& url, int64_t ppt_id, const std::string& filename,
                                      std::optional<bool> force_refresh);

}  // namespace lumora
