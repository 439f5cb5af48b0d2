#pragma once
// File types that are never opened automatically after a download or save:
// programs, scripts, shortcuts, installers and the like.
#include <string_view>

namespace lumora {

// True when the final component of `path` (either "/" or "\" separates) has a
// dangerous file type. Letter case is ignored, and trailing dots and spaces
// are dropped first, as Windows drops them when it opens the file.
bool is_dangerous_file_type(std::string_view path);

}  // namespace lumora
