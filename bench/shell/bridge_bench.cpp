// The desktop shell itself (same configuration, windows, pages and bridge),
// with a router that answers one extra call with a big string.
//   BENCH_T0_MS=<epoch ms before exec> bench-bridge [MEGABYTES]   (0: start-up and memory only)
// Prints startup_ms, pss_kib, then invoke_ms (page: invoke to resolved
// promise) and direct_ms (host->page call with the same bytes as a GVariant).
#include <algorithm>
#include <memory>
#include <vector>

#include "measure.h"
#include "platform/gtk/shell.h"

namespace {

using lumora::gtk::Shell;

// These are globals because the GLib and WebKit callbacks below are captureless lambdas that can
// reach their state only through them.
std::unique_ptr<Shell> shell;
std::string big;
// DOMContentLoaded times of the first two windows, printed as main and floating. Each stays zero
// until known.
double dcl[2] = {0, 0};
std::vector<double> invoke_ms, direct_ms;
constexpr int kRounds = 5;
// Size of the answer in millions of bytes. A value of 0 stops after start-up and memory.
size_t megabytes = 30;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both measurements talk to the first window's view.
WebKitWebView* main_view() { return shell->windows()[0]->view(); }

void finish() {
  std::printf("invoke_ms=%.1f\ndirect_ms=%.1f\nbytes=%zu\n", median(invoke_ms), median(direct_ms), big.size());
  gtk_main_quit();
}

void direct_round();

// Runs body as an async function in the main view. done is moved to the heap and deleted by the
// completion callback after it has run, and any error ends the program.
void call(const char* body, GVariant* args, std::function<void(JSCValue*)> done) {
  auto* cb = new std::function<void(JSCValue*)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      main_view(), body, -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* f = static_cast<std::function<void(JSCValue*)>*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          std::fprintf(stderr, "call failed: %s\n", error->message);
          std::exit(1);
        }
        (*f)(v);
        g_object_unref(v);
        delete f;
      },
      cb);
}

void direct_round() {
  // After five direct rounds, the results are printed and the loop ends.
  if (direct_ms.size() == kRounds) return finish();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // The vardict entry named value becomes the JavaScript argument value in the body.
  g_variant_builder_add(&b, "{sv}", "value", lumora::gtk::string_variant(big));
  // Timed on the host from just before the call to its completion, so it includes passing big into
  // the page and returning the length.
  const gint64 t = g_get_monotonic_time();
  call("window.__sink = value; return value.length;", g_variant_builder_end(&b), [t](JSCValue* v) {
    if (size_t(jsc_value_to_double(v)) != big.size()) std::exit(1);
    direct_ms.push_back((g_get_monotonic_time() - t) / 1000.0);
    // A 200 ms pause separates rounds, the same as between invoke rounds.
    g_timeout_add(
        200,
        [](gpointer) -> gboolean {
          direct_round();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
}

void invoke_round() {
  // big is filled once, on the first round. With 30 MB it is 30,000,000 bytes of a..z repeating.
  if (big.empty()) {
    big.resize(megabytes * 1000 * 1000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  }
  // The five invoke rounds come first, then the direct rounds start.
  if (invoke_ms.size() == kRounds) return direct_round();
  call(
      "const t = performance.now();"
      "const v = await window.__LUMORA__.core.invoke('bench_big', {});"
      "const ms = performance.now() - t; if (typeof v !== 'string') throw new Error('bad answer');"
      "window.__sink = v; return [ms, v.length];",
      nullptr, [](JSCValue* v) {
        // The page returns [ms, length]. The length is checked against big, so a short answer ends
        // the program.
        JSCValue* ms = jsc_value_object_get_property_at_index(v, 0);
        JSCValue* len = jsc_value_object_get_property_at_index(v, 1);
        if (size_t(jsc_value_to_double(len)) != big.size()) std::exit(1);
        invoke_ms.push_back(jsc_value_to_double(ms));
        g_object_unref(ms);
        g_object_unref(len);
        g_timeout_add(
            200,
            [](gpointer) -> gboolean {
              invoke_round();
              return G_SOURCE_REMOVE;
            },
            nullptr);
      });
}

gboolean poll_loaded(gpointer) {
  static int busy = 0;
  // Keeps polling until both windows report a time. busy counts outstanding questions, and no new
  // ones are asked while any is open.
  if (dcl[0] > 0 && dcl[1] > 0) return G_SOURCE_REMOVE;
  if (busy) return G_SOURCE_CONTINUE;
  for (int i = 0; i < 2; ++i) {
    if (dcl[i] > 0) continue;
    ++busy;
    bench::evaluate(shell->windows()[size_t(i)]->view(), bench::kDclScript, [i](JSCValue* v) {
      --busy;
      if (v && dcl[i] <= 0) dcl[i] = jsc_value_to_double(v);
      // Only the answer that completes both times with no question still open gets past this test,
      // so the start-up lines print once.
      if (dcl[0] > 0 && dcl[1] > 0 && busy == 0) {
        // startup_ms is the later of the two windows, measured from BENCH_T0_MS.
        const double t0 = bench::start_epoch_ms();
        std::printf("startup_ms=%.1f\nmain_ms=%.1f\nfloating_ms=%.1f\n", std::max(dcl[0], dcl[1]) - t0, dcl[0] - t0,
                    dcl[1] - t0);
        g_timeout_add(
            2000,
            [](gpointer) -> gboolean {
              int processes = 0;
              long pss = bench::tree_pss_kib(getpid(), &processes);
              std::printf("pss_kib=%ld\nprocesses=%d\n", pss, processes);
              std::fflush(stdout);
              if (megabytes == 0) {
                gtk_main_quit();  // start-up and memory only
                return G_SOURCE_REMOVE;
              }
              invoke_round();
              return G_SOURCE_REMOVE;
            },
            nullptr);
      }
    });
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number gives 0 through atoi, which means start-up and memory only.
  if (argc > 1) megabytes = size_t(std::atoi(argv[1]));
  g_set_prgname("lumora-desktop");
  gtk_init(nullptr, nullptr);
  shell = std::make_unique<Shell>(
      lumora::gtk::builtin_config(), lumora::HostContext{},
      [](std::string_view name, const lumora::json&, const lumora::HostContext&, lumora::Reply reply) {
        // The router answers bench_big with the whole string and every other command with a
        // not-found error.
        if (name == "bench_big") return reply(lumora::Answer(big));
        reply(lumora::Error{"Command " + std::string(name) + " not found"});
      });
  shell->start();
  g_timeout_add(20, poll_loaded, nullptr);
  gtk_main();
  // The shell is destroyed before main returns rather than left to static destruction.
  shell.reset();
  return 0;
}
