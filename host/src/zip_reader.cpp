#include "zip_reader.h"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/shared_file.h"

namespace lumora {
namespace {

constexpr int kMethodLzma = 14;
constexpr int kMethodZstd = 93;
constexpr int kMethodXz = 95;
constexpr std::size_t kChunk = 64 * 1024;
// An XZ entry may ask for a large dictionary; beyond this it is not decoded.
constexpr std::uint64_t kXzMemLimit = 256ull << 20;

// Output buffer that grows with the data actually produced, never past
// `room`, so a header that claims a large size costs nothing until the
// data is really there.
struct Sink {
  std::string& out;
  std::size_t room;
  std::size_t used = 0;
  Sink(std::string& o, std::size_t r, std::uint64_t comp_size) : out(o), room(r) {
    // Stored and incompressible entries fit at once; others grow by doubling.
    std::uint64_t guess = std::max<std::uint64_t>(64 * 1024, comp_size * 4 + 1);
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, guess)));
  }
  // Free space, growing the buffer when it is full; 0 when `room` is used up.
  std::size_t space() {
    if (used == out.size() && out.size() < room) out.resize(std::min(room, out.size() * 2));
    return out.size() - used;
  }
  unsigned char* tail() { return reinterpret_cast<unsigned char*>(out.data()) + used; }
  bool full() const { return used == room; }
};

bool is_raw_coded(int method) { return method == kMethodLzma || method == kMethodXz || method == kMethodZstd; }

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string error_text(zip_error_t* error) {
  const char* s = zip_error_strerror(error);
  return s ? s : "unknown archive error";
}

}  // namespace

ZipReader::ZipReader(ZipReader&& o) noexcept
    : archive_(std::exchange(o.archive_, nullptr)),
      count_(std::exchange(o.count_, 0)),
      names_(std::move(o.names_)),
      index_(std::move(o.index_)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  if (this != &o) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
    count_ = std::exchange(o.count_, 0);
    names_ = std::move(o.names_);
    index_ = std::move(o.index_);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

ZipReader::OpenResult ZipReader::finish_open(zip_t* archive) {
  OpenResult r;
  ZipReader reader;
  reader.archive_ = archive;
  zip_int64_t n = zip_get_num_entries(archive, 0);
  reader.count_ = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  reader.names_ = std::make_unique<std::string[]>(reader.count_);
  reader.index_.reserve(reader.count_);
  for (std::uint64_t i = 0; i < reader.count_; ++i) {
    const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (raw) reader.names_[i] = raw;
    // Duplicate names resolve to the first entry.
    reader.index_.emplace(reader.names_[i], i);
  }
  r.reader.emplace(std::move(reader));
  return r;
}

ZipReader::OpenResult ZipReader::open(const std::string& path) {
  OpenResult r;
  if (!platform::path_exists(path)) {
    r.stage = OpenResult::Stage::not_found;
    return r;
  }
  auto opened = platform::open_shared_read(path);
  if (!opened.ok()) {
    r.stage = OpenResult::Stage::cannot_open;
    r.error = opened.error();
    return r;
  }
  std::FILE* f = *opened;
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the FILE from here on and closes it when freed.
  zip_source_t* src = zip_source_filep_create(f, 0, -1, &error);
  if (src == nullptr) {
    std::fclose(f);
    r.stage = OpenResult::Stage::not_zip;
    r.error = error_text(&error);
    zip_error_fini(&error);
    return r;
  }
  return open_source(src, &error);
}

// Opens the archive of a ready source; the source is freed on failure.
ZipReader::OpenResult ZipReader::open_source(zip_source_t* src, zip_error_t* error) {
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, error);
  if (archive == nullptr) {
    zip_source_free(src);
    OpenResult r;
    r.stage = OpenResult::Stage::not_zip;
    r.error = error_text(error);
    zip_error_fini(error);
    return r;
  }
  zip_error_fini(error);
  return finish_open(archive);
}

