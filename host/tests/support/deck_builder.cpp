/*
 * Builds ZIP archives from an ordered list of named entries through libzip, alongside helpers for
 * slide XML, relationship parts, fake picture bytes, same-length byte patching and temporary
 * files. add, slide and pictures only append to entries_, and nothing touches disk until write or
 * bytes runs. Store, deflate and bzip2 entries with their true CRC and size go to libzip as plain
 * buffers for it to compress. All other entries are compressed here and fed through a callback
 * source that reports whatever method, CRC and size the options chose, except bzip2 with a false
 * value, which throws. bytes writes into a fresh TempDir and reads the file back before that
 * directory is removed.
 */
#include "support/deck_builder.h"

#include <lzma.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lumora::test {
namespace {

// Method id written into the ZIP headers for Zstandard entries.
constexpr std::uint16_t kZstd = 93;

// Every failure in this file becomes a runtime_error prefixed "deck builder: ", so a test sees
// which helper failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("deck builder: " + what); }

// Compresses in one pass with level 6; the negative window bits give raw deflate with no zlib
// header or trailer, which is the stream form a ZIP entry holds.
std::string deflate_raw(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  // deflateBound plus a margin is enough room for a single Z_FINISH call to finish the whole
  // stream.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Anything other than Z_STREAM_END means the output did not fit or the stream failed.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
  // Trims the buffer to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Produces a complete .xz container (preset 6, CRC64 check) in one call, into a buffer sized by
// liblzma's own worst-case bound.
std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    fail("xz");
  // pos was advanced by the encoder to the end of its output.
  out.resize(pos);
  return out;
}

// ZIP's LZMA layout: version (2 bytes), properties size (2 bytes), properties, raw LZMA1 data.
std::string zip_lzma(const std::string& data) {
  // Builds an LZMA1 filter from preset 6 and encodes its five property bytes, which are placed
  // after the header ahead of the raw stream.
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK) fail("lzma properties");
  // Output room is the input plus half again plus 1024 bytes; if the encoded stream needs more,
  // the encoder fails and so does this helper.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    fail("lzma");
  out.resize(pos);
  // Four fixed header bytes, then the five property bytes, then the raw LZMA1 data.
  std::string header = {'\x09', '\x14', '\x05', '\x00'};
  header.append(reinterpret_cast<const char*>(props), 5);
  return header + out;
}

// One-shot Zstandard at level 3 into a buffer of the library's bound size; errors come back as
// special return codes checked by ZSTD_isError.
std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) fail("zstd");
  out.resize(n);
  return out;
}

// A libzip source that hands over bytes that are already compressed, so the
// archive gets whatever method, CRC and size we declare.
struct Precompressed {
  // Bytes already compressed with method; handed out unchanged.
  std::string data;
  // Uncompressed size reported to libzip, which may differ from the real one.
  std::uint64_t size = 0;
  // CRC-32 reported to libzip, which may differ from the real one.
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  // Read offset into data, reset on every open.
  std::size_t pos = 0;
  // Holds the last error for ZIP_SOURCE_ERROR and is released on ZIP_SOURCE_FREE.
  zip_error_t error{};
};

