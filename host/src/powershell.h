#pragma once
// The one place that starts `powershell`: quoting, encoding and the runner.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/process_runner.h"
#include "core/result.h"

namespace lumora {

struct CommandOutput {
  uint32_t exit_code = 0;
  std::string stdout_bytes;  // undecoded
  std::string stderr_bytes;  // undecoded
};

// The value with every single-quote character doubled, ready to stand
// between the single quotes a script template writes around it.
std::string quote_for_powershell(std::string_view value);

// Base64 of the script as UTF-16LE, as -EncodedCommand expects.
std::string encode_powershell_script(std::string_view script);

// program and arguments, in order
std::vector<std::string> powershell_command_line(std::string_view script);

// The output, or the runner's own error text.
Result<CommandOutput> run_powershell(const ProcessRunner& runner, std::string_view script);
Result<CommandOutput> run_powershell_timed(const ProcessRunner& runner, std::string_view script,
                                           uint64_t limit_seconds);

}  // namespace lumora
