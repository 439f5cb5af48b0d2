#pragma once
// The one place that starts `powershell`: quoting, encoding and the runner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct CommandOutput {
  uint32_t exit_code = 0;
  std::string stdout_bytes;  // undecoded
  std::string stderr_bytes;  // undecoded
};

// Either the output or the runner's own error text.
struct PowerShellResult {
  std::optional<CommandOutput> output;
  std::string error;
  bool ok() const { return output.has_value(); }
};

// The value with every single-quote character doubled, ready to stand
// between the single quotes a script template writes around it.
std::string quote_for_powershell(std::string_view value);

// Base64 of the script as UTF-16LE, as -EncodedCommand expects.
std::string encode_powershell_script(std::string_view script);

// program and arguments, in order
std::vector<std::string> powershell_command_line(std::string_view script);

PowerShellResult run_powershell(std::string_view script);
PowerShellResult run_powershell_timed(std::string_view script, uint64_t limit_seconds);

}  // namespace lumora
