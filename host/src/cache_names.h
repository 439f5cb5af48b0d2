#pragma once
// The names a presentation's cache folder uses for itself, and the name its
// downloaded presentation is stored under so it never takes one of them.
#include <string>
#include <string_view>

#include "local_name.h"

namespace lumora {

inline constexpr const char* kCacheStampName = "cache_meta.txt";
inline constexpr const char* kCacheSlidesName = "slides";
inline constexpr const char* kCacheLockName = "render.lock";
// Temporary files of a download in progress (the automation stand-in's).
inline constexpr const char* kDownloadTempPrefix = ".lumora-download-";

// True when `name` is, or could become, one of the folder's own entries: the
// stamp, its temporary copies, the slides folder, the lock, a download's
// temporary file. With Windows rules letter case does not tell names apart.
bool is_cache_own_name(std::string_view name, bool windows_rules = kWindowsNameRules);

// `local_name` itself, or, when it is one of the folder's own names, the
// same name behind a "_" (which no own name begins with).
std::string cache_file_name(std::string_view local_name, bool windows_rules = kWindowsNameRules);

}  // namespace lumora
