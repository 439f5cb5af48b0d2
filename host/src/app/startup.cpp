#include "app/startup.h"

#include "platform/paths.h"

namespace lumora {

HostContext host_context_from_environment() {
  HostContext context;
  context.app_data_dir = app_data_dir();
  context.downloads_dir = downloads_dir();
  return context;
}

}  // namespace lumora
