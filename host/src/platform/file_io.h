#pragma once
// Whole-file reads and writes with the operating system's error text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The file's bytes, or nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or replaces its contents; the error text on failure.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes under a temporary name beside `path` and renames it over `path`,
// so a reader sees the old contents or the new ones, never a part.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Deletes a file; a directory is left alone. Errors are ignored.
void remove_file_only(const std::filesystem::path& path);

}  // namespace lumora
