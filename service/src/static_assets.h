#pragma once
// Files under service/static, compiled into the binary.
#include <string>
#include <string_view>
#include <vector>

namespace lumora::service {

struct StaticAsset {
  std::string path;        // relative to static/, e.g. "wechat-callback.html"
  std::string_view bytes;  // lives as long as the program
};

std::vector<StaticAsset> embedded_static_assets();  // served at /static/<path>
std::vector<StaticAsset> embedded_seed_assets();    // demo data, never served
// One seed file's bytes ("" when absent).
std::string_view seed_asset(const std::string& path);

}  // namespace lumora::service
