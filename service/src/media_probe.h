#pragma once
// Reads what a media file's container says about itself (format, duration,
// picture size, which kinds of tracks) from its headers only. No decoding:
// enough for the lesson video and recording reports, and for telling what a
// browser really recorded whatever type it declared.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

struct MediaInfo {
  std::string container;      // "mp4", "mov", "webm", "matroska", "avi", "flv", "asf", "ogg", "wav",
                              // "mp3", "aac", "mpegts"; empty when not recognised
  std::string label;          // display name, e.g. "WebM (Matroska)"
  std::string extension;      // file extension that fits the container ("" when unknown)
  std::string codec_hint;     // e.g. "Opus", "Vorbis", MP4 brand; may be empty
  std::optional<double> duration_sec;  // only when the container records it
  std::optional<int> width;
  std::optional<int> height;
  std::optional<bool> has_video;       // when the headers tell
  std::optional<bool> has_audio;
  bool recognised() const { return !container.empty(); }
};

// Random access to the bytes being probed.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to n bytes from offset (fewer at the end).
  virtual std::string read(uint64_t offset, size_t n) const = 0;
};

MediaInfo probe_media(const ByteSource& src);
MediaInfo probe_media_bytes(const std::string& bytes);
// Throws std::runtime_error when the file cannot be opened.
MediaInfo probe_media_file(const std::filesystem::path& file);

// Sum of an HLS playlist's segment lengths (#EXTINF); nullopt when it lists
// no plausible segment.
std::optional<double> hls_playlist_seconds(std::string_view m3u8);

// "1 分 05 秒" style text for a duration.
std::string duration_text(double seconds);
// "12.3 MB" / "850 KB" style text for a size.
std::string size_text(uint64_t bytes);

}  // namespace lumora::service
