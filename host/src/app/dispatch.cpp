/*
 * Looks a command up, decodes its arguments against the spec and runs its body, turning each
 * failure into an Error answer. invoke_now does all of this on the calling thread. dispatch runs
 * ui commands at once and posts the rest to the worker or the pool, then posts the result back
 * through on_ui.
 */
#include "app/dispatch.h"

#include <exception>

#include "app/command_table.h"

namespace lumora {

namespace {

// A body must never throw across the bridge; if one does, it is a defect,
// but the page still gets a string instead of a hung promise.
CommandResult run_body(const CommandSpec& spec, const DecodedArgs& args, const HostContext& context) {
  try {
    return spec.body(args, context);
  } catch (const std::exception& e) {
    return Error{std::string("内部错误: ") + e.what()};
  } catch (...) {
    return Error{"内部错误"};
  }
}

}  // namespace

CommandResult invoke_now(std::string_view name, const json& args, const HostContext& context) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return Error{command_not_found(name)};
  auto decoded = decode_args(name, spec->args, args);
  if (!decoded.ok()) return Error{decoded.error()};
  return run_body(*spec, *decoded, context);
}

void dispatch(std::string_view name, const json& args, const HostContext& context, Executors& executors, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return reply(Error{command_not_found(name)});
  auto decoded = decode_args(name, spec->args, args);
  if (!decoded.ok()) return reply(Error{decoded.error()});

  if (spec->runs == Runs::ui) return reply(run_body(*spec, *decoded, context));

  // context is copied so the job does not depend on the caller's copy, while executors is held by
  // reference and must outlive the job. mutable lets reply be moved into the UI task.
  auto job = [spec, context, &executors, reply = std::move(reply), decoded_args = *std::move(decoded)]() mutable {
    auto result = run_body(*spec, decoded_args, context);
    executors.on_ui([reply = std::move(reply), result = std::move(result)] { reply(result); });
  };
  if (spec->runs == Runs::pool) executors.on_pool(std::move(job));
  else executors.on_worker(std::move(job));
}

}  // namespace lumora
