#include "files.h"

namespace lumora {

CommandResult download_file_to_downloads(const std::string&, const std::string&) {
  return CommandResult::failure("该命令尚未提供: download_file_to_downloads");
}
CommandResult save_bytes_to_downloads(const std::string&, const std::string&) {
  return CommandResult::failure("该命令尚未提供: save_bytes_to_downloads");
}
CommandResult save_local_recording(const std::string&, const std::string&) {
  return CommandResult::failure("该命令尚未提供: save_local_recording");
}

}  // namespace lumora
