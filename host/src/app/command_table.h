#pragma once
// The ten host commands: names, argument types, where each runs, and bodies.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/layer.h"
#include "core/answer.h"
#include "core/args.h"
#include "core/host_context.h"

namespace lumora {

// ui: window operations on the UI thread; worker: one serial worker in
// arrival order; pool: the background pool (slide rendering).
enum class Runs { ui, worker, pool };

using CommandBody = std::function<CommandResult(const DecodedArgs&, const HostContext&)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  Runs runs;
  CommandBody body;
};

const std::vector<CommandSpec>& command_table();

// Exact, case-sensitive match; nullptr when the name is not in the table.
const CommandSpec* find_command(std::string_view name);

std::string command_not_found(std::string_view name);

}  // namespace lumora
