/*
 * Helpers the shell benchmarks share. tree_pss_kib finds a process's descendants through /proc,
 * using ppid_of to read each parent, and sums their proportional set size. evaluate runs a script
 * in a web view and passes the result to a callback. kDclScript and start_epoch_ms together let a
 * benchmark turn the page's DOMContentLoaded time into a start-up time.
 */
#pragma once
// Shared by the shell benchmarks: memory of a process tree, JS evaluation.
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace bench {

inline long ppid_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name in parentheses may itself contain spaces or parentheses, so parsing starts
  // after the last ')'. close + 2 skips that and the following space, leaving the state and then
  // the parent id.
  auto close = line.rfind(')');
  // An unreadable or vanished process gives -1, which is never in a tree.
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// PSS (KiB) summed over `root` and all its descendants (the web processes).
inline long tree_pss_kib(long root, int* processes = nullptr) {
  std::set<long> tree{root};
  bool grew = true;
  // Scans /proc again until a pass adds nothing, since a child can be listed before its parent has
  // joined the tree.
  while (grew) {
    grew = false;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
      char* end;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end || pid <= 0 || tree.count(pid)) continue;
      if (tree.count(ppid_of(pid))) {
        tree.insert(pid);
        grew = true;
      }
    }
    closedir(dir);
  }
  long total = 0;
  for (long pid : tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
      // Takes only the Pss line of smaps_rollup. A process whose file cannot be read adds nothing.
      if (key == "Pss:") {
        in >> value >> unit;
        total += value;
        break;
      }
      // Skips the rest of the current line.
      in.ignore(1 << 20, '\n');
    }
  }
  if (processes) *processes = int(tree.size());
  return total;
}

// Evaluates `script` in the view's page and hands the result to `done`.
inline void evaluate(WebKitWebView* view, const std::string& script, std::function<void(JSCValue*)> done) {
  auto* cb = new std::function<void(JSCValue*)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* f = static_cast<std::function<void(JSCValue*)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          std::fprintf(stderr, "evaluate failed: %s\n", error->message);
          g_error_free(error);
        }
        (*f)(value);
        if (value) g_object_unref(value);
        delete f;
      },
      cb);
}

// Wall-clock epoch milliseconds at which the page's DOMContentLoaded ended.
inline constexpr const char* kDclScript =
    "(() => { const n = performance.getEntriesByType('navigation')[0];"
    " return n && n.domContentLoadedEventEnd > 0 ? performance.timeOrigin + n.domContentLoadedEventEnd : 0; })()";

inline double start_epoch_ms() {
  const char* t0 = std::getenv("BENCH_T0_MS");
  // Returns 0 when BENCH_T0_MS is unset, so start-up times then print as raw epoch milliseconds.
  return t0 ? std::atof(t0) : 0;
}

}  // namespace bench
