#include "office.h"

namespace lumora {

CommandResult open_ppt_with_system(const std::string&) {
  return CommandResult::failure("该命令尚未提供: open_ppt_with_system");
}
CommandResult download_and_open_ppt(const std::string&, const std::string&) {
  return CommandResult::failure("该命令尚未提供: download_and_open_ppt");
}
CommandResult detect_active_ppt() {
  return CommandResult::success(json{{"found", false}, {"message", "该命令尚未提供: detect_active_ppt"}, {"data", nullptr}});
}

}  // namespace lumora
