#pragma once
// The GTK 3 + WebKitGTK desktop shell: two windows, one web context, the
// asset scheme and the page bridge. Command routing is handed in, so the
// benchmarks can drive the same bridge with their own answers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "core/host_context.h"
#include "core/window.h"
#include "crash_budget.h"

namespace lumora::gtk {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;  // asset path, e.g. "/index.html"
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centered = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowSpec> windows;
};

// The built-in configuration of the program.
ShellConfig builtin_config();

// Routes one page call (already checked to come from our own top frame);
// `reply` must be invoked exactly once, on the UI thread.
using CallRouter =
    std::function<void(std::string_view name, const json& args, const HostContext& context, Reply reply)>;

class Shell;

class ShellWindow final : public HostWindow {
 public:
  ShellWindow(Shell& shell, const WindowSpec& spec, WebKitWebContext* context, WebKitWebView* related, bool automation);
  ~ShellWindow() override;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return spec_.label; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void load_page();
  bool showing_our_page() const;
  // True while the view's main frame is loading exactly `uri`.
  bool main_frame_loading(const char* uri) const;

  // Answers a call with the fast host->page path; dropped when the page has
  // been replaced since the call arrived.
  void settle(unsigned generation, double id, const CommandResult& result);
  unsigned generation() const { return generation_; }

  void begin_drag();

  // HostWindow
  Status show() override;
  Status set_logical_size(double width, double height) override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void focus() override;
  void prepare_transparent() override;
  void set_outer_position(PhysicalPosition position) override;
  std::optional<double> scale_factor() const override;
  std::optional<PhysicalPosition> outer_position() const override;
  std::optional<PhysicalSize> outer_size() const override;
  std::optional<MonitorBox> current_monitor() const override;

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);

  void update_shape();
  void remember_position();

  Shell& shell_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  unsigned generation_ = 0;
  std::string provisional_uri_;
  // The committed main-frame document is one of our pages.
  bool committed_ours_ = false;
  bool shell_load_pending_ = false;
  std::optional<std::pair<int, int>> last_position_;  // logical, frame origin
  int shape_width_ = -1, shape_height_ = -1;
  bool shaped_ = false;
  gulong composited_handler_ = 0;
  struct Press {
    guint button;
    double x, y;  // in the view's window
    double x_root, y_root;
    guint32 time;
    std::chrono::steady_clock::time_point seen;
  };
  std::optional<Press> last_press_;
};

class Shell final : public WindowSet {
 public:
  Shell(ShellConfig config, HostContext context, CallRouter router);
  ~Shell() override;

  // Creates the windows in order, runs the start-up hook, loads the pages.
  void start();
  // Handles one page call coming from `from`'s top frame.
  void handle_call(ShellWindow& from, std::string_view body);
  // Native dialogs; `answer` gets the OK/Cancel choice of a confirm box.
  void show_message(ShellWindow* parent, const std::string& text, std::function<void(bool)> answer);

  HostWindow* find(std::string_view label) override;
  ShellWindow* window_for_view(WebKitWebView* view);
  const ShellConfig& config() const { return config_; }
  const std::string& page_script() const { return page_script_; }
  WebKitWebContext* context() const { return context_; }
  const std::vector<std::unique_ptr<ShellWindow>>& windows() const { return windows_; }
  void quit();
  // The web process behind the views has ended: load the pages again, or,
  // when it keeps dying, say so and close.
  void web_process_died();

 private:
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  void serve(WebKitURISchemeRequest* request);

  ShellConfig config_;
  CallRouter router_;
  std::string token_;
  std::string page_script_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  HostContext host_context_;
  bool automation_ = false;
  size_t automation_handed_ = 0;
  CrashBudget crash_budget_;
  guint reload_source_ = 0;
  bool gave_up_ = false;
};

// Runs UI work on the GTK main loop, the serial worker and the render workers.
class GtkExecutors final : public Executors {
 public:
  GtkExecutors();
  ~GtkExecutors() override;
  void on_ui(std::function<void()> task) override;
  void on_worker(std::function<void()> task) override;
  void on_pool(std::function<void()> task) override;

  // The program is closing: queued work is dropped, running child processes
  // are ended, and running tasks get until `deadline` to return. False when
  // some still run then (the caller ends the process without them).
  bool shut_down(std::chrono::steady_clock::time_point deadline);

 private:
  struct Queues;
  std::unique_ptr<Queues> queues_;
};

// Whether `uri` names one of the pages (a document) of our origin.
bool is_page_uri(const char* uri);

// Whole-process start: g_set_prgname, gtk_init, shell start, main loop.
// Runs until the main window closes (or the program is asked to end by a
// signal); `windows_closed` runs at once then, before the views are torn down.
int run_shell(ShellConfig config, HostContext context, CallRouter router, const std::function<void()>& windows_closed);

[[noreturn]] void fatal(const std::string& message);

// A GVariant string that takes over the text (invalid UTF-8 and NULs mended).
GVariant* string_variant(std::string text);
// A GVariant string over shared text that is valid UTF-8 without NULs.
GVariant* shared_string_variant(std::shared_ptr<const std::string> text);

}  // namespace lumora::gtk
