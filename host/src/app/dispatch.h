#pragma once
// Routes one bridge call: refuse, or decode and run the body on the thread
// the table asks for, and hand the answer back on the UI thread.
#include <functional>
#include <string_view>

#include "app/layer.h"
#include "core/answer.h"
#include "core/host_context.h"

namespace lumora {

class Executors {
 public:
  virtual ~Executors() = default;
  virtual void on_ui(std::function<void()> task) = 0;
  virtual void on_worker(std::function<void()> task) = 0;
  virtual void on_pool(std::function<void()> task) = 0;
};

using Reply = std::function<void(const CommandResult&)>;

// Must be called on the UI thread; `reply` is always invoked there.
void dispatch(std::string_view name, const json& args, const HostContext& context, Executors& executors, Reply reply);

// The same decoding and body, run on the calling thread (lumora-invoke, tests).
CommandResult invoke_now(std::string_view name, const json& args, const HostContext& context);

}  // namespace lumora
