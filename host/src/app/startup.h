#pragma once
// The context a program starts its commands with.
#include "app/layer.h"
#include "core/host_context.h"

namespace lumora {

// Folders from the environment (XDG on Linux), programs found on the search
// path, no windows.
HostContext host_context_from_environment();

}  // namespace lumora
