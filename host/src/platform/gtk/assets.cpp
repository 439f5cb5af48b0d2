/*
 * Looks up a compiled-in asset by URL path with a binary search over the path-sorted table, and
 * inflates its Brotli bytes into a buffer of the recorded size.
 */
#include "platform/gtk/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace lumora::gtk {

const Asset* find_asset(std::string_view path) {
  auto all = assets();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == all.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // A failed or short decode counts as damage, so a truncated asset is never served.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) return std::nullopt;
  return out;
}

}  // namespace lumora::gtk
