#pragma once
// Whole-file reads and writes with the operating system's error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora {

// The file's bytes; a folder is an error, not an empty file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or replaces its contents.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes under a temporary name beside `path` and renames it over `path`,
// so a reader sees the old contents or the new ones, never a part.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Deletes a file; a directory is left alone. Errors are ignored.
void remove_file_only(const std::filesystem::path& path);

}  // namespace lumora
