#pragma once
// Launching presentations in the office suite and detecting the open one.
#include <string>

#include "lib/result.h"

namespace lumora {

CommandResult open_ppt_with_system(const std::string& path);
CommandResult download_and_open_ppt(const std::string& url, const std::string& filename);
CommandResult detect_active_ppt();

}  // namespace lumora
