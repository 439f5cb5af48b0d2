/*
 * Gives a downloaded presentation a stored name that cannot collide with the cache folder's own
 * entries. Under Windows rules the match ignores letter case, and the "_" goes in front of the
 * name as given.
 */
#include "cache_names.h"

namespace lumora {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_cache_own_name(std::string_view name, bool windows_rules) {
  const std::string n = windows_rules ? lower_ascii(name) : std::string(name);
  const std::string stamp_temp = std::string(kCacheStampName) + ".tmp-";
  // The prefix tests also catch files still being written, such as "cache_meta.txt.tmp-7" or any
  // ".lumora-download-" name.
  return n == kCacheStampName || n == kCacheSlidesName || n == kCacheLockName || n.starts_with(stamp_temp) ||
         n.starts_with(kDownloadTempPrefix);
}

std::string cache_file_name(std::string_view local_name, bool windows_rules) {
  if (is_cache_own_name(local_name, windows_rules)) return "_" + std::string(local_name);
  return std::string(local_name);
}

}  // namespace lumora
