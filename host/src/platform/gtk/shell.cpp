/*
 * Hosts the WebKit views and serves the lumora scheme: compiled-in assets for GET, and page calls
 * posted with a per-run token to the invoke path. A call, whether relayed through the isolated
 * world's message handler or posted, goes to handle_call, which answers the "__lumora:" commands
 * itself (alert, confirm, drag) and hands every other command to the router with a Reply that
 * settles it in the calling window. GtkExecutors runs work on the GTK loop, on a one-thread worker
 * or on a pool, and shut_down stops both queues against one deadline. run_shell fixes the order:
 * GTK init, shell construction, window start, the main loop, the windows_closed hook, then the
 * shell's destruction.
 */
#include "platform/gtk/shell.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/task_queue.h"
#include "platform/gtk/assets.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/process.h"

namespace lumora::gtk {

namespace {

// Commands with this prefix never reach the router; an unknown suffix is answered "not found".
constexpr std::string_view kInternalPrefix = "__lumora:";

void log_refusal(const char* what, const char* detail) {
  g_log("lumora", G_LOG_LEVEL_DEBUG, "refused %s: %s", what, detail ? detail : "");
}

bool is_our_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

// The string moves to the heap and the GBytes frees it, so the stream reads the body without a
// copy; the unref drops only this function's reference.
GInputStream* bytes_stream(std::string data) {
  auto* copy = new std::string(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body, const char* mime) {
  // The length is read before the body is moved into the stream.
  const gint64 length = gint64(body.size());
  GInputStream* stream = bytes_stream(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's references once the request holds the response.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// A GVariant string that borrows the std::string's buffer (no copy of big answers).
GVariant* string_variant(std::string text) {
  // The variant is built as trusted data, so a GVariant string must already be free of NULs and
  // valid UTF-8; both are repaired here first.
  if (text.find('\0') != std::string::npos) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    text = valid;
    g_free(valid);
  }
  auto* owned = new std::string(std::move(text));
  // size()+1 takes in the terminating NUL that c_str guarantees; the heap string is deleted when
  // the variant releases its data.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Several variants can share one answer: each holds its own heap shared_ptr. The text is not
// repaired, so it must already be NUL-free, valid UTF-8.
GVariant* shared_string_variant(std::shared_ptr<const std::string> text) {
  using Held = std::shared_ptr<const std::string>;
  auto* held = new Held(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<Held*>(p); }, held);
}

bool is_page_uri(const char* uri) {
  if (!is_our_uri(uri)) return false;
  std::string_view rest = std::string_view(uri).substr(std::strlen(kOrigin));
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest == "/" || (rest.size() > 5 && rest.substr(rest.size() - 5) == ".html" && find_asset(rest));
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "lumora-desktop: fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  // std::exit runs static destructors but does not unwind the caller's stack.
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Executors

struct GtkExecutors::Queues {
  // One thread keeps worker tasks in arrival order; the pool runs up to kRenderWorkers at once.
  TaskQueue worker{1};
  TaskQueue pool{kRenderWorkers};
};

GtkExecutors::GtkExecutors() : queues_(std::make_unique<Queues>()) {}
GtkExecutors::~GtkExecutors() = default;

void GtkExecutors::on_ui(std::function<void()> task) {
  using Task = std::function<void()>;
  // The task is heap-allocated and runs once on the thread running the GTK loop; the destroy
  // notify frees it even if the source never fires.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}
void GtkExecutors::on_worker(std::function<void()> task) { queues_->worker.post(std::move(task)); }
void GtkExecutors::on_pool(std::function<void()> task) { queues_->pool.post(std::move(task)); }

bool GtkExecutors::shut_down(std::chrono::steady_clock::time_point deadline) {
  // Stopping both queues first keeps new tasks out; ending child processes then lets tasks blocked
  // on scripts return.
  queues_->worker.stop();
  queues_->pool.stop();
  end_child_processes_for_exit();
  // The worker wait is stored first so the pool is still waited for when the worker misses the
  // shared deadline; true only when both are idle.
  const bool worker_idle = queues_->worker.wait_idle(deadline);
  return queues_->pool.wait_idle(deadline) && worker_idle;
}

// ---------------------------------------------------------------------------
// Shell

Shell::Shell(ShellConfig config, HostContext context, CallRouter router)
    : config_(std::move(config)), router_(std::move(router)), host_context_(std::move(context)) {
  // Commands reach the windows through the context the router receives.
  host_context_.windows = this;
  guint8 secret[16];
  // A short read counts as failure, so the token always has 16 random bytes, or 32 hex characters.
  if (getrandom(secret, sizeof secret, 0) != sizeof secret) fatal("no randomness for the bridge token");
  for (guint8 b : secret) {
    static constexpr char hex[] = "0123456789abcdef";
    token_ += hex[b >> 4];
    token_ += hex[b & 15];
  }
  page_script_ = kPageScript;
  // "@TOKEN@" is 7 characters long, which is the count replaced.
  page_script_.replace(page_script_.find("@TOKEN@"), 7, token_);
  const std::string data = std::string(g_get_user_data_dir()) + "/" + config_.identifier + "/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.identifier + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // WebKit's smallest cache model, meant for an application that shows local documents.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context_, "lumora", &Shell::on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure and CORS-enabled, so the page's fetch POST with its custom header is allowed to reach
  // the scheme handler.
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumora");

  // WebKitWebDriver starts us with this variable set; only then may the
  // views be automated.
  const char* inspector = g_getenv("WEBKIT_INSPECTOR_SERVER");
  // An empty value counts as unset.
  automation_ = inspector && *inspector;
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }
}

Shell::~Shell() {
  // A pending reload timer would otherwise fire on a destroyed shell; the windows go before the
  // context they were built on.
  if (reload_source_) g_source_remove(reload_source_);
  windows_.clear();
  if (context_) g_object_unref(context_);
}

void Shell::start() {
  WebKitWebView* related = nullptr;
  for (const auto& spec : config_.windows) {
    windows_.push_back(std::make_unique<ShellWindow>(*this, spec, context_, related, automation_));
    // The first view becomes the related view of all later ones, so every window shares its web
    // process.
    if (!related) related = windows_.back()->view();
  }
  // Start-up hook: the tool ball has no shadow and a see-through background.
  if (HostWindow* floating = find("floating")) floating->prepare_transparent();
  // Pages load only after every window exists and the tool ball is prepared.
  for (auto& w : windows_) w->load_page();
}

HostWindow* Shell::find(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

ShellWindow* Shell::window_for_view(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view() == view) return w.get();
  return nullptr;
}

void Shell::quit() { gtk_main_quit(); }

void Shell::web_process_died() {
  // Both views share the one web process, so each death is reported once
  // per view: the reports that come close together are one death.
  if (reload_source_ || gave_up_) return;
  if (!crash_budget_.reload_after_death(std::chrono::steady_clock::now())) {
    gave_up_ = true;
    // Not tied to a window: the main window may be minimised behind the tool ball.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            "界面进程在一分钟内意外退出了三次，Tavessa 无法继续显示界面。\n"
                                            "请关闭其他占用内存较多的程序后重新启动 Tavessa。点击“确定”退出。");
    gtk_window_set_title(GTK_WINDOW(box), config_.product_name.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    // Closing the box by any response destroys it and quits the main loop.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                       gtk_widget_destroy(GTK_WIDGET(d));
                       static_cast<Shell*>(self)->quit();
                     }),
                     this);
    gtk_widget_show(box);
    return;
  }
  // The 250 ms delay gathers the reports from both views into one reload.
  reload_source_ = g_timeout_add(
      250,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<Shell*>(self);
        // Cleared before reloading, so a later death schedules a new reload.
        shell->reload_source_ = 0;
        // The sign-in is kept in local storage, so the pages pick up where
        // the teacher was signed in.
        for (auto& w : shell->windows_) w->load_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::handle_call(ShellWindow& from, std::string_view body) {
  // A call from a view that has navigated away from our pages is dropped without an answer.
  if (!from.showing_our_page()) return log_refusal("call", "page is not ours");
  // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object.
  json call = json::parse(body, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number() || !call.contains("cmd") ||
      !call["cmd"].is_string())
    return log_refusal("call", "malformed");
  // The id is read as a double, as JavaScript numbers are, and goes back unchanged so the page can
  // find its promise.
  const double id = call["id"].get<double>();
  const std::string name = call["cmd"].get<std::string>();
  const json args = call.contains("args") ? call["args"] : json();
  // The generation at call time goes into the reply, so the answer is tagged with the page load
  // that asked.
  const unsigned generation = from.generation();
  ShellWindow* window = &from;
  // Windows live as long as the shell; a window is never destroyed before it.
  Reply reply = [window, generation, id](const CommandResult& result) { window->settle(generation, id, result); };

  if (std::string_view(name).substr(0, kInternalPrefix.size()) == kInternalPrefix) {
    const std::string what = name.substr(kInternalPrefix.size());
    std::string message;
    if (args.is_object() && args.contains("message") && args["message"].is_string())
      message = args["message"].get<std::string>();
    if (what == "alert") {
      show_message(window, message, nullptr);
      // An alert is answered at once; the page does not wait for the box to close.
      return reply(Answer());
    }
    if (what == "confirm") {
      // A confirm is answered only when the box gives its response.
      return show_message(window, message, [reply](bool ok) { reply(Answer(ok)); });
    }
    if (what == "drag") {
      window->begin_drag();
      return reply(Answer());
    }
    return reply(Error{"Command " + name + " not found"});
  }
  // The reply moves into the router, which calls it when the command is done.
  router_(name, args, host_context_, std::move(reply));
}

void Shell::show_message(ShellWindow* parent, const std::string& text, std::function<void(bool)> answer) {
  // An empty answer callback means an information box with OK only.
  const bool question = bool(answer);
  GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->gtk_window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question ? "确认" : "提示");
  if (question) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // An undecorated parent is the tool ball, which stays on top, so the box must too.
  if (parent && gtk_window_get_decorated(parent->gtk_window()) == FALSE)
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);  // stay above the tool ball
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  using Answer = std::function<void(bool)>;
  // The callback lives on the heap until the handler is disconnected, when the dialog is
  // destroyed.
  auto* held = new Answer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        // Cleared after use, so the destroy notify below does not answer a second time.
        if (*a) {
          (*a)(response == GTK_RESPONSE_OK);
          *a = nullptr;  // a box answers once
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held,
      [](gpointer data, GClosure*) {
        auto* a = static_cast<Answer*>(data);
        if (*a) (*a)(false);  // destroyed without an answer: Cancel
        delete a;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

void Shell::on_scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); }

void Shell::serve(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Requests without an Origin header pass; any other origin gets 403.
  if (origin && std::strcmp(origin, kOrigin) != 0) {
    log_refusal("foreign origin", origin);
    return finish(request, 403, "Forbidden", "forbidden", "text/plain");
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_our_uri(uri)) return finish(request, 404, "Not Found", "not found", "text/plain");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);

  if (path == kInvokePath) {
    // Only our own top-frame script knows the per-run token.
    const char* token = headers ? soup_message_headers_get_one(headers, "X-Lumora-Token") : nullptr;
    // A missing method, a GET, or a missing or different token is refused.
    if (!method || std::strcmp(method, "POST") != 0 || !token || token_ != token) {
      log_refusal("invoke", token ? "wrong token" : "no token");
      return finish(request, 403, "Forbidden", "forbidden", "text/plain");
    }
    // The call must come from one of our own views, or there is no window to settle it in.
    ShellWindow* from = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    if (!from) return finish(request, 403, "Forbidden", "forbidden", "text/plain");
    std::string body;
    // The body is read synchronously in 64 KiB chunks; end of stream and an error both stop the
    // loop.
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      char chunk[1 << 16];
      for (;;) {
        gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        body.append(chunk, size_t(n));
      }
      g_object_unref(in);
    }
    // The answer returns later through __LUMORA_SETTLE__, so the POST is acknowledged before the
    // call runs and the fetch sees only 200.
    finish(request, 200, "OK", "", "text/plain");
    handle_call(*from, body);
    return;
  }

