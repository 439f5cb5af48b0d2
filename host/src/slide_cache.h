#pragma once
// Cloud slide rendering: download, export to images or parse, and cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/answer.h"
#include "core/host_context.h"

namespace lumora {

CommandResult render_cloud_ppt_slides(const HostContext& context, const std::string& url, int64_t ppt_id,
                                      const std::string& filename, std::optional<bool> force_refresh);

// Time limits of the two scripts, in whole seconds.
struct RenderLimits {
  uint64_t download_seconds = 45;
  uint64_t export_seconds = 25;
};

// The same render with other limits (tests of the time-out path).
CommandResult render_cloud_ppt_slides_with_limits(const HostContext& context, const std::string& url, int64_t ppt_id,
                                                  const std::string& filename, std::optional<bool> force_refresh,
                                                  RenderLimits limits);

// PNG files of a slides folder in slide order: by the digits of each stem
// (9999 when there are none or too many), ties in listing order.
std::vector<std::filesystem::path> exported_slide_list(const std::filesystem::path& slides_dir);

}  // namespace lumora
