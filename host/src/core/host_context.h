#pragma once
// What a command body receives from the host rather than from the page: its
// folders, the way to start programs and the windows. Start-up fills it once;
// tests hand in temporary folders and a fake `powershell`.
#include <filesystem>
#include <string_view>

#include "core/process_runner.h"
#include "core/result.h"
#include "core/window.h"

namespace lumora {

inline constexpr const char* kFolderNotGiven = "未提供该目录";

struct HostContext {
  // The application's own data folder; the reason it is unknown otherwise.
  Result<std::filesystem::path> app_data_dir = Error{kFolderNotGiven};
  // The user's downloads folder; the reason it is unknown otherwise.
  Result<std::filesystem::path> downloads_dir = Error{kFolderNotGiven};
  ProcessRunner processes;
  WindowSet* windows = nullptr;  // null when running headless

  HostWindow* window(std::string_view label) const { return windows ? windows->find(label) : nullptr; }
};

}  // namespace lumora
