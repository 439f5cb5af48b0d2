#pragma once
// Helper programs the host ships in a private folder (on Linux the
// automation stand-in named `powershell`), never on the user's PATH.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

// `name` inside `private_dir` (relative to the folder that holds `host_program`)
// when it is an executable file there, else `name` itself, to be found on
// the program search path (a development build, or the system's own program).
std::string program_beside(const std::filesystem::path& host_program, const std::filesystem::path& private_dir,
                           std::string_view name);

// The same for the running host: the private folder of an installed tree.
std::string private_program(std::string_view name);

}  // namespace lumora
