/*
 * Tests the floating ball's resize rule and the two window commands built on it.
 * plan_floating_resize is pure. Given the requested logical size, scale, physical position and
 * size, monitor box and edge anchors, it returns the move, the size to set and the new anchors.
 * resize_floating_window reads those facts from the "floating" window, moves before sizing, and
 * stores the anchors in process-wide state that floating_edge_anchors returns.
 * toggle_floating_mode swaps between the ball and "main", and the fakes log every call in one
 * shared list so order across windows can be compared exactly.
 */
#include "floating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"

using namespace lumora;

namespace {

// Limits used to check that pixel arithmetic saturates instead of wrapping.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using Log = std::vector<std::string>;

// Records every operation, queries included, in one log shared by both windows
// so the order across windows is visible. Setting the size updates the outer
// size the way a real window would.
class FakeWindow : public HostWindow {
 public:
  // The log is held by reference; the owning FakeWindowSet keeps it alive alongside its windows.
  FakeWindow(std::string label, Log& log) : label_(std::move(label)), log_(log) {}

  // Each fact is optional so a test can reset it to stand for an unanswerable query; the defaults
  // are a 72x72 ball at the origin on a 1920x1080 monitor at scale 1.
  std::optional<double> scale = 1.0;
  std::optional<PhysicalPosition> position = PhysicalPosition{0, 0};
  std::optional<PhysicalSize> size = PhysicalSize{72, 72};
  std::optional<MonitorBox> monitor = MonitorBox{{0, 0}, {1920, 1080}};
  // Empty statuses mean success; tests assign an Error to make show or set_logical_size fail.
  Status show_error;
  Status size_error;

