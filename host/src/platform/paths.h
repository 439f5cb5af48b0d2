#pragma once
// The folders the host writes into, resolved from the environment (read at
// start-up, which hands them to the commands).
#include <filesystem>
#include <string>

#include "core/result.h"

namespace lumora {

// Bundle identifier that names the application's own data folder.
inline constexpr const char* kBundleIdentifier = "com.norvane.lumora";

// Linux: $XDG_DATA_HOME/com.norvane.lumora, else $HOME/.local/share/com.norvane.lumora.
// Windows: %APPDATA%\com.norvane.lumora.
Result<std::filesystem::path> app_data_dir();

// Linux: the XDG download directory (XDG_DOWNLOAD_DIR, else user-dirs.dirs), else $HOME/Downloads.
// Windows: %USERPROFILE%\Downloads. The error is always "获取用户目录失败".
Result<std::filesystem::path> downloads_dir();

// A file-system path as text: UTF-8, anything that cannot be represented becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace lumora
