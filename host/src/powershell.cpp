#include "powershell.h"

namespace lumora {

std::string quote_for_powershell(std::string_view value) { return std::string(value); }
std::string encode_powershell_script(std::string_view) { return {}; }
std::vector<std::string> powershell_command_line(std::string_view) { return {}; }
PowerShellResult run_powershell(std::string_view) { return {std::nullopt, "执行系统命令失败: 尚未提供"}; }
PowerShellResult run_powershell_timed(std::string_view, uint64_t) { return {std::nullopt, "启动系统命令失败: 尚未提供"}; }

}  // namespace lumora
