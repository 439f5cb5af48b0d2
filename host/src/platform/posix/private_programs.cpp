/*
 * Locates helper programs in a folder fixed relative to the running host's real executable,
 * falling back to the bare name for a search-path lookup.
 */
#include "platform/private_programs.h"

#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

#ifndef LUMORA_PRIVATE_PROGRAM_DIR
#define LUMORA_PRIVATE_PROGRAM_DIR "../libexec/lumora-desktop"
#endif

namespace lumora {

std::string program_beside(const fs::path& host_program, const fs::path& private_dir, std::string_view name) {
  std::error_code ec;
  const fs::path candidate = (host_program.parent_path() / private_dir / name).lexically_normal();
  // A relative host path would resolve against the working directory, so it also falls back to the
  // name.
  if (!host_program.is_absolute() || !fs::is_regular_file(candidate, ec)) return std::string(name);
  if (::access(candidate.c_str(), X_OK) != 0) return std::string(name);
  return candidate.string();
}

std::string private_program(std::string_view name) {
  // The real file, wherever a symlink or the PATH pointed the user.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(name);
  return program_beside(self, LUMORA_PRIVATE_PROGRAM_DIR, name);
}

}  // namespace lumora
