// One top-level window with its web view, and the window operations the
// commands use.
#include <cairo.h>
#include <libsoup/soup.h>

#include <cmath>
#include <cstring>

#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/shell.h"

namespace lumora::gtk {

namespace {

void log_refusal(const char* what, const char* detail) {
  g_log("lumora", G_LOG_LEVEL_DEBUG, "refused %s: %s", what, detail ? detail : "");
}

bool has_prefix(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

std::string without_fragment(const char* uri) {
  std::string u = uri ? uri : "";
  if (auto hash = u.find('#'); hash != std::string::npos) u.resize(hash);
  return u;
}

void make_transparent_visual(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
}

}  // namespace

ShellWindow::ShellWindow(Shell& shell, const WindowSpec& spec, WebKitWebContext* context, WebKitWebView* related,
                         bool automation)
    : shell_(shell), spec_(spec) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_role(window_, spec_.label.c_str());
  gtk_window_set_default_size(window_, spec_.width, spec_.height);
  if (spec_.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec_.min_size->first;
    hints.min_height = spec_.min_size->second;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, spec_.decorated);
  gtk_window_set_keep_above(window_, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, spec_.skip_taskbar);
  if (spec_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (spec_.maximized) gtk_window_maximize(window_);
  if (spec_.transparent) make_transparent_visual(window_);

  content_ = webkit_user_content_manager_new();
  // Top frame only; the isolated world is the only one with the handler.
  WebKitUserScript* page = webkit_user_script_new(shell_.page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, page);
  webkit_user_script_unref(page);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kMessageHandler, kBridgeWorld);
  g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&ShellWindow::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Under a test driver there is no microphone; WebKit's mock devices stand in.
  if (automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

  auto* view = related
                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_,
                                  "settings", settings, nullptr)
                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                  "settings", settings, "is-controlled-by-automation", gboolean(automation), nullptr);
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view);
  g_object_ref_sink(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellWindow::on_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&ShellWindow::on_script_dialog), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&ShellWindow::on_permission), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellWindow::on_delete), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ShellWindow::on_web_process_terminated), this);

  if (spec_.transparent) {
    composited_handler_ = g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                                           G_CALLBACK(&ShellWindow::on_composited_changed), this);
    g_signal_connect(window_, "size-allocate", G_CALLBACK(&ShellWindow::on_size_allocate), this);
  }

  gtk_widget_show(GTK_WIDGET(view_));
  // Realised at once so position, size and monitor queries work while hidden.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (spec_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

ShellWindow::~ShellWindow() {
  if (composited_handler_) g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), composited_handler_);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(view_);
  g_object_unref(window_);
  g_object_unref(content_);
}

void ShellWindow::load_page() {
  shell_load_pending_ = true;
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + spec_.page).c_str());
}

bool ShellWindow::showing_our_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return has_prefix(uri, (std::string(kOrigin) + "/").c_str());
}

