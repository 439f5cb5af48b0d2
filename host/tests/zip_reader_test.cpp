/*
 * Tests ZipReader on archives that DeckBuilder builds in memory. Every compression method must
 * round-trip with its CRC checked. A size claimed in a header never lets a read grow past the
 * caller's cap or past the declared size. Name lookups are exact and case-sensitive, and open
 * failures report which stage failed. open_bytes records a non-fatal failure when the archive does
 * not open.
 */
#include "zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/deck_builder.h"

namespace lumora {
namespace {

using test::DeckBuilder;
using test::EntryOptions;
using test::Method;

ZipReader open_bytes(const std::string& bytes) {
  auto r = ZipReader::open_memory(bytes);
  EXPECT_EQ(r.stage, ZipReader::OpenResult::Stage::ok) << r.error;
  return std::move(*r.reader);
}

TEST(ZipReader, DecodesEveryMethodAndChecksCrc) {
  const std::string text = "幻灯片 slide text, repeated enough to compress. " + std::string(5000, 'x') + "结束";
  struct Case {
    const char* name;
    Method method;
  } cases[] = {{"store", Method::store}, {"deflate", Method::deflate}, {"bzip2", Method::bzip2},
               {"lzma", Method::lzma},   {"xz", Method::xz},           {"zstd", Method::zstd}};
  DeckBuilder b;
  for (const auto& c : cases) b.add(c.name, text, test::with_method(c.method));
  // Each method also gets a copy whose CRC is set to a wrong value. For bzip2, that damaged copy
  // is written with deflate instead.
  for (const auto& c : cases)
    b.add(std::string("bad-crc-") + c.name, text,
          test::with_crc(c.method == Method::bzip2 ? Method::deflate : c.method, 0x12345678));
  ZipReader zip = open_bytes(b.bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_TRUE(zip.can_open(*zip.locate(c.name)));
    ASSERT_EQ(zip.read(c.name, 1 << 20, out), ZipReader::Status::ok);
    EXPECT_EQ(out, text);
    // A failed read leaves out empty instead of holding the bytes decoded so far.
    EXPECT_EQ(zip.read(std::string("bad-crc-") + c.name, 1 << 20, out), ZipReader::Status::damaged);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ZipReader, StoredEntryWithDamagedCrcIsRefused) {
  const std::string text = "stored picture bytes 0123456789";
  DeckBuilder b;
  b.add("p.png", text, test::with_method(Method::store));
  std::string bytes = b.bytes();
  // crc32_z over the plain text gives the value the archive stores. Its little-endian bytes are
  // found in the archive and replaced, so both stored copies of the CRC become wrong.
  auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  std::string le(4, '\0'), bad(4, '\0');
  for (int i = 0; i < 4; ++i) {
    le[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    // XOR with 0x01010101 flips the low bit of each of the four bytes. The patched CRC has the
    // same length and differs in every byte, so patch_same_length can swap it in place.
    bad[i] = static_cast<char>(((crc ^ 0x01010101u) >> (8 * i)) & 0xFF);
  }
  test::patch_same_length(bytes, le, bad);  // local header and central directory alike
  ZipReader zip = open_bytes(bytes);
  std::string out;
  EXPECT_EQ(zip.read("p.png", 1 << 20, out), ZipReader::Status::damaged);
  EXPECT_TRUE(out.empty());
}

TEST(ZipReader, CapsReadsWhateverTheHeaderClaims) {
  const std::string big(100000, 'a');  // compresses to almost nothing: a bomb in miniature
  for (Method m : {Method::deflate, Method::lzma, Method::xz, Method::zstd}) {
    SCOPED_TRACE(static_cast<int>(m));
    DeckBuilder b;
    b.add("honest", big, test::with_method(m));
    b.add("claims-small", big, test::with_size(m, 10));
    b.add("claims-large", "tiny", test::with_size(m, 5000));
    ZipReader zip = open_bytes(b.bytes());
    std::string out;
    // A cap one byte below the real size gives too_large, while a cap equal to the size is
    // accepted, so the limit is inclusive.
    EXPECT_EQ(zip.read("honest", big.size() - 1, out), ZipReader::Status::too_large);
    EXPECT_EQ(zip.read("honest", big.size(), out), ZipReader::Status::ok);
    std::string fresh;
    EXPECT_EQ(zip.read("claims-small", 1 << 20, fresh), ZipReader::Status::damaged);
    // claims-small declares 10 bytes but inflates to 100000. The read must stop and report damaged
    // without having buffered all of it, which the small capacity proves.
    EXPECT_LE(fresh.capacity(), 1024u) << "never holds more than the declared size + 1";
    // An entry that yields fewer bytes than its header declares is also damaged.
    EXPECT_EQ(zip.read("claims-large", 1 << 20, out), ZipReader::Status::damaged);
  }
}

TEST(ZipReader, NamesAreExactAndDuplicatesResolveToTheFirst) {
  DeckBuilder b;
  b.add("ppt/slides/slide1.xml", "first").add("ppt/slides/slideX.xml", "second").add("PPT/Slides/Slide2.xml", "upper");
  std::string bytes = b.bytes();
  // Renaming the second entry in place produces two entries with one name. Lookup by name returns
  // the first entry's data, while index 1 still reads the second entry's data.
  test::patch_same_length(bytes, "ppt/slides/slideX.xml", "ppt/slides/slide1.xml");
  ZipReader zip = open_bytes(bytes);
  ASSERT_EQ(zip.entry_count(), 3u);
  EXPECT_EQ(zip.name(1), "ppt/slides/slide1.xml");
  std::string out;
  EXPECT_EQ(zip.read("ppt/slides/slide1.xml", 100, out), ZipReader::Status::ok);
  EXPECT_EQ(out, "first");
  EXPECT_EQ(zip.read(1, 100, out), ZipReader::Status::ok);
  EXPECT_EQ(out, "second");
  // Names compare byte for byte, so neither the lowercase nor the other mixed-case spelling finds
  // "PPT/Slides/Slide2.xml".
  EXPECT_EQ(zip.read("ppt/slides/slide2.xml", 100, out), ZipReader::Status::missing);
  EXPECT_FALSE(zip.locate("ppt/slides/Slide2.xml"));
}

TEST(ZipReader, OpenFailuresAreTold) {
  test::TempDir dir;
  // open distinguishes three failures: a path that does not exist, a path that exists but cannot
  // be opened as a file (a directory), and a readable file with no zip structure.
  auto missing = ZipReader::open(dir.file("nope.pptx"));
  EXPECT_EQ(missing.stage, ZipReader::OpenResult::Stage::not_found);
  auto folder = ZipReader::open(dir.path());
  EXPECT_EQ(folder.stage, ZipReader::OpenResult::Stage::cannot_open);
  EXPECT_FALSE(folder.error.empty());
  test::write_file(dir.file("text.pptx"), "this is not an archive at all, just some words");
  auto text = ZipReader::open(dir.file("text.pptx"));
  EXPECT_EQ(text.stage, ZipReader::OpenResult::Stage::not_zip);
  EXPECT_EQ(text.error, "Not a zip archive");
}

}  // namespace
}  // namespace lumora