// Callback behind zip_source_function; state is a heap Precompressed that the source owns from
// then on.
zip_int64_t precompressed_cb(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* p = static_cast<Precompressed*>(state);
  switch (cmd) {
    // Rewinds so libzip can open the source more than once and still read from the start.
    case ZIP_SOURCE_OPEN: p->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      // Copies at most len bytes; once pos reaches the end it returns 0, which ends the read.
      std::size_t n = std::min<std::size_t>(len, p->data.size() - p->pos);
      std::memcpy(data, p->data.data() + p->pos, n);
      p->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    // Reports the stored bytes' length as comp_size together with method, CRC and size, so libzip
    // takes the data as already compressed under those values.
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = p->size;
      st->comp_size = p->data.size();
      st->crc = p->crc;
      st->comp_method = p->method;
      st->encryption_method = ZIP_EM_NONE;
      // Fixed modification time, so the same entries give the same archive bytes.
      st->mtime = 1700000000;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                  ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&p->error, data, len);
    // The source's last step: releases the error and deletes the Precompressed allocated in write.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&p->error);
      delete p;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    // Commands not listed in SUPPORTS are refused with ZIP_ER_OPNOTSUPP.
    default: zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

// Only records the entry; names may repeat and nothing is checked until write.
DeckBuilder& DeckBuilder::add(std::string name, std::string data, EntryOptions options) {
  entries_.push_back({std::move(name), std::move(data), options});
  return *this;
}

// number is pasted into the part name as given, so "2" gives ppt/slides/slide2.xml.
DeckBuilder& DeckBuilder::slide(const std::string& number, const std::vector<std::string>& paragraphs) {
  return add("ppt/slides/slide" + number + ".xml", slide_xml(paragraphs));
}

DeckBuilder& DeckBuilder::pictures(const std::string& number, const std::vector<std::string>& targets) {
  return add("ppt/slides/_rels/slide" + number + ".xml.rels", picture_rels_xml(targets));
}

// Writes every entry in the order added, truncating any existing file at path.
void DeckBuilder::write(const std::string& path) const {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) fail("cannot create " + path);
  for (const Entry& e : entries_) {
    const auto& o = e.options;
    // An entry is plain only when it carries its true CRC and size and uses a method libzip
    // compresses itself.
    bool plain =
        !o.crc && !o.size && (o.method == Method::store || o.method == Method::deflate || o.method == Method::bzip2);
    zip_source_t* src = nullptr;
    if (plain) {
      // The buffer is not copied or freed (freep 0); it points into entries_, which stays
      // unchanged until zip_close reads it.
      src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    } else {
      // Freed by the source's FREE command, including when zip_file_add fails and zip_source_free
      // is called below.
      auto* p = new Precompressed;
      zip_error_init(&p->error);
      // Missing options fall back to the real values; for example with_size(Method::xz, 1) keeps
      // the true CRC but declares a size of 1.
      p->size = o.size.value_or(e.data.size());
      p->crc = o.crc.value_or(
          static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
      switch (o.method) {
        // A stored entry cannot be precompressed here, so a stored entry with a false CRC or size
        // is written as deflate.
        case Method::store:  // damaged stored entries are written as deflate
        case Method::deflate:
          p->method = ZIP_CM_DEFLATE;
          p->data = deflate_raw(e.data);
          break;
        case Method::bzip2: fail("bzip2 entries cannot carry a false CRC or size here");
        case Method::lzma:
          p->method = ZIP_CM_LZMA;
          p->data = zip_lzma(e.data);
          break;
        case Method::xz:
          p->method = ZIP_CM_XZ;
          p->data = xz(e.data);
          break;
        case Method::zstd:
          p->method = kZstd;
          p->data = zstd(e.data);
          break;
      }
      // The source now owns p.
      src = zip_source_function(za, precompressed_cb, p);
    }
    if (src == nullptr) fail("source for " + e.name);
    // ZIP_FL_ENC_RAW keeps the name bytes exactly as given.
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (idx < 0) {
      // Freeing the source here also frees a Precompressed behind it.
      zip_source_free(src);
      fail("cannot add " + e.name + ": " + zip_strerror(za));
    }
    if (plain) {
      // For plain entries libzip compresses at close time with the method set here; precompressed
      // entries already carry theirs.
      zip_int32_t m = o.method == Method::store   ? ZIP_CM_STORE
                      : o.method == Method::bzip2 ? ZIP_CM_BZIP2
                                                  : ZIP_CM_DEFLATE;
      if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m, 0) != 0) fail("compression of " + e.name);
    }
    // Adds AES-256 on top of whatever compression the entry has.
    if (o.password &&
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, o.password->c_str()) != 0)
      fail("encryption of " + e.name + ": " + zip_strerror(za));
  }
  // The error text is copied before zip_discard frees the archive it lives in.
  if (zip_close(za) != 0) {
    std::string why = zip_strerror(za);
    zip_discard(za);
    fail("cannot write " + path + ": " + why);
  }
}

// The temporary directory is removed when dir goes out of scope, after read_file has copied the
// bytes.
std::string DeckBuilder::bytes() const {
  TempDir dir;
  std::string path = dir.file("deck.pptx");
  write(path);
  return read_file(path);
}

// Escapes the four characters that break element text or double-quoted attributes, so "a<b & c"
// becomes "a&lt;b &amp; c"; other bytes, UTF-8 included, pass through.
std::string escape_xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// body is inserted without escaping, which lets tests give malformed or unusual markup.
std::string slide_xml_raw(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
         "<p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/><a:lstStyle/>" +
         body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Each string becomes one a:p holding one run tagged lang zh-CN; an empty list gives a text body
// with no paragraphs.
std::string slide_xml(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs)
    body += "<a:p><a:r><a:rPr lang=\"zh-CN\"/><a:t>" + escape_xml(p) + "</a:t></a:r></a:p>";
  return slide_xml_raw(body);
}

// rId1 always points at slideLayout1, so pictures are numbered from rId2: two targets give rId2
// and rId3. Targets are inserted unescaped.
std::string picture_rels_xml(const std::vector<std::string>& targets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout\" "
      "Target=\"../slideLayouts/slideLayout1.xml\"/>";
  int id = 2;
  for (const auto& t : targets) {
    xml += "<Relationship Id=\"rId" + std::to_string(id++) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" + t +
           "\"/>";
  }
  return xml + "</Relationships>";
}

// Starts with the 8-byte PNG signature and fills the rest from a xorshift generator, so the same
// seed and size give the same bytes. A size below 8 cuts the signature short.
std::string fake_picture(std::size_t size, unsigned seed) {
  std::string out = "\x89PNG\r\n\x1a\n";
  // The +1 makes seed 0 start from 1 instead of 0, where xorshift would only ever produce zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x & 0xFF));
  }
  out.resize(size);
  return out;
}

// Equal lengths keep every offset in the archive valid. For example, turning "slide2" into
// "slide1" renames the entry in both the local header and the central directory.
void patch_same_length(std::string& bytes, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) fail("patch must keep the length");
  // The search resumes just past each replacement, so replaced text is never scanned again.
  for (std::size_t p = bytes.find(from); p != std::string::npos; p = bytes.find(from, p + to.size()))
    bytes.replace(p, from.size(), to);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
  if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
  path_ = tmpl;
}

// Errors are ignored through ec so that the destructor never throws.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The stream state is checked after the write, so both a failed open and a failed write throw.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

// Reads the whole file as binary; a file that cannot be opened throws.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumora::test
