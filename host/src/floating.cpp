#include "floating.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace lumora {
namespace {

constexpr double kCollapseThreshold = 80.0;  // logical pixels; the collapsed ball is 72
constexpr MonitorBox kFallbackMonitor{{0, 0}, {1920, 1080}};

// Physical coordinates are int32; sums that would overflow stick at the limit
// instead of wrapping, so a huge request cannot flip an edge test.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
int32_t add(int32_t a, int32_t b) { return saturate(int64_t{a} + b); }
int32_t sub(int32_t a, int32_t b) { return saturate(int64_t{a} - b); }

struct Axis {
  int32_t pos;       // current outer edge (x or y)
  int32_t current;   // current outer extent (cw or ch)
  int32_t target;    // requested extent in physical pixels (w or h)
  int32_t start;     // monitor start (mx or my)
  int32_t end;       // monitor end (R or B)
  double requested;  // requested logical extent (W or H)
};

// One axis of the rule; updates `anchor` in place and returns the new edge.
int32_t place(const Axis& a, bool& anchor) {
  if (a.current < a.target) {
    if (add(a.pos, a.target) > a.end) {
      anchor = true;
      return std::max(a.start, sub(add(a.pos, a.current), a.target));
    }
    anchor = false;
    return std::max(a.start, a.pos);
  }
  if (a.current > a.target) {
    int32_t next = a.pos;
    if (anchor) {
      next = add(a.pos, sub(a.current, a.target));
      const int32_t upper = std::max(a.start, sub(a.end, a.target));
      next = std::clamp(next, a.start, upper);
    }
    if (a.requested <= kCollapseThreshold) anchor = false;
    return next;
  }
  return a.pos;
}

std::mutex anchors_mutex;
EdgeAnchors anchors_state;  // guarded by anchors_mutex

}  // namespace

int32_t to_physical_pixels(double logical, double scale) {
  const double v = std::round(logical * scale);  // half away from zero
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

FloatingResizePlan plan_floating_resize(const FloatingResizeInput& in) {
  FloatingResizePlan plan;
  plan.width = in.width;
  plan.height = in.height;
  plan.anchors = in.anchors;
  if (!in.outer_position || !in.outer_size) return plan;

  const int32_t w = to_physical_pixels(in.width, in.scale);
  const int32_t h = to_physical_pixels(in.height, in.scale);
  const MonitorBox m = in.monitor.value_or(kFallbackMonitor);
  const int32_t right = add(m.position.x, m.size.width);
  const int32_t bottom = add(m.position.y, m.size.height);

  PhysicalPosition next;
  next.x = place({in.outer_position->x, in.outer_size->width, w, m.position.x, right, in.width}, plan.anchors.right);
  next.y =
      place({in.outer_position->y, in.outer_size->height, h, m.position.y, bottom, in.height}, plan.anchors.bottom);
  plan.move_to = next;
  return plan;
}

EdgeAnchors floating_edge_anchors() {
  std::lock_guard lock(anchors_mutex);
  return anchors_state;
}

void set_floating_edge_anchors(EdgeAnchors anchors) {
  std::lock_guard lock(anchors_mutex);
  anchors_state = anchors;
}

CommandResult toggle_floating_mode(const HostContext& context, bool show_floating) {
  HostWindow* main = context.window("main");
  HostWindow* floating = context.window("floating");
  if (show_floating) {
    if (floating) {
      floating->prepare_transparent();
      if (auto shown = floating->show(); !shown.ok()) return Error{shown.error()};
      floating->focus();
    }
    if (main) main->minimize();  // stays in the taskbar
    return Answer();
  }
  if (floating) floating->hide();
  if (main) {
    main->unminimize();
    (void)main->show();  // best effort on the way back
    main->focus();
  }
  return Answer();
}

CommandResult resize_floating_window(const HostContext& context, double width, double height) {
  HostWindow* floating = context.window("floating");
  if (!floating) return Answer();
  floating->prepare_transparent();
  {
    // Concurrent resizes must not interleave between reading and writing the anchors.
    std::lock_guard lock(anchors_mutex);
    FloatingResizeInput input;
    input.width = width;
    input.height = height;
    input.scale = floating->scale_factor().value_or(1.0);
    input.outer_position = floating->outer_position();
    input.outer_size = floating->outer_size();
    if (input.outer_position && input.outer_size) input.monitor = floating->current_monitor();
    input.anchors = anchors_state;
    const FloatingResizePlan plan = plan_floating_resize(input);
    anchors_state = plan.anchors;
    if (plan.move_to) floating->set_outer_position(*plan.move_to);
  }
  if (auto sized = floating->set_logical_size(width, height); !sized.ok()) return Error{sized.error()};
  return Answer();
}

}  // namespace lumora
