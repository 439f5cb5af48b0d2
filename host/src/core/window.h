#pragma once
// The window operations the commands need, as a narrow seam: the GTK shell
// implements them, tests fake them, and lumora-invoke has no windows at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct MonitorBox {
  PhysicalPosition position;
  PhysicalSize size;
};

class HostWindow {
 public:
  virtual ~HostWindow() = default;

  // The two failures that reach the page.
  virtual Status show() = 0;
  virtual Status set_logical_size(double width, double height) = 0;

  // Best-effort operations: callers ignore their failures.
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void prepare_transparent() = 0;  // shadow off, transparent window and view
  virtual void set_outer_position(PhysicalPosition position) = 0;

  virtual std::optional<double> scale_factor() const = 0;
  virtual std::optional<PhysicalPosition> outer_position() const = 0;
  virtual std::optional<PhysicalSize> outer_size() const = 0;
  virtual std::optional<MonitorBox> current_monitor() const = 0;
};

class WindowSet {
 public:
  virtual ~WindowSet() = default;
  // nullptr when the label names no window.
  virtual HostWindow* find(std::string_view label) = 0;
};

}  // namespace lumora
