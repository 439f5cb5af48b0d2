// Fuzzes the media prober. The first byte picks what the rest is: below 224 a
// media file (MP4/MOV, WebM/Matroska, WAV and the other containers), else an
// HLS playlist.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_probe.h"

using namespace lumora::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] < 224) {
    MediaInfo info = probe_media_bytes(rest);
    if (info.duration_sec && !(std::isfinite(*info.duration_sec) && *info.duration_sec > 0)) __builtin_trap();
    if (info.recognised() && info.label.empty()) __builtin_trap();
    (void)duration_text(info.duration_sec.value_or(0));
  } else {
    auto seconds = hls_playlist_seconds(rest);
    if (seconds && !(std::isfinite(*seconds) && *seconds > 0)) __builtin_trap();
  }
  return 0;
}