  // A request without a method is treated as GET.
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return finish(request, 405, "Method Not Allowed", "method not allowed", "text/plain");
  // "/" serves "/index.html"; scripts and other assets need no frame check.
  const Asset* asset = find_asset(path == "/" ? std::string_view("/index.html") : path);
  if (!asset) return finish(request, 404, "Not Found", "not found", "text/plain");
  if (is_page_uri(uri)) {
    // A page is served only to the main frame of one of our views; a frame
    // inside some other page does not get to run our pages.
    ShellWindow* for_window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    if (!for_window || !for_window->main_frame_loading(uri)) {
      log_refusal("page outside a main frame", uri);
      return finish(request, 403, "Forbidden", "forbidden", "text/plain");
    }
  }
  // Assets are decompressed again on every request.
  auto bytes = decompress(*asset);
  if (!bytes) return finish(request, 500, "Internal Server Error", "damaged asset", "text/plain");
  finish(request, 200, "OK", std::move(*bytes), asset->mime);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Each new session hands out views from the first window again.
  shell->automation_handed_ = 0;
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_create_web_view), self);
}

// The driver asks for a browsing context; it gets our existing views in turn.
WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->windows_.empty()) return nullptr;
  // Round robin: with two windows a third request gets the first view again.
  size_t i = shell->automation_handed_++ % shell->windows_.size();
  return shell->windows_[i]->view();
}

// ---------------------------------------------------------------------------

int run_shell(ShellConfig config, HostContext context, CallRouter router, const std::function<void()>& windows_closed) {
  g_set_prgname("lumora-desktop");
  g_set_application_name(config.product_name.c_str());
  GError* error = nullptr;
  // gtk_init_check returns false when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display (is DISPLAY set?)");
  (void)error;
  auto shell = std::make_unique<Shell>(std::move(config), std::move(context), std::move(router));
  shell->start();
  // A terminal's Ctrl-C or a session ending takes the same way out as closing
  // the window: the scripts run in groups of their own and would not get it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) {
          // g_unix_signal_add runs this on the main loop rather than in the signal handler, so it
          // may call GTK.
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  gtk_main();
  // The hook runs after the loop ends but before the shell and its views are destroyed.
  windows_closed();
  shell.reset();
  // The exit code is 0 whether the loop ended by a window or by a signal.
  return 0;
}

}  // namespace lumora::gtk
