#include "slide_cache.h"

namespace lumora {

CommandResult render_cloud_ppt_slides(const std::string&, int64_t, const std::string&, std::optional<bool>) {
  return CommandResult::failure("该命令尚未提供: render_cloud_ppt_slides");
}

}  // namespace lumora
