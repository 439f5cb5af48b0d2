#pragma once
// Opening a file that another program (the office suite) may hold open.
#include <cstdio>
#include <string>

namespace lumora::platform {

// True when the file system can report attributes for `path`.
bool path_exists(const std::string& path);

// Opens `path` read-only while letting other processes keep reading, writing
// or deleting it. Returns nullptr and sets `error` to the system's text.
std::FILE* open_shared_read(const std::string& path, std::string& error);

}  // namespace lumora::platform
