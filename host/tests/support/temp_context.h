#pragma once
// The context start-up would hand the commands, with both folders inside a
// test's temporary folder: app data in ROOT/data/com.norvane.lumora,
// downloads in ROOT/home/Downloads.
#include <filesystem>
#include <utility>

#include "core/host_context.h"

namespace lumora::testing {

inline HostContext temp_context(const std::filesystem::path& root, ProcessRunner runner) {
  HostContext context;
  context.app_data_dir = root / "data" / "com.norvane.lumora";
  context.downloads_dir = root / "home" / "Downloads";
  context.processes = std::move(runner);
  return context;
}

}  // namespace lumora::testing
