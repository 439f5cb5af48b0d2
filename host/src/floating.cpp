#include "floating.h"

namespace lumora {

CommandResult toggle_floating_mode(const HostContext& context, bool) {
  if (!context.windows) return CommandResult::success();
  return CommandResult::failure("该命令尚未提供: toggle_floating_mode");
}
CommandResult resize_floating_window(const HostContext& context, double, double) {
  if (!context.windows) return CommandResult::success();
  return CommandResult::failure("该命令尚未提供: resize_floating_window");
}

}  // namespace lumora
