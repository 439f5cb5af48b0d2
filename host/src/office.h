#pragma once
// Launching presentations in the office suite and detecting the open one.
#include <string>

#include "core/answer.h"
#include "core/host_context.h"

namespace lumora {

CommandResult open_ppt_with_system(const HostContext& context, const std::string& path);
CommandResult download_and_open_ppt(const HostContext& context, const std::string& url, const std::string& filename);
CommandResult detect_active_ppt(const HostContext& context);

}  // namespace lumora