ZipReader::OpenResult ZipReader::open_memory(std::string_view bytes) {
  OpenResult r;
  zip_error_t error;
  zip_error_init(&error);
  // libzip takes ownership of a buffer only when it is not empty: an empty
  // input gets no buffer at all, or the one byte would leak.
  void* copy = nullptr;
  if (!bytes.empty()) {
    copy = std::malloc(bytes.size());
    if (copy == nullptr) {
      r.stage = OpenResult::Stage::not_zip;
      r.error = "out of memory";
      return r;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
  }
  zip_source_t* src = zip_source_buffer_create(copy, bytes.size(), copy != nullptr ? 1 : 0, &error);
  if (src == nullptr) {
    std::free(copy);
    r.stage = OpenResult::Stage::not_zip;
    r.error = error_text(&error);
    zip_error_fini(&error);
    return r;
  }
  return open_source(src, &error);
}

std::string_view ZipReader::name(std::uint64_t index) const {
  return index < count_ ? std::string_view(names_[index]) : std::string_view();
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool ZipReader::can_open(std::uint64_t index) const {
  if (index >= count_) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  int method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
  zip_flags_t flags = is_raw_coded(method) ? ZIP_FL_COMPRESSED : 0;
  ZipFile f(zip_fopen_index(archive_, index, flags));
  return f != nullptr;
}

ZipReader::Status ZipReader::read(std::string_view name, std::size_t cap, std::string& out) const {
  auto index = locate(name);
  if (!index) {
    out.clear();
    return Status::missing;
  }
  return read(*index, cap, out);
}

ZipReader::Status ZipReader::read(std::uint64_t index, std::size_t cap, std::string& out) const {
  out.clear();
  if (index >= count_) return Status::missing;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return Status::damaged;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return Status::unsupported;
  if (!(st.valid & ZIP_STAT_SIZE)) return Status::damaged;
  // The declared size is checked against the data below, so trusting it here
  // to refuse early never lets a larger entry through.
  if (st.size > cap) return Status::too_large;
  int method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
  bool has_crc = (st.valid & ZIP_STAT_CRC) != 0;
  if (is_raw_coded(method)) return read_raw_coded(index, method, st.size, st.crc, has_crc, cap, out);

  ZipFile f(zip_fopen_index(archive_, index, 0));
  if (!f) return Status::unsupported;
  // One byte of room beyond the declared size shows an entry that lies about it.
  Sink sink(out, static_cast<std::size_t>(st.size) + 1, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0);
  for (;;) {
    if (sink.full()) {
      out.clear();
      return Status::damaged;
    }
    std::size_t space = sink.space();
    zip_int64_t n = zip_fread(f.get(), sink.tail(), space);
    if (n < 0) {  // includes libzip's CRC check at the end of the data
      out.clear();
      return Status::damaged;
    }
    if (n == 0) break;
    sink.used += static_cast<std::size_t>(n);
  }
  if (sink.used != st.size) {
    out.clear();
    return Status::damaged;
  }
  out.resize(sink.used);
  return Status::ok;
}

ZipReader::Status ZipReader::read_raw_coded(std::uint64_t index, int method, std::uint64_t size, std::uint32_t crc,
                                            bool has_crc, std::size_t cap, std::string& out) const {
  (void)cap;  // size <= cap was checked by the caller; output never exceeds size + 1
  ZipFile f(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
  if (!f) return Status::unsupported;

  std::vector<unsigned char> in(kChunk);
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(archive_, index, 0, &st);
  Sink sink(out, static_cast<std::size_t>(size) + 1, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0);
  bool ended = false;
  bool failed = false;

  // Reads the next chunk of raw bytes; 0 at the end, -1 on error.
  auto next = [&]() -> zip_int64_t { return zip_fread(f.get(), in.data(), in.size()); };

  if (method == kMethodZstd) {
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) return Status::damaged;
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);
    std::size_t last_ret = 1;
    for (;;) {
      zip_int64_t n = next();
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      ZSTD_inBuffer ib{in.data(), static_cast<std::size_t>(n), 0};
      while (ib.pos < ib.size || last_ret != 0) {
        std::size_t space = sink.space();
        if (space == 0) {
          failed = true;
          break;
        }  // more data than declared
        ZSTD_outBuffer ob{sink.tail(), space, 0};
        std::size_t in_before = ib.pos;
        last_ret = ZSTD_decompressStream(dctx.get(), &ob, &ib);
        if (ZSTD_isError(last_ret)) {
          failed = true;
          break;
        }
        sink.used += ob.pos;
        // Input used up and the output not full: the decoder wants more input.
        if (ib.pos == ib.size && ob.pos < ob.size) break;
        if (ob.pos == 0 && ib.pos == in_before) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    }
    ended = !failed && last_ret == 0;
  } else {
    lzma_stream strm = LZMA_STREAM_INIT;
    struct End {
      lzma_stream* s;
      ~End() { lzma_end(s); }
    } end{&strm};
    lzma_ret ret = LZMA_OK;
    std::size_t skip = 0;
    zip_int64_t n = next();
    if (n < 0) failed = true;
    if (!failed && method == kMethodLzma) {
      // ZIP's LZMA header: version (2 bytes), properties size (2 bytes, LE), properties.
      if (n < 9 || in[2] != 5 || in[3] != 0) {
        failed = true;
      } else {
        lzma_filter filters[2];
        filters[0].id = LZMA_FILTER_LZMA1;
        filters[0].options = nullptr;
        filters[1].id = LZMA_VLI_UNKNOWN;
        filters[1].options = nullptr;
        if (lzma_properties_decode(&filters[0], nullptr, in.data() + 4, 5) != LZMA_OK) {
          failed = true;
        } else {
          auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
          // Distances never reach beyond the output, so a dictionary larger
          // than the entry is never used; capping it bounds memory.
          std::uint64_t dict =
              std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(opt->dict_size, size));
          opt->dict_size = static_cast<std::uint32_t>(dict);
          filters[0].id = LZMA_FILTER_LZMA1EXT;
          opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
          opt->ext_size_low = static_cast<std::uint32_t>(size);
          opt->ext_size_high = static_cast<std::uint32_t>(size >> 32);
          ret = lzma_raw_decoder(&strm, filters);
          std::free(opt);
          if (ret != LZMA_OK) failed = true;
          skip = 9;
        }
      }
    } else if (!failed) {
      if (lzma_stream_decoder(&strm, kXzMemLimit, 0) != LZMA_OK) failed = true;
    }
    while (!failed && !ended) {
      if (n == 0) {
        // Out of input: let the decoder finish what it holds.
        strm.next_in = nullptr;
        strm.avail_in = 0;
      } else {
        strm.next_in = in.data() + skip;
        strm.avail_in = static_cast<std::size_t>(n) - skip;
      }
      skip = 0;
      do {
        std::size_t space = sink.space();
        if (space == 0) {  // more data than declared
          failed = true;
          break;
        }
        strm.next_out = sink.tail();
        strm.avail_out = space;
        ret = lzma_code(&strm, n == 0 ? LZMA_FINISH : LZMA_RUN);
        sink.used += space - strm.avail_out;
        if (ret == LZMA_STREAM_END) {
          ended = true;
          break;
        }
        if (ret != LZMA_OK) {
          failed = true;
          break;
        }
      } while (strm.avail_in > 0 || n == 0);
      if (failed || ended || n == 0) break;
      n = next();
      if (n < 0) failed = true;
    }
  }

  const auto* data = reinterpret_cast<const unsigned char*>(out.data());
  if (failed || !ended || sink.used != size || (has_crc && crc32_z(0, data, sink.used) != crc)) {
    out.clear();
    return Status::damaged;
  }
  out.resize(sink.used);
  return Status::ok;
}

}  // namespace lumora
