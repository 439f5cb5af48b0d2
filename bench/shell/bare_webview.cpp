// The platform floor: one plain WebKitGTK window loading the same page.
//   BENCH_T0_MS=<epoch ms before exec> bench-bare-webview file:///.../index.html
// Prints startup_ms (exec to DOMContentLoaded) and pss_kib (process + web processes).
#include <gtk/gtk.h>

#include "measure.h"

namespace {
// The view and the DOMContentLoaded time are globals because the callbacks below are captureless
// lambdas passed as C function pointers.
WebKitWebView* view;
double dcl = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
  gtk_window_maximize(GTK_WINDOW(window));
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  // Every 20 ms this asks the page for its DOMContentLoaded time, with at most one question
  // outstanding. The timer removes itself once a positive time has arrived.
  g_timeout_add(
      20,
      [](gpointer d) -> gboolean {
        static bool busy = false;
        if (busy || dcl > 0) return dcl > 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        busy = true;
        bench::evaluate(view, bench::kDclScript, [](JSCValue* v) {
          busy = false;
          if (dcl > 0) return;
          double t = v ? jsc_value_to_double(v) : 0;
          if (t <= 0) return;
          dcl = t;
          // Memory of the whole process tree is sampled two seconds after DOMContentLoaded is
          // recorded, then the main loop ends.
          g_timeout_add(
              2000,
              [](gpointer) -> gboolean {
                int processes = 0;
                long pss = bench::tree_pss_kib(getpid(), &processes);
                std::printf("startup_ms=%.1f\npss_kib=%ld\nprocesses=%d\n", dcl - bench::start_epoch_ms(), pss,
                            processes);
                gtk_main_quit();
                return G_SOURCE_REMOVE;
              },
              nullptr);
        });
        (void)d;
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  gtk_main();
  return 0;
}
