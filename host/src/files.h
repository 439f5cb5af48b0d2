#pragma once
// Downloads into the user's Downloads folder and local recordings.
#include <string>

#include "lib/result.h"

namespace lumora {

CommandResult download_file_to_downloads(const std::string& url, const std::string& filename);
CommandResult save_bytes_to_downloads(const std::string& filename, const std::string& base64_data);
CommandResult save_local_recording(const std::string& filename, const std::string& base64_data);

}  // namespace lumora
