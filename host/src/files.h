/*
 * Declares the file commands. Each one answers with the full path it wrote, as a JSON string, or
 * with a Chinese error text.
 */
#pragma once
// Downloads into the user's Downloads folder and local recordings.
#include <string>

#include "core/answer.h"
#include "core/host_context.h"

namespace lumora {

CommandResult download_file_to_downloads(const HostContext& context, const std::string& url,
                                         const std::string& filename);
// base64_data must be strict, canonical Base64; white space or a URL-safe alphabet is refused.
CommandResult save_bytes_to_downloads(const HostContext& context, const std::string& filename,
                                      const std::string& base64_data);
CommandResult save_local_recording(const HostContext& context, const std::string& filename,
                                   const std::string& base64_data);

}  // namespace lumora
