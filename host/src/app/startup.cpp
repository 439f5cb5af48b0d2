#include "app/startup.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/private_programs.h"

namespace lumora {

HostContext host_context_from_environment() {
  HostContext context;
  context.app_data_dir = app_data_dir();
  context.downloads_dir = downloads_dir();
  // An installed host runs the stand-in from its private folder; a
  // development build finds it on PATH.
  const std::filesystem::path shipped = private_program("powershell");
  if (shipped.is_absolute()) context.processes = ProcessRunner(shipped.parent_path());
  return context;
}

}  // namespace lumora
