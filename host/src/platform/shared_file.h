#pragma once
// Opening a file that another program (the office suite) may hold open.
#include <cstdio>
#include <string>

#include "core/result.h"

namespace lumora::platform {

// True when the file system can report attributes for `path`.
bool path_exists(const std::string& path);

// Opens `path` read-only while letting other processes keep reading, writing
// or deleting it; the system's text when it cannot.
Result<std::FILE*> open_shared_read(const std::string& path);

}  // namespace lumora::platform
