// Program start: the built-in configuration, the command routing and the loop.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/startup.h"
#include "platform/gtk/shell.h"

namespace lumora {

namespace gtk {

ShellConfig builtin_config() {
  ShellConfig config;
  config.product_name = "Tavessa";
  config.identifier = "com.norvane.lumora";
  config.version = "0.1.0";

  WindowSpec main;
  main.label = "main";
  main.title = "Tavessa";
  main.page = "/index.html";
  main.width = 1360;
  main.height = 880;
  main.min_size = {{1024, 700}};
  main.centered = true;
  main.maximized = true;
  main.visible = true;
  main.decorated = true;
  config.windows.push_back(main);

  WindowSpec floating;
  floating.label = "floating";
  floating.title = "科学课悬浮工具球";
  floating.page = "/floating.html";
  floating.width = 72;
  floating.height = 72;
  floating.visible = false;
  floating.decorated = false;
  floating.transparent = true;
  floating.always_on_top = true;
  floating.skip_taskbar = true;
  floating.shadow = false;
  config.windows.push_back(floating);
  return config;
}

namespace {

struct ConfigJob {
  ShellConfig config;
  std::string error;
  bool ok = false;
};

// The configuration is built on its own thread with a generous stack.
ShellConfig build_config_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* data) -> void* {
            auto* j = static_cast<ConfigJob*>(data);
            try {
              j->config = builtin_config();
              j->ok = true;
            } catch (const std::exception& e) {
              j->error = e.what();
            } catch (...) {
              j->error = "unknown error";
            }
            return nullptr;
          },
          &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.ok) fatal("building the configuration failed: " + job.error);
  return std::move(job.config);
}

}  // namespace

}  // namespace gtk

int run() {
  auto config = gtk::build_config_on_big_stack();
  gtk::GtkExecutors executors;
  bool idle = true;
  const int code = gtk::run_shell(
      std::move(config), host_context_from_environment(),
      [&executors](std::string_view name, const json& args, const HostContext& context, Reply reply) {
        dispatch(name, args, context, executors, std::move(reply));
      },
      [&] {
        // The windows are gone: nothing left may keep the program alive, or a
        // teacher who starts it again would race an invisible one. Counted
        // from here, before the views are torn down.
        idle = executors.shut_down(std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
      });
  if (!idle) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace lumora
