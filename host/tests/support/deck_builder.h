#pragma once
// Writes small .pptx-like ZIP archives for tests, with libzip. Entries can use
// any compression method the reader knows (XZ, Zstandard and LZMA are written
// pre-compressed), and can lie about their CRC or size to model damage.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

enum class Method { store, deflate, bzip2, lzma, xz, zstd };

struct EntryOptions {
  Method method = Method::deflate;
  std::optional<std::uint32_t> crc;     // written instead of the real CRC-32
  std::optional<std::uint64_t> size;    // written instead of the real size
  std::optional<std::string> password;  // AES-256 encrypted with this password
};
inline EntryOptions with_method(Method m) { return EntryOptions{m, std::nullopt, std::nullopt, std::nullopt}; }
inline EntryOptions with_crc(Method m, std::uint32_t crc) { return EntryOptions{m, crc, std::nullopt, std::nullopt}; }
inline EntryOptions with_size(Method m, std::uint64_t size) {
  return EntryOptions{m, std::nullopt, size, std::nullopt};
}
inline EntryOptions with_password(std::string pw) {
  return EntryOptions{Method::deflate, std::nullopt, std::nullopt, std::move(pw)};
}

class DeckBuilder {
 public:
  // Adds an entry; entries are written in the order added.
  DeckBuilder& add(std::string name, std::string data, EntryOptions options = {});
  // ppt/slides/slide<N>.xml with one paragraph per string (text escaped).
  DeckBuilder& slide(const std::string& number, const std::vector<std::string>& paragraphs);
  // ppt/slides/_rels/slide<N>.xml.rels with one picture relationship per target.
  DeckBuilder& pictures(const std::string& number, const std::vector<std::string>& targets);
  // The archive's bytes.
  std::string bytes() const;
  void write(const std::string& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    EntryOptions options;
  };
  std::vector<Entry> entries_;
};

// Slide part XML with the given paragraphs, each one run.
std::string slide_xml(const std::vector<std::string>& paragraphs);
// Slide part XML with the body given as raw markup inside p:txBody.
std::string slide_xml_raw(const std::string& body);
// Relationship part with picture relationships to `targets` (raw, not escaped).
std::string picture_rels_xml(const std::vector<std::string>& targets);
std::string escape_xml(const std::string& text);
// Bytes that look like a PNG of about `size` bytes (content is irrelevant to the reader).
std::string fake_picture(std::size_t size, unsigned seed = 1);

// Replaces every occurrence of `from` by `to` (same length) in archive bytes,
// e.g. to give two entries the same name.
void patch_same_length(std::string& bytes, const std::string& from, const std::string& to);

// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace lumora::test