void ShellWindow::settle(unsigned generation, double id, const CommandResult& result) {
  if (generation != generation_) return;  // the page that asked is gone
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(id));
  g_variant_builder_add(&builder, "{sv}", "ok", g_variant_new_int32(result.ok() ? 1 : 0));
  GVariant* value;
  bool raw = true;
  if (!result.ok()) {
    value = string_variant(result.error());
  } else if (!result->has_json_text() && result->value().is_string()) {
    // A text answer travels as it is: no JSON round trip for big strings.
    const std::string& text = result->value().get_ref<const std::string&>();
    if (text.find('\0') == std::string::npos && g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
      value = string_variant(text);
    } else {
      raw = false;
      value = string_variant(*result->json_text());
    }
  } else {
    // JSON text is valid UTF-8 without NULs: the variant shares it, no copy.
    raw = false;
    value = shared_string_variant(result->json_text());
  }
  g_variant_builder_add(&builder, "{sv}", "value", value);
  g_variant_builder_add(&builder, "{sv}", "raw", g_variant_new_int32(raw ? 1 : 0));
  static constexpr char body[] = "const s = window.__LUMORA_SETTLE__; if (s) s(id, ok === 1, value, raw === 1);";
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) g_object_unref(v);
        if (error) {
          g_log("lumora", G_LOG_LEVEL_DEBUG, "answer not delivered: %s", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void ShellWindow::begin_drag() {
  if (!last_press_ || last_press_->button < 1 || last_press_->button > 5 ||
      !gtk_widget_get_visible(GTK_WIDGET(window_)))
    return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (!gdk || !seat) return;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if (!(mask & (GDK_BUTTON1_MASK << (last_press_->button - 1)))) {
    // On a busy machine the page may ask only after the button is up: the
    // window then goes where it was let go, as the drag would have taken it.
    if (std::chrono::steady_clock::now() - last_press_->seen > std::chrono::seconds(3)) return;
    gint px = 0, py = 0, wx = 0, wy = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    gtk_window_get_position(window_, &wx, &wy);
    gtk_window_move(window_, wx + px - gint(last_press_->x_root), wy + py - gint(last_press_->y_root));
    last_press_.reset();
    return;
  }
  // The window manager takes the pointer and the page never sees the button
  // go up; tell it now, or its next press counts as a second button of the
  // same press (no pointerdown) and the ball stops answering.
  if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(view_))) {
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(view_window));
    release->button.send_event = TRUE;
    release->button.time = last_press_->time;
    release->button.x = last_press_->x;
    release->button.y = last_press_->y;
    release->button.x_root = last_press_->x_root;
    release->button.y_root = last_press_->y_root;
    release->button.button = last_press_->button;
    release->button.state = GdkModifierType(GDK_BUTTON1_MASK << (last_press_->button - 1));
    gdk_event_set_device(release, pointer);
    gtk_widget_event(GTK_WIDGET(view_), release);
    gdk_event_free(release);
  }
  gtk_window_begin_move_drag(window_, gint(last_press_->button), gint(last_press_->x_root), gint(last_press_->y_root),
                             last_press_->time);
}

// ---------------------------------------------------------------------------
// Signals

gboolean ShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS)
    w->last_press_ = Press{
        event->button, event->x, event->y, event->x_root, event->y_root, event->time, std::chrono::steady_clock::now()};
  return FALSE;
}

void ShellWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return log_refusal("message", "not a string");
  gchar* text = jsc_value_to_string(value);
  w->shell_.handle_call(*w, text);
  g_free(text);
}

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED: {
      const char* uri = webkit_web_view_get_uri(view);
      // Our windows only ever show our pages: a link or form that would take
      // the whole window elsewhere opens in the user's browser instead, and
      // the page stays as it was.
      if (w->committed_ours_ && !has_prefix(uri, (std::string(kOrigin) + "/").c_str())) {
        log_refusal("main-frame navigation away from our page", uri);
        webkit_web_view_stop_loading(view);
        if (has_prefix(uri, "http://") || has_prefix(uri, "https://") || has_prefix(uri, "mailto:"))
          gtk_show_uri_on_window(w->window_, uri, GDK_CURRENT_TIME, nullptr);
        w->provisional_uri_.clear();
        break;
      }
      w->provisional_uri_ = without_fragment(uri);
      break;
    }
    case WEBKIT_LOAD_COMMITTED:
      ++w->generation_;
      w->provisional_uri_.clear();
      w->shell_load_pending_ = false;
      w->committed_ours_ = w->showing_our_page();
      break;
    default:
      w->provisional_uri_.clear();
      w->shell_load_pending_ = false;
      break;
  }
}

bool ShellWindow::main_frame_loading(const char* uri) const {
  return !provisional_uri_.empty() && provisional_uri_ == without_fragment(uri);
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links meant for a new window open in the user's browser.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (has_prefix(uri, "http://") || has_prefix(uri, "https://") || has_prefix(uri, "mailto:"))
      gtk_show_uri_on_window(w->window_, uri, GDK_CURRENT_TIME, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!has_prefix(uri, "lumora:")) return FALSE;
  // Nothing but our own top page may navigate to our scheme, and only to a
  // page. Subframe loads of a page are refused again by the scheme, which
  // serves pages only to the view's own main-frame load.
  if (!w->showing_our_page() && !w->shell_load_pending_) {
    log_refusal("navigation from a foreign page", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!is_page_uri(uri)) {
    log_refusal("navigation to a non-page resource", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Our pages' alert and confirm never get here; these are other frames'.
  // Nothing may block the shared web process, so no box waits for an answer.
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      w->shell_.show_message(w, webkit_script_dialog_get_message(dialog), nullptr);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); return TRUE;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    default: return FALSE;  // prompt stays as the web view provides it
  }
}

gboolean ShellWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Microphone (classroom recording) and clipboard for our own pages only.
  const bool ours = w->showing_our_page();
  if (ours && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) ||
               WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)))
    webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (w->label() == "floating") {
    // Closing the tool ball must not leave the program with no window:
    // it goes away and the workbench comes back.
    w->hide();
    if (HostWindow* main = w->shell_.find("main")) {
      main->unminimize();
      (void)main->show();  // best effort: the ball is closing either way
      main->focus();
    }
    return TRUE;
  }
  // The workbench is the program: closing it ends the run, even while the
  // hidden tool ball still exists.
  w->shell_.quit();
  return TRUE;
}

void ShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // we never ask for it
  static_cast<ShellWindow*>(self)->shell_.web_process_died();
}

void ShellWindow::on_composited_changed(GdkScreen*, gpointer self) { static_cast<ShellWindow*>(self)->update_shape(); }

void ShellWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<ShellWindow*>(self)->update_shape();
}

// Without a compositing manager the transparent corners would paint black:
// cut the window to the visible ball or toolbar instead.
void ShellWindow::update_shape() {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (gdk_screen_is_composited(screen)) {
    if (shaped_) {
      gtk_widget_shape_combine_region(GTK_WIDGET(window_), nullptr);
      shaped_ = false;
      shape_width_ = shape_height_ = -1;
    }
    return;
  }
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width <= 0 || height <= 0 || (shaped_ && width == shape_width_ && height == shape_height_)) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  if (width == 72 && height == 72) {
    // The page draws a 60 px ball with a 6 px see-through margin; without a
    // compositor that margin would show as a black ring.
    cairo_arc(cr, width / 2.0, height / 2.0, 30.0, 0, 2 * M_PI);
  } else {
    const double r = std::min(16.0, std::min(width, height) / 2.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, width - r, height - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
  shaped_ = true;
  shape_width_ = width;
  shape_height_ = height;
}

// ---------------------------------------------------------------------------
// Window operations

void ShellWindow::remember_position() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  last_position_ = {x, y};
}

Status ShellWindow::show() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && last_position_)
    // A hidden window may come back at 0,0 otherwise.
    gtk_window_move(window_, last_position_->first, last_position_->second);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status ShellWindow::set_logical_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
    return Error{"invalid window size " + std::to_string(width) + "x" + std::to_string(height)};
  const int w = int(std::lround(width)), h = int(std::lround(height));
  // No size request here: it becomes the window manager's minimum-size hint,
  // and openbox may check the resize against the previous hint, so the ball
  // would keep its old width or height (490x72 instead of 490x64).
  gtk_window_resize(window_, w, h);
  return {};
}

void ShellWindow::hide() {
  remember_position();
  gtk_widget_hide(GTK_WIDGET(window_));
}

void ShellWindow::minimize() { gtk_window_iconify(window_); }
void ShellWindow::unminimize() { gtk_window_deiconify(window_); }
void ShellWindow::focus() { gtk_window_present(window_); }

void ShellWindow::prepare_transparent() {
  // Undecorated GTK windows draw no shadow of their own; what is left is the
  // see-through window and view.
  if (!gtk_widget_get_realized(GTK_WIDGET(window_))) make_transparent_visual(window_);
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  update_shape();
}

void ShellWindow::set_outer_position(PhysicalPosition position) {
  const double scale = scale_factor().value_or(1.0);
  const int x = int(std::lround(position.x / scale)), y = int(std::lround(position.y / scale));
  last_position_ = {x, y};
  gtk_window_move(window_, x, y);
}

std::optional<double> ShellWindow::scale_factor() const {
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::optional<PhysicalPosition> ShellWindow::outer_position() const {
  int x = 0, y = 0;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && last_position_) {
    x = last_position_->first;
    y = last_position_->second;
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  const double scale = *scale_factor();
  return PhysicalPosition{int32_t(std::lround(x * scale)), int32_t(std::lround(y * scale))};
}

std::optional<PhysicalSize> ShellWindow::outer_size() const {
  int width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (spec_.decorated && gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  const double scale = *scale_factor();
  return PhysicalSize{int32_t(std::lround(width * scale)), int32_t(std::lround(height * scale))};
}

std::optional<MonitorBox> ShellWindow::current_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    auto pos = outer_position();
    const double scale = *scale_factor();
    if (pos) monitor = gdk_display_get_monitor_at_point(display, int(pos->x / scale), int(pos->y / scale));
  }
  if (!monitor) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorBox{{geometry.x * scale, geometry.y * scale}, {geometry.width * scale, geometry.height * scale}};
}

}  // namespace lumora::gtk
