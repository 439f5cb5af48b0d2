#pragma once
// Floating mode: swapping the main window for the tool ball, and its resize.
#include "lib/result.h"
#include "lib/window.h"

namespace lumora {

CommandResult toggle_floating_mode(const HostContext& context, bool show_floating);
CommandResult resize_floating_window(const HostContext& context, double width, double height);

}  // namespace lumora
