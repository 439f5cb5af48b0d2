#pragma once
// Read-only ZIP access over libzip, with the methods libzip cannot decode
// (LZMA, XZ, Zstandard) streamed through liblzma/libzstd, a hard size cap on
// every read and the CRC-32 and declared size always checked.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct zip;
struct zip_source;
struct zip_error;

namespace lumora {

class ZipReader {
 public:
  enum class Status { ok, missing, unsupported, too_large, damaged };

  struct OpenResult;
  // Opens an archive through the platform's shared read-only open.
  // Fails with the exact error text of the failing step (see OpenResult::stage).
  static OpenResult open(const std::string& path);
  // Opens an archive held in memory (fuzzing, tests); the bytes are copied.
  static OpenResult open_memory(std::string_view bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const { return count_; }
  // The stored name, exact bytes as in the central directory.
  std::string_view name(std::uint64_t index) const;
  // Whether the entry could be opened for reading (method known, not
  // encrypted, local header sound). Decompresses nothing.
  bool can_open(std::uint64_t index) const;
  // Position of the first entry with exactly this name.
  std::optional<std::uint64_t> locate(std::string_view name) const;

  // Reads the whole entry into `out`. Never holds more than `cap` bytes: an
  // entry larger than that is `too_large` after at most cap + 1 bytes.
  // A CRC or size mismatch is `damaged` and leaves `out` empty.
  Status read(std::uint64_t index, std::size_t cap, std::string& out) const;
  Status read(std::string_view name, std::size_t cap, std::string& out) const;

 private:
  ZipReader() = default;
  static OpenResult finish_open(struct zip* archive);
  static OpenResult open_source(struct zip_source* src, struct zip_error* error);
  Status read_raw_coded(std::uint64_t index, int method, std::uint64_t size, std::uint32_t crc, bool has_crc,
                        std::size_t cap, std::string& out) const;

  struct zip* archive_ = nullptr;
  std::uint64_t count_ = 0;
  std::unique_ptr<std::string[]> names_;
  std::unordered_map<std::string_view, std::uint64_t> index_;
};

struct ZipReader::OpenResult {
  enum class Stage { ok, not_found, cannot_open, not_zip };
  Stage stage = Stage::ok;
  std::string error;  // system or archive reader text
  std::optional<ZipReader> reader;
};

}  // namespace lumora
