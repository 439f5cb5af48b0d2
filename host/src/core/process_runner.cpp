/*
 * Only the program name is turned into a path inside program_dir_; the arguments pass through
 * unchanged.
 */
#include "core/process_runner.h"

namespace lumora {

Result<std::unique_ptr<ChildProcess>> ProcessRunner::start(std::vector<std::string> command_line) const {
  if (program_dir_ && !command_line.empty()) command_line[0] = (*program_dir_ / command_line[0]).string();
  return ChildProcess::start(command_line);
}

}  // namespace lumora
