#pragma once
// The folders the host writes into, resolved from the environment on every
// call so that a changed environment (and each test's temp HOME) is honoured.
#include <filesystem>
#include <optional>
#include <string>

namespace lumora {

// A folder, or the reason it could not be determined.
struct FolderResult {
  std::optional<std::filesystem::path> path;
  std::string error;
  bool ok() const { return path.has_value(); }
};

// Bundle identifier that names the application's own data folder.
inline constexpr const char* kBundleIdentifier = "com.norvane.lumora";

// Linux: $XDG_DATA_HOME/com.norvane.lumora, else $HOME/.local/share/com.norvane.lumora.
// Windows: %APPDATA%\com.norvane.lumora.
FolderResult app_data_dir();

// Linux: the XDG download directory (XDG_DOWNLOAD_DIR, else user-dirs.dirs), else $HOME/Downloads.
// Windows: %USERPROFILE%\Downloads. The error is always "获取用户目录失败".
FolderResult downloads_dir();

// A file-system path as text: UTF-8, anything that cannot be represented becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace lumora
