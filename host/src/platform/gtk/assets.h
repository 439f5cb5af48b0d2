#pragma once
// The pages and vendor scripts compiled into the program, Brotli-compressed.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora::gtk {

struct Asset {
  const char* path;  // URL path, e.g. "/index.html"
  const char* mime;
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

// Sorted by path (generated).
std::span<const Asset> assets();

const Asset* find_asset(std::string_view path);

// Decompressed bytes; nullopt when the compressed data is damaged.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace lumora::gtk
