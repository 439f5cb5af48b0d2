#pragma once
// How command bodies start programs (`powershell`): by name on the program
// search path, or from one folder handed in at start-up (a test's fake).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace lumora {

class ProcessRunner {
 public:
  ProcessRunner() = default;
  explicit ProcessRunner(std::filesystem::path program_dir) : program_dir_(std::move(program_dir)) {}

  // Starts command_line[0], taken from the runner's folder when it has one,
  // with the other elements as its arguments.
  Result<std::unique_ptr<ChildProcess>> start(std::vector<std::string> command_line) const;

 private:
  std::optional<std::filesystem::path> program_dir_;
};

}  // namespace lumora
