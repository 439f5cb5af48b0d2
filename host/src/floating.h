#pragma once
// Floating mode: swapping the main window for the tool ball, and its resize.
#include <cstdint>
#include <optional>

#include "core/answer.h"
#include "core/host_context.h"

namespace lumora {

CommandResult toggle_floating_mode(const HostContext& context, bool show_floating);
CommandResult resize_floating_window(const HostContext& context, double width, double height);

// Whether the tool ball's last growth had to hold its right / bottom edge.
struct EdgeAnchors {
  bool right = false;
  bool bottom = false;
  bool operator==(const EdgeAnchors&) const = default;
};

// Everything the resize rule looks at, read from the window beforehand.
struct FloatingResizeInput {
  double width = 0;   // requested, logical pixels
  double height = 0;  // requested, logical pixels
  double scale = 1.0;
  std::optional<PhysicalPosition> outer_position;
  std::optional<PhysicalSize> outer_size;
  std::optional<MonitorBox> monitor;  // nullopt: 1920x1080 at 0,0
  EdgeAnchors anchors;
};

struct FloatingResizePlan {
  std::optional<PhysicalPosition> move_to;  // nullopt: leave the window where it is
  double width = 0;                         // size to set, logical pixels
  double height = 0;
  EdgeAnchors anchors;
};

// The tool ball stays on its monitor: growth past the right or bottom edge
// goes left or up instead, and shrinking returns to the same edge.
FloatingResizePlan plan_floating_resize(const FloatingResizeInput& input);

// logical * scale rounded half away from zero, saturated to int32 (NaN gives 0).
int32_t to_physical_pixels(double logical, double scale);

// The process-wide anchors used by resize_floating_window.
EdgeAnchors floating_edge_anchors();
void set_floating_edge_anchors(EdgeAnchors anchors);

}  // namespace lumora