  Status show() override {
    record("show");
    return show_error;
  }
  // The call is logged even when it fails, so a test can see it was the last step taken.
  Status set_logical_size(double width, double height) override {
    record("set_logical_size " + num(width) + "x" + num(height));
    if (!size_error.ok()) return size_error;
    // Converts with the code's own rounding, so later outer_size reads see the physical size; at
    // scale 1.5, 490x64 becomes 735x96.
    const double s = scale.value_or(1.0);
    if (size) *size = {to_physical_pixels(width, s), to_physical_pixels(height, s)};
    return {};
  }
  void hide() override { record("hide"); }
  void minimize() override { record("minimize"); }
  void unminimize() override { record("unminimize"); }
  void focus() override { record("focus"); }
  void prepare_transparent() override { record("prepare_transparent"); }
  void set_outer_position(PhysicalPosition p) override {
    record("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y));
    // A reset position stays unreadable after a move.
    if (position) *position = p;
  }
  std::optional<double> scale_factor() const override {
    record("scale_factor");
    return scale;
  }
  std::optional<PhysicalPosition> outer_position() const override {
    record("outer_position");
    return position;
  }
  std::optional<PhysicalSize> outer_size() const override {
    record("outer_size");
    return size;
  }
  std::optional<MonitorBox> current_monitor() const override {
    record("current_monitor");
    return monitor;
  }

 private:
  // Whole values below 1e15 print as integers, so log lines read 490x64 instead of carrying
  // decimals.
  static std::string num(double v) {
    if (std::isnan(v)) return "nan";
    if (v == std::floor(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return std::to_string(v);
  }
  // The label prefix lets one log show which window each call reached.
  void record(const std::string& op) const { log_.push_back(label_ + "." + op); }
  std::string label_;
  Log& log_;
};

class FakeWindowSet : public WindowSet {
 public:
  Log log;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;

  // Replaces any window already under that label; the new window writes to this set's log.
  FakeWindow& add(const std::string& label) {
    auto& w = windows[label];
    w = std::make_unique<FakeWindow>(label, log);
    return *w;
  }
  // Returns null for an unknown label, which the commands treat as a missing window.
  HostWindow* find(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // Only the window set is filled in; the rest of the context stays default.
  HostContext context() {
    HostContext c;
    c.windows = this;
    return c;
  }
};

// The anchors are process-wide; every test starts from program start.
class Floating : public ::testing::Test {
 protected:
  // Resetting in TearDown as well keeps anchors from leaking past a test that fails midway.
  void SetUp() override { set_floating_edge_anchors({}); }
  void TearDown() override { set_floating_edge_anchors({}); }
};

// Places the current window at x,y with size cw by ch in physical pixels, requests W by H logical,
// and uses the 1920x1080 monitor at the origin; tests change fields afterwards.
FloatingResizeInput at(int32_t x, int32_t y, int32_t cw, int32_t ch, double W, double H, EdgeAnchors anchors = {}) {
  FloatingResizeInput in;
  in.width = W;
  in.height = H;
  in.outer_position = PhysicalPosition{x, y};
  in.outer_size = PhysicalSize{cw, ch};
  in.monitor = MonitorBox{{0, 0}, {1920, 1080}};
  in.anchors = anchors;
  return in;
}

// An ASSERT inside this void helper ends only the helper, so the caller keeps running after a
// missing move; the failure is still recorded.
void expect_at(const FloatingResizePlan& plan, int32_t x, int32_t y) {
  ASSERT_TRUE(plan.move_to.has_value());
  EXPECT_EQ(plan.move_to->x, x);
  EXPECT_EQ(plan.move_to->y, y);
}

// --- physical pixels ------------------------------------------------------

TEST(FloatingPhysicalPixels, RoundsHalfAwayFromZeroAndSaturates) {
  // Logical times scale is rounded half away from zero, so 0.5 gives 1 and -2.5 gives -3, and 72 x
  // 1.25 gives 90. Products beyond int32, infinities included, clamp to its limits, and NaN in
  // either factor gives 0.
  struct Case {
    double logical, scale;
    int32_t expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {490, 1.5, 735},   {64, 1.5, 96},       {72, 1.25, 90},        {0.5, 1, 1},
      {-0.5, 1, -1},     {2.5, 1, 3},         {-2.5, 1, -3},         {1.49, 1, 1},
      {3e9, 1, kMax},    {-3e9, 1, kMin},     {2147483647.4, 1, kMax}, {-2147483648.4, 1, kMin},
      {kInf, 1, kMax},   {-kInf, 1, kMin},    {kNaN, 1, 0},          {72, kNaN, 0},
      {1e308, 10, kMax}, {-1e308, 10, kMin},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(to_physical_pixels(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
}

// --- the pure rule --------------------------------------------------------

TEST_F(Floating, WorkedExampleExpandDrawerCollapse) {
  // The right edge is 1840 + 72 = 1912. Growing to 490 would end at 2330, past 1920, so the right
  // anchor is set and x becomes 1912 - 490 = 1422. The height shrinks, so there is no bottom
  // anchor.
  auto p1 = plan_floating_resize(at(1840, 500, 72, 72, 490, 64));
  expect_at(p1, 1422, 500);
  EXPECT_EQ(p1.anchors, (EdgeAnchors{true, false}));
  EXPECT_EQ(p1.width, 490);
  EXPECT_EQ(p1.height, 64);

  // Growing only in height keeps the right anchor and x at 1422; the bottom at 500 + 420 = 920
  // still fits.
  auto p2 = plan_floating_resize(at(1422, 500, 490, 64, 490, 420, p1.anchors));
  expect_at(p2, 1422, 500);
  EXPECT_EQ(p2.anchors, (EdgeAnchors{true, false}));

  // Collapsing while anchored keeps the right edge at 1422 + 490 = 1912, so x = 1912 - 72 = 1840,
  // and the collapse clears the anchor.
  auto p3 = plan_floating_resize(at(1422, 500, 490, 420, 72, 72, p2.anchors));
  expect_at(p3, 1840, 500);
  EXPECT_EQ(p3.anchors, (EdgeAnchors{false, false}));
}

TEST_F(Floating, SameSizeLeavesPositionAndAnchors) {
  // With no size change nothing moves, and anchors pass through even when both are set.
  for (EdgeAnchors anchors : {EdgeAnchors{false, false}, EdgeAnchors{true, true}}) {
    auto plan = plan_floating_resize(at(1700, 900, 490, 420, 490, 420, anchors));
    expect_at(plan, 1700, 900);
    EXPECT_EQ(plan.anchors, anchors);
  }
}

TEST_F(Floating, GrowthNearBottomRightMovesByTheGrowthAndComesBack) {
  // The right edge 1912 and bottom edge 1072 both overflow after growth, so x = 1912 - 490 = 1422
  // and y = 1072 - 420 = 652.
  auto grow = plan_floating_resize(at(1840, 1000, 72, 72, 490, 420));
  expect_at(grow, 1840 - (490 - 72), 1000 - (420 - 72));
  EXPECT_EQ(grow.anchors, (EdgeAnchors{true, true}));

  // Shrinking with both anchors keeps the edges at 1912 and 1072, so the ball returns to
  // 1840,1000.
  auto back = plan_floating_resize(at(grow.move_to->x, grow.move_to->y, 490, 420, 72, 72, grow.anchors));
  expect_at(back, 1840, 1000);
  EXPECT_EQ(back.anchors, (EdgeAnchors{false, false}));
}

TEST_F(Floating, GrowthThatFitsClearsTheAnchorAndKeepsThePosition) {
  // At 100,100 the grown window ends at 590,520, inside the monitor, so the earlier anchors are
  // cleared and nothing moves.
  auto plan = plan_floating_resize(at(100, 100, 72, 72, 490, 420, {true, true}));
  expect_at(plan, 100, 100);
  EXPECT_EQ(plan.anchors, (EdgeAnchors{false, false}));
}

TEST_F(Floating, GrowthNeverPassesTheMonitorsLeftOrTopEdge) {
  // Partly left of (and above) the monitor: pulled onto its edges.
  expect_at(plan_floating_resize(at(-30, -10, 72, 72, 490, 420)), 0, 0);

  // A second monitor to the right: its own left edge counts.
  auto in = at(1900, 200, 72, 72, 490, 64);
  // Here R is 1920 + 1280 = 3200, so 1900 + 490 fits with no anchor, but x below the monitor's
  // left edge is raised to 1920.
  in.monitor = MonitorBox{{1920, 0}, {1280, 1024}};
  auto plan = plan_floating_resize(in);
  expect_at(plan, 1920, 200);
  EXPECT_FALSE(plan.anchors.right);

  // Wider than the monitor: anchored, but held at the left edge.
  auto wide = plan_floating_resize(at(1000, 0, 72, 72, 2500, 72));
  // The anchored x would be 1072 - 2500, far below 0, so it is held at the left edge.
  expect_at(wide, 0, 0);
  EXPECT_TRUE(wide.anchors.right);
}

// 1500 + 490 = 1990 would give x = 1918, capped at 1920 - 72 = 1848; -500 + 490 - 72 = -82 is
// raised to 0.
TEST_F(Floating, AnchoredShrinkStaysWithinTheMonitor) {
  // Right edge would land past the monitor: capped at R - w.
  expect_at(plan_floating_resize(at(1500, 0, 490, 72, 72, 72, {true, false})), 1920 - 72, 0);
  // Left of the monitor: raised to mx.
  expect_at(plan_floating_resize(at(-500, 0, 490, 72, 72, 72, {true, false})), 0, 0);
  // Requested width larger than the monitor: the upper limit never drops below mx.
  auto in = at(300, 0, 3000, 72, 2500, 72, {true, false});
  // The old right edge 3300 gives x = 800, but R - w = 1920 - 2500 is negative, so the limit is
  // raised to mx = 0 and x becomes 0.
  expect_at(plan_floating_resize(in), 0, 0);
  // Unanchored shrink keeps the position even off the monitor.
  expect_at(plan_floating_resize(at(-500, 2000, 490, 420, 72, 72)), -500, 2000);
}

TEST_F(Floating, ScaleOnePointFiveUsesPhysicalPixelsAndSetsLogicalSize) {
  // At scale 1.5 the 108-physical ball ends at 2808, and 490x64 becomes 735x96, so x = 2808 - 735
  // = 2073.
  auto in = at(2700, 600, 108, 108, 490, 64);
  in.scale = 1.5;
  in.monitor = MonitorBox{{0, 0}, {2880, 1620}};
  auto plan = plan_floating_resize(in);
  expect_at(plan, 2700 + 108 - 735, 600);  // 735 x 96 physical
  EXPECT_EQ(plan.width, 490);
  EXPECT_EQ(plan.height, 64);
  EXPECT_TRUE(plan.anchors.right);

  // 735 physical wide just fits at 2145 (2145 + 735 = 2880): no anchor.
  in.outer_position = PhysicalPosition{2145, 600};
  // Ending exactly on the monitor's right edge counts as fitting, so no anchor is set.
  auto fits = plan_floating_resize(in);
  expect_at(fits, 2145, 600);
  EXPECT_FALSE(fits.anchors.right);
}

TEST_F(Floating, CollapseThresholdIsEightyInclusive) {
  struct Case {
    double W, H;
    EdgeAnchors expected;
  };
  // Shrinking from 600x500 with both anchors set, a requested dimension of 80 or less clears that
  // axis's anchor, while 81 keeps it.
  const std::vector<Case> cases = {
      {80, 420, {false, true}}, {81, 420, {true, true}},  {490, 80, {true, false}},
      {490, 81, {true, true}},  {80, 80, {false, false}},
  };
  for (const auto& c : cases) {
    auto plan = plan_floating_resize(at(1000, 500, 600, 500, c.W, c.H, {true, true}));
    EXPECT_EQ(plan.anchors, c.expected) << c.W << "x" << c.H;
  }
  // The threshold applies to shrinking only: growing to 80 wide past the edge sets it.
  EXPECT_TRUE(plan_floating_resize(at(1900, 0, 10, 72, 80, 72)).anchors.right);
}

TEST_F(Floating, HugeAndNotANumberRequestsNeitherWrapNorCrash) {
  // A saturated width must still count as past the right edge.
  auto huge = plan_floating_resize(at(1840, 500, 72, 72, 1e12, 72));
  // 1e12 saturates to kMax physical, so the right-edge sum saturates and still counts as past
  // 1920; the anchored x then falls far below 0 and is held at 0.
  expect_at(huge, 0, 500);
  EXPECT_TRUE(huge.anchors.right);

  // Monitor at the far end of the coordinate space: R saturates instead of wrapping negative.
  auto in = at(kMax - 100, 0, 72, 72, 490, 72);
  // mx + 1920 would overflow, so R saturates at kMax; the grown right edge saturates too, which is
  // not past R, so there is no anchor and no move.
  in.monitor = MonitorBox{{kMax - 1000, 0}, {1920, 1080}};
  auto edge = plan_floating_resize(in);
  EXPECT_FALSE(edge.anchors.right);
  expect_at(edge, kMax - 100, 0);

  // Position at the minimum: growth left of it saturates and is pulled onto the monitor.
  auto low = at(kMin, 0, 72, 72, 490, 72);
  // The monitor starts at kMin, so x is already on its left edge and stays there.
  low.monitor = MonitorBox{{kMin, 0}, {1920, 1080}};
  expect_at(plan_floating_resize(low), kMin, 0);

  // NaN counts as 0 physical pixels; the anchored shrink stays inside the monitor.
  auto nan = plan_floating_resize(at(1422, 500, 490, 64, kNaN, 64, {true, false}));
  // A NaN width becomes 0 physical pixels, so x = 1912 - 0 = 1912, within the cap 1920 - 0; the
  // plan returns the NaN width unchanged.
  expect_at(nan, 1912, 500);
  EXPECT_TRUE(std::isnan(nan.width));
}

TEST_F(Floating, UnreadablePositionOrSizeSkipsTheMoveAndKeepsAnchors) {
  // Without a position or size the window cannot be placed, so there is no move and the anchors
  // stay, but the requested size is still returned.
  auto in = at(1840, 500, 72, 72, 490, 64, {true, true});
  in.outer_position.reset();
  auto p = plan_floating_resize(in);
  EXPECT_FALSE(p.move_to);
  EXPECT_EQ(p.anchors, (EdgeAnchors{true, true}));
  EXPECT_EQ(p.width, 490);

  in = at(1840, 500, 72, 72, 490, 64);
  in.outer_size.reset();
  EXPECT_FALSE(plan_floating_resize(in).move_to);
}

TEST_F(Floating, MissingMonitorCountsAsFullHdAtOrigin) {
  auto in = at(1840, 1000, 72, 72, 490, 420);
  in.monitor.reset();
  // With no monitor the box defaults to 1920x1080 at the origin, giving the same 1422,652 as the
  // bottom-right growth.
  expect_at(plan_floating_resize(in), 1422, 652);
  // A real monitor elsewhere gives a different answer, so the fallback is not ignored.
  in.monitor = MonitorBox{{0, 0}, {3840, 2160}};
  // On 3840x2160 the grown window fits, so it stays put.
  expect_at(plan_floating_resize(in), 1840, 1000);
}

// --- toggle_floating_mode ----------------------------------------------------

TEST_F(Floating, ToggleOnShowsAndFocusesTheBallThenMinimisesMain) {
  // Main is minimised only after the ball has been prepared, shown and focused.
  FakeWindowSet set;
  set.add("main");
  set.add("floating");
  auto r = toggle_floating_mode(set.context(), true);
  ASSERT_TRUE(r.ok());
  // Success carries a JSON null.
  EXPECT_TRUE(r->value().is_null());
  EXPECT_EQ(set.log, (Log{"floating.prepare_transparent", "floating.show", "floating.focus", "main.minimize"}));
}

TEST_F(Floating, ToggleOnWithAFailedShowRejectsAndLeavesMainAlone) {
  FakeWindowSet set;
  set.add("main");
  // A failed show returns its own error text and stops before focus and before main is touched.
  set.add("floating").show_error = Error{"窗口无法显示"};
  auto r = toggle_floating_mode(set.context(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "窗口无法显示");
  EXPECT_EQ(set.log, (Log{"floating.prepare_transparent", "floating.show"}));
}

TEST_F(Floating, ToggleOffHidesTheBallAndBringsMainBack) {
  FakeWindowSet set;
  // A failing main.show leaves the result successful, and focus still follows it.
  set.add("main").show_error = Error{"ignored"};  // best effort on the way back
  set.add("floating");
  auto r = toggle_floating_mode(set.context(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->value().is_null());
  // The ball is hidden first, then main is unminimised, shown and focused.
  EXPECT_EQ(set.log, (Log{"floating.hide", "main.unminimize", "main.show", "main.focus"}));
}

TEST_F(Floating, ToggleSkipsMissingWindowsAndNeverTouchesAnchorsOrGeometry) {
  // Anchors set beforehand show that toggling leaves them unchanged.
  set_floating_edge_anchors({true, false});
  {
    FakeWindowSet set;
    set.add("floating");
    // With one window present, the steps for the absent one are skipped and the call still
    // succeeds.
    EXPECT_TRUE(toggle_floating_mode(set.context(), true).ok());
    EXPECT_TRUE(toggle_floating_mode(set.context(), false).ok());
    EXPECT_EQ(set.log, (Log{"floating.prepare_transparent", "floating.show", "floating.focus", "floating.hide"}));
  }
  {
    FakeWindowSet set;
    set.add("main");
    EXPECT_TRUE(toggle_floating_mode(set.context(), true).ok());
    EXPECT_TRUE(toggle_floating_mode(set.context(), false).ok());
    EXPECT_EQ(set.log, (Log{"main.minimize", "main.unminimize", "main.show", "main.focus"}));
  }
  FakeWindowSet none;
  EXPECT_TRUE(toggle_floating_mode(none.context(), true).ok());
  // A context with no window set at all also succeeds.
  EXPECT_TRUE(toggle_floating_mode(HostContext{}, false).ok());
  EXPECT_EQ(floating_edge_anchors(), (EdgeAnchors{true, false}));
}

// --- resize_floating_window --------------------------------------------------

TEST_F(Floating, ResizeReadsMovesAndSetsInOrder) {
  FakeWindowSet set;
  auto& ball = set.add("floating");
  // On the default 72x72 size and monitor, this is the worked example's first step.
  ball.position = PhysicalPosition{1840, 500};
  auto r = resize_floating_window(set.context(), 490, 64);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->value().is_null());
  // All four facts are read before anything changes, transparency setup comes first, and the move
  // precedes the size.
  EXPECT_EQ(set.log, (Log{"floating.prepare_transparent", "floating.scale_factor", "floating.outer_position",
                          "floating.outer_size", "floating.current_monitor", "floating.set_outer_position 1422,500",
                          "floating.set_logical_size 490x64"}));
  // The plan's anchors are kept in process-wide state for the next call.
  EXPECT_EQ(floating_edge_anchors(), (EdgeAnchors{true, false}));
}

TEST_F(Floating, ResizeKeepsAnchorsAcrossCallsLikeTheWorkedExample) {
  FakeWindowSet set;
  auto& ball = set.add("floating");
  set.add("main");
  ball.position = PhysicalPosition{1840, 500};
  ASSERT_TRUE(resize_floating_window(set.context(), 490, 64).ok());
  // Switching windows in between does not reset the anchors.
  ASSERT_TRUE(toggle_floating_mode(set.context(), false).ok());
  ASSERT_TRUE(toggle_floating_mode(set.context(), true).ok());
  ASSERT_TRUE(resize_floating_window(set.context(), 490, 420).ok());
  EXPECT_EQ(ball.position->x, 1422);
  EXPECT_EQ(ball.position->y, 500);
  // The fake recorded the grown 490x420 size, so the collapse reads it and keeps the right edge at
  // 1912.
  ASSERT_TRUE(resize_floating_window(set.context(), 72, 72).ok());
  EXPECT_EQ(ball.position->x, 1840);
  EXPECT_EQ(ball.position->y, 500);
  EXPECT_EQ(floating_edge_anchors(), (EdgeAnchors{false, false}));
}

TEST_F(Floating, ResizeWithoutTheBallDoesNothing) {
  FakeWindowSet set;
  set.add("main");
  set_floating_edge_anchors({true, true});
  // Without a floating window nothing is called and the stored anchors stay as set.
  auto r = resize_floating_window(set.context(), 490, 64);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->value().is_null());
  EXPECT_TRUE(set.log.empty());
  EXPECT_TRUE(resize_floating_window(HostContext{}, 72, 72).ok());
  EXPECT_EQ(floating_edge_anchors(), (EdgeAnchors{true, true}));
}

TEST_F(Floating, ResizeFailingToSetTheSizeRejectsWithTheShellsText) {
  FakeWindowSet set;
  auto& ball = set.add("floating");
  ball.position = PhysicalPosition{1840, 500};
  ball.size_error = Error{"size refused"};
  // The move has already happened when the size call fails, and its text is returned unchanged.
  auto r = resize_floating_window(set.context(), 490, 64);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "size refused");
  EXPECT_EQ(set.log.back(), "floating.set_logical_size 490x64");
}

TEST_F(Floating, ResizeWithUnreadableWindowFacts) {
  {  // Scale unreadable: 1.0.
    FakeWindowSet set;
    auto& ball = set.add("floating");
    // A missing scale counts as 1.0, so the result matches the unscaled worked example.
    ball.scale.reset();
    ball.position = PhysicalPosition{1840, 500};
    ASSERT_TRUE(resize_floating_window(set.context(), 490, 64).ok());
    EXPECT_EQ(ball.position->x, 1422);
  }
  // Anchors from the first block are reset so the next block can show they stay untouched.
  set_floating_edge_anchors({});
  {  // Position unreadable: no monitor query, no move, size still set, anchors untouched.
    FakeWindowSet set;
    auto& ball = set.add("floating");
    ball.position.reset();
    ASSERT_TRUE(resize_floating_window(set.context(), 490, 64).ok());
    EXPECT_EQ(set.log, (Log{"floating.prepare_transparent", "floating.scale_factor", "floating.outer_position",
                            "floating.outer_size", "floating.set_logical_size 490x64"}));
    EXPECT_EQ(floating_edge_anchors(), (EdgeAnchors{}));
  }
  {  // Size unreadable: same.
    FakeWindowSet set;
    auto& ball = set.add("floating");
    ball.size.reset();
    ASSERT_TRUE(resize_floating_window(set.context(), 490, 64).ok());
    EXPECT_EQ(set.log.back(), "floating.set_logical_size 490x64");
    // No move is made, though the size is still set.
    EXPECT_EQ(std::count_if(set.log.begin(), set.log.end(),
                            [](const std::string& op) { return op.starts_with("floating.set_outer_position"); }),
              0);
  }
  {  // No monitor: 1920x1080 at 0,0 even when the window sits elsewhere.
    FakeWindowSet set;
    auto& ball = set.add("floating");
    ball.monitor.reset();
    ball.position = PhysicalPosition{1840, 1000};
    ASSERT_TRUE(resize_floating_window(set.context(), 490, 420).ok());
    // Both edges overflow the default box, so the ball moves to 1422,652.
    EXPECT_EQ(ball.position->x, 1422);
    EXPECT_EQ(ball.position->y, 652);
  }
}

TEST_F(Floating, ScaleOnePointFiveThroughTheCommand) {
  FakeWindowSet set;
  auto& ball = set.add("floating");
  ball.scale = 1.5;
  ball.size = PhysicalSize{108, 108};
  ball.position = PhysicalPosition{2700, 600};
  ball.monitor = MonitorBox{{0, 0}, {2880, 1620}};
  ASSERT_TRUE(resize_floating_window(set.context(), 490, 64).ok());
  EXPECT_EQ(set.log.back(), "floating.set_logical_size 490x64");
  // The ball ends at 2700 + 108 = 2808, so the 735-wide result starts at 2073, and the fake's
  // converted size is 735x96.
  EXPECT_EQ(ball.position->x, 2073);
  EXPECT_EQ(ball.size->width, 735);
  EXPECT_EQ(ball.size->height, 96);
}

TEST_F(Floating, BridgeWiringReachesTheBodiesAndRefusalsTouchNoWindow) {
  FakeWindowSet set;
  set.add("main");
  set.add("floating").position = PhysicalPosition{1840, 500};
  // A missing showFloating is refused while the arguments are read, before any window is touched.
  auto refused = invoke_now("toggle_floating_mode", json::object(), set.context());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(set.log.empty());

  // Named arguments reach the bodies: showFloating true ends with main minimised, and width and
  // height drive the same move to 1422.
  ASSERT_TRUE(invoke_now("toggle_floating_mode", {{"showFloating", true}}, set.context()).ok());
  EXPECT_EQ(set.log.back(), "main.minimize");
  ASSERT_TRUE(invoke_now("resize_floating_window", {{"width", 490}, {"height", 64}}, set.context()).ok());
  EXPECT_EQ(set.log.back(), "floating.set_logical_size 490x64");
  EXPECT_EQ(set.windows["floating"]->position->x, 1422);
}

}  // namespace
