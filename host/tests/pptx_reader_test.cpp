/*
 * Drives the .pptx reader through archives built by DeckBuilder. It covers slide order by number
 * or by the presentation's slide list, paragraph rules, and picture lookup through slide
 * relationships with size, count and total limits. It also covers damaged or unusual zip entries,
 * titles, error texts, and the JSON answer of the parse_pptx_file command. read_ok writes a
 * builder to a temporary file and reads it back, so most tests check the resulting SlideDeck end
 * to end. The pptx:: helpers are tested directly on strings, and pictures are compared as data
 * URLs built by png_url.
 */
#include "pptx.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "app/dispatch.h"
#include "base64.h"
#include "support/deck_builder.h"

namespace lumora {
namespace {

using test::DeckBuilder;
using test::Method;
using test::TempDir;

// Writes the builder into a fresh TempDir and reads it back; a failed read is reported through
// EXPECT, and an empty deck is returned so the calling test keeps running.
SlideDeck read_ok(const DeckBuilder& b, const std::string& name = "deck.pptx") {
  TempDir dir;
  std::string path = dir.file(name);
  b.write(path);
  auto r = read_pptx(path);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return {};
  return *r;
}

// Builds the expected data URL for PNG bytes in the same form the reader emits.
std::string png_url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

// Slides sort by the number in their file name, not by archive order; a rels file, a layout and a
// differently cased path are not slides. Indexes count from 1 with no gaps, so in the second deck
// slide3 gets index 2.
TEST(PptxReader, SlidesComeInNumberOrderWithGaplessIndexes) {
  DeckBuilder b;
  b.slide("10", {"ten"}).slide("2", {"two"}).slide("1", {"one"});
  b.add("ppt/slides/_rels/slide1.xml.rels", test::picture_rels_xml({}));
  b.add("ppt/slideLayouts/slideLayout1.xml", test::slide_xml({"layout"}));
  // Paths are matched with their case as written, so this entry is not read as slide 3.
  b.add("PPT/Slides/Slide3.xml", test::slide_xml({"wrong case"}));
  SlideDeck deck = read_ok(b);
  EXPECT_EQ(deck.slides, (std::vector<std::string>{"one", "two", "ten"}));
  ASSERT_EQ(deck.slide_details.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(deck.slide_details[i].index, i + 1);

  DeckBuilder gap;
  gap.slide("3", {"three"}).slide("1", {"one"});
  SlideDeck g = read_ok(gap);
  ASSERT_EQ(g.slide_details.size(), 2u);
  EXPECT_EQ(g.slide_details[1].index, 2u);
  EXPECT_EQ(g.slides, (std::vector<std::string>{"one", "three"}));
}

// Digits after "slide" give the number, with one leading "+" and leading zeros accepted. Anything
// else, and any value past the 64-bit maximum, gives 9999. The nested name still yields 5.
TEST(PptxReader, SlideNumbers) {
  struct Case {
    const char* name;
    std::uint64_t number;
  } cases[] = {
      {"ppt/slides/slide7.xml", 7},
      {"ppt/slides/slide+4.xml", 4},
      {"ppt/slides/slide007.xml", 7},
      {"ppt/slides/slide.xml", 9999},
      {"ppt/slides/slideA.xml", 9999},
      {"ppt/slides/slide-4.xml", 9999},
      {"ppt/slides/slide++4.xml", 9999},
      {"ppt/slides/slide+.xml", 9999},
      {"ppt/slides/slide 4.xml", 9999},
      {"ppt/slides/slide18446744073709551615.xml", 18446744073709551615ull},
      {"ppt/slides/slide18446744073709551616.xml", 9999},
      {"ppt/slides/slideppt/slides/slide5.xml.xml", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(pptx::slide_number(c.name), c.number) << c.name;
}

// slide10000 sorts after the 9999 given to "A" and the bare name, and those two keep their archive
// order as a tie.
TEST(PptxReader, UnnumberedSlidesFollowInArchiveOrder) {
  DeckBuilder b;
  b.slide("A", {"A"}).slide("", {"bare"}).slide("+4", {"four"}).slide("10000", {"big"}).slide("2", {"two"});
  SlideDeck deck = read_ok(b);
  EXPECT_EQ(deck.slides, (std::vector<std::string>{"two", "four", "A", "bare", "big"}));
}

// Text comes only from a:t inside a:p; entities and character references are decoded, a node with
// a bad entity is dropped whole, and empty paragraphs are left out. Runs are trimmed and then
// joined, so "Hello " and "world" give "Helloworld", and a comment splits "Hel " from " lo" into
// "Hello".
TEST(PptxReader, Paragraphs) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> expected;
  } cases[] = {
      {"runs trimmed before joining",
       "<a:p><a:r><a:t>Hello </a:t></a:r><a:r><a:t>world</a:t></a:r></a:p>",
       {"Helloworld"}},
      {"escaped markup is text", "<a:p><a:r><a:t>&lt;b&gt;bold&lt;/b&gt;</a:t></a:r></a:p>", {"<b>bold</b>"}},
      {"unknown entity drops the node only",
       "<a:p><a:r><a:t>keep</a:t></a:r><a:r><a:t>a&nbsp;b</a:t></a:r><a:r><a:t>this</a:t></a:r></a:p>",
       {"keepthis"}},
      {"bare ampersand drops the node", "<a:p><a:r><a:t>R&D</a:t></a:r><a:r><a:t>ok</a:t></a:r></a:p>", {"ok"}},
      {"spaces only", "<a:p><a:r><a:t>   </a:t></a:r></a:p><a:p><a:r><a:t>x</a:t></a:r></a:p>", {"x"}},
      {"no-break space only", "<a:p><a:r><a:t>&#160;&#x3000;</a:t></a:r></a:p>", {}},
      {"unicode space trimmed after joining", "<a:p><a:r><a:t>&#x3000;中文&#160;</a:t></a:r></a:p>", {"中文"}},
      {"reference kept after trimming", "<a:p><a:r><a:t>a&#32;</a:t></a:r><a:r><a:t>b</a:t></a:r></a:p>", {"a b"}},
      {"comment splits a node", "<a:p><a:r><a:t>Hel <!--x--> lo</a:t></a:r></a:p>", {"Hello"}},
      {"cdata ignored", "<a:p><a:r><a:t>a<![CDATA[zzz]]>b</a:t></a:r></a:p>", {"ab"}},
      {"text outside a:t ignored", "<a:p>loose<a:r><a:t>in</a:t></a:r>tail</a:p>", {"in"}},
      {"runs outside a paragraph discarded", "<a:r><a:t>stray</a:t></a:r><a:p><a:r><a:t>p</a:t></a:r></a:p>", {"p"}},
      {"self-closing a:t sets nothing", "<a:p><a:t/>x<a:r><a:t>y</a:t></a:r></a:p>", {"y"}},
      {"fields and tables",
       "<a:p><a:fld id=\"1\" type=\"slidenum\"><a:t>3</a:t></a:fld></a:p>"
       "<a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>",
       {"3", "cell"}},
      {"prefix compared as written", "<p><t>x</t></p><A:p><a:t>y</a:t></A:p>", {}},
  };
  // "a&#32;" keeps its space, giving "a b", while U+3000 and U+00A0 disappear only in the trim
  // after joining; a paragraph of nothing else is then empty and dropped.
  for (const auto& c : cases) EXPECT_EQ(pptx::slide_paragraphs(test::slide_xml_raw(c.body)), c.expected) << c.what;
}

// A slide cut mid-text, or with mismatched tags, keeps the paragraphs finished before the fault;
// the cut keeps only "th" of the third paragraph.
TEST(PptxReader, DamagedSlideKeepsParagraphsBeforeTheFault) {
  std::string xml = test::slide_xml({"first", "second", "third"});
  std::string cut = xml.substr(0, xml.find("third") + 2);
  EXPECT_EQ(pptx::slide_paragraphs(cut), (std::vector<std::string>{"first", "second"}));
  std::string mismatched = test::slide_xml_raw(
      "<a:p><a:r><a:t>ok</a:t></a:r></a:p><a:p><a:r><a:t>bad</a:r></a:t></a:p><a:p><a:r><a:t>after</a:t></a:r></a:p>");
  EXPECT_EQ(pptx::slide_paragraphs(mismatched), (std::vector<std::string>{"ok"}));

  // Through the archive: invalid UTF-8 means no paragraphs, but pictures stay.
  DeckBuilder b;
  // \xe9 here is an invalid UTF-8 byte, so this slide's text is dropped while its picture is still
  // read.
  b.add("ppt/slides/slide1.xml", test::slide_xml({"caf\xe9"}));
  b.pictures("1", {"../media/image1.png"});
  b.add("ppt/media/image1.png", "PNG");
  b.add("ppt/slides/slide2.xml", cut);
  SlideDeck deck = read_ok(b);
  ASSERT_EQ(deck.slide_details.size(), 2u);
  EXPECT_TRUE(deck.slide_details[0].paragraphs.empty());
  EXPECT_EQ(deck.slides[0], "");
  EXPECT_EQ(deck.slide_details[0].images, std::vector<std::string>{png_url("PNG")});
  // Slide text is the paragraphs joined with a single space.
  EXPECT_EQ(deck.slides[1], "first second");
}

// Targets resolve against ppt/slides: leading "../" segments and a "ppt/" prefix fold away, while
// absolute paths, URLs, "./" and backslashes yield nothing. Mime types follow the extension
// regardless of case, and unknown ones, EMF included, fall back to image/jpeg.
TEST(PptxReader, PictureCandidatesAndMimeTypes) {
  struct Case {
    const char* target;
    const char* candidate;  // nullptr: none
  } cases[] = {
      {"../media/image1.png", "ppt/media/image1.png"},
      {"media/image1.png", "ppt/media/image1.png"},
      {"../../../media/x.gif", "ppt/media/x.gif"},
      {"ppt/media/y.png", "ppt/media/y.png"},
      {"../ppt/media/y.png", "ppt/media/y.png"},
      {"/ppt/media/image1.png", nullptr},
      {"https://example.com/a.png", nullptr},
      {"./media/a.png", nullptr},
      {"..\\media\\a.png", nullptr},
      {"media/a%20b.png", "ppt/media/a%20b.png"},  // raw, not percent-decoded
  };
  for (const auto& c : cases) {
    auto got = pptx::picture_candidate(c.target);
    if (c.candidate) EXPECT_EQ(got.value_or("<none>"), c.candidate) << c.target;
    else EXPECT_FALSE(got) << c.target;
  }
  struct Mime {
    const char* path;
    const char* type;
  } mimes[] = {{"ppt/media/IMAGE1.PNG", "image/png"},
               {"ppt/media/a.gif", "image/gif"},
               {"ppt/media/a.WebP", "image/webp"},
               {"ppt/media/a.svg", "image/svg+xml"},
               {"ppt/media/image2.emf", "image/jpeg"},
               {"ppt/media/a.jpg", "image/jpeg"},
               {"png", "image/jpeg"},
               {"", "image/jpeg"}};
  for (const auto& m : mimes) EXPECT_EQ(pptx::mime_type(m.path), m.type) << m.path;
}

// Only Relationship elements whose Type ends in "/image" in lower case count. The unquoted Target
// of rId4 is skipped for the quoted one, the first of rId5's two Targets wins, and the empty
// target is skipped. Duplicates stay, targets are raw without entity decoding, and the scan stops
// at the malformed element, so rId9 is never reached.
TEST(PptxReader, RelationshipScanRules) {
  std::string rels =
      "<Relationships>"
      "<Relationship Id=\"rId1\" Type=\"http://x/relationships/image\" Target=\"../media/a.png\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/relationships/IMAGE\" Target=\"../media/upper.png\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/relationships/hyperlink\" Target=\"../media/link.png\"/>"
      "<Relationship Id=\"rId4\" Target=bad Type=\"http://x/image\" Target=\"../media/b.png\"/>"
      "<Relationship Id=\"rId5\" Type=\"http://x/image\" Target=\"../media/c.png\" Target=\"../media/dup.png\"/>"
      "<Relationship Id=\"rId6\" Type=\"http://x/image\" Target=\"\"/>"
      "<Relationship Id=\"rId7\" Type=\"http://x/image\" Target=\"../media/a.png\"></Relationship>"
      "<Relationship Id=\"rId8\" Type=\"http://x/image\" Target=\"../media/q&amp;.png\"/>"
      "<Broken></Mismatch>"
      "<Relationship Id=\"rId9\" Type=\"http://x/image\" Target=\"../media/after.png\"/>"
      "</Relationships>";
  EXPECT_EQ(pptx::picture_candidates(rels),
            (std::vector<std::string>{"ppt/media/a.png", "ppt/media/b.png", "ppt/media/c.png", "ppt/media/a.png",
                                      "ppt/media/q&amp;.png"}));
}

// Only the first four candidates are tried, in order: big.png exceeds the per-picture limit and
// missing.png is absent, so only p1 and p3 survive, and p5 and p6 are never looked at.
TEST(PptxReader, FirstFourCandidatesAreTried) {
  const std::string big = test::fake_picture(4 * 1024 * 1024, 9);
  DeckBuilder b;
  b.slide("1", {"pictures"});
  b.pictures("1", {"../media/p1.png", "../media/big.png", "../media/p3.gif", "../media/missing.png", "../media/p5.png",
                   "../media/p6.png"});
  b.add("ppt/media/p1.png", "one").add("ppt/media/big.png", big, test::with_method(Method::store));
  b.add("ppt/media/p3.gif", "three").add("ppt/media/p5.png", "five").add("ppt/media/p6.png", "six");
  // Exactly at the limit is still taken.
  b.slide("2", {}).pictures("2", {"media/limit.jpg"});
  std::string limit = test::fake_picture(pptx::kMaxPictureBytes, 3);
  b.add("ppt/media/limit.jpg", limit, test::with_method(Method::store));
  SlideDeck deck = read_ok(b);
  ASSERT_EQ(deck.slide_details.size(), 2u);
  EXPECT_EQ(deck.slide_details[0].images,
            (std::vector<std::string>{png_url("one"), "data:image/gif;base64," + base64_encode("three")}));
  EXPECT_EQ(deck.slide_details[1].images, std::vector<std::string>{"data:image/jpeg;base64," + base64_encode(limit)});
  // A slide without paragraphs has empty text but keeps its picture.
  EXPECT_EQ(deck.slides[1], "");
  EXPECT_TRUE(deck.slide_details[1].paragraphs.empty());
}

// Pictures stored with bzip2, xz, zstd and lzma decode like deflated ones. A CRC mismatch, a
// deflate stream longer than its header claims, and a zstd entry larger than declared are each
// skipped without harming the other pictures on the slide.
TEST(PptxReader, DamagedAndCompressedPictures) {
  DeckBuilder b;
  b.slide("1", {"x"}).pictures("1", {"../media/bz.png", "../media/xz.png", "../media/zstd.png", "../media/lzma.png"});
  b.slide("2", {"y"})
      .pictures("2", {"../media/badcrc.png", "../media/bomb.png", "../media/ok.png", "../media/lies.png"});
  b.add("ppt/media/bz.png", "bzip2 picture", test::with_method(Method::bzip2));
  b.add("ppt/media/xz.png", "xz picture", test::with_method(Method::xz));
  b.add("ppt/media/zstd.png", "zstd picture", test::with_method(Method::zstd));
  b.add("ppt/media/lzma.png", "lzma picture", test::with_method(Method::lzma));
  b.add("ppt/media/badcrc.png", "damaged", test::with_crc(Method::deflate, 1));
  // A header that claims a small size over a large stream is stopped at the cap.
  b.add("ppt/media/bomb.png", std::string(8 << 20, '\0'), test::with_size(Method::deflate, 100));
  b.add("ppt/media/ok.png", "fine");
  b.add("ppt/media/lies.png", std::string(5 << 20, 'z'), test::with_size(Method::zstd, 1000));
  SlideDeck deck = read_ok(b);
  ASSERT_EQ(deck.slide_details.size(), 2u);
  EXPECT_EQ(deck.slide_details[0].images, (std::vector<std::string>{png_url("bzip2 picture"), png_url("xz picture"),
                                                                    png_url("zstd picture"), png_url("lzma picture")}));
  EXPECT_EQ(deck.slide_details[1].images, std::vector<std::string>{png_url("fine")});
}

// Slide parts accept the same methods; a slide with a bad CRC loses its text, but its picture is
// still read and later slides are unaffected.
TEST(PptxReader, SlidePartsInOtherMethodsAndDamagedParts) {
  DeckBuilder b;
  b.add("ppt/slides/slide1.xml", test::slide_xml({"xz slide"}), test::with_method(Method::xz));
  b.add("ppt/slides/slide2.xml", test::slide_xml({"zstd slide"}), test::with_method(Method::zstd));
  b.add("ppt/slides/slide3.xml", test::slide_xml({"bad crc"}), test::with_crc(Method::deflate, 7));
  b.pictures("3", {"../media/a.png"});
  b.add("ppt/media/a.png", "A");
  b.add("ppt/slides/slide4.xml", test::slide_xml({"bzip2 slide"}), test::with_method(Method::bzip2));
  SlideDeck deck = read_ok(b);
  EXPECT_EQ(deck.slides, (std::vector<std::string>{"xz slide", "zstd slide", "", "bzip2 slide"}));
  EXPECT_EQ(deck.slide_details[2].images, std::vector<std::string>{png_url("A")});
}

// Password-protected entries are skipped without failing the read, both as a slide and as a
// picture.
TEST(PptxReader, UnopenableAndDuplicateEntries) {
  DeckBuilder b;
  b.slide("1", {"first"}).slide("X", {"copy"});
  b.add("ppt/slides/slide2.xml", test::slide_xml({"secret"}), test::with_password("pw"));
  b.slide("3", {"open"}).pictures("3", {"../media/locked.png", "../media/a.png"});
  b.add("ppt/media/locked.png", "L", test::with_password("pw")).add("ppt/media/a.png", "A");
  std::string bytes = b.bytes();
  // Two entries with one name: both are slides, and the name finds the first.
  test::patch_same_length(bytes, "ppt/slides/slideX.xml", "ppt/slides/slide1.xml");
  // The encrypted slide2 is left out entirely, so the list holds the first slide twice and then
  // slide3, whose locked picture gives way to a.png.
  auto r = read_pptx_bytes(bytes, "d.pptx");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->slides, (std::vector<std::string>{"first", "first", "open"}));
  EXPECT_EQ(r->slide_details[2].images, std::vector<std::string>{png_url("A")});
}

// A picture shared by several slides appears in each of them, and with pictures turned off the
// text reads the same while no slide gets images.
TEST(PptxReader, SharedPictureIsEncodedForEverySlide) {
  DeckBuilder b;
  for (int i = 1; i <= 3; ++i) b.slide(std::to_string(i), {"s"}).pictures(std::to_string(i), {"../media/logo.png"});
  b.add("ppt/media/logo.png", "logo");
  SlideDeck deck = read_ok(b);
  for (const auto& s : deck.slide_details) EXPECT_EQ(s.images, std::vector<std::string>{png_url("logo")});

  auto texts = read_pptx_bytes(b.bytes(), "d.pptx", PptxReadOptions{.pictures = false});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->slides, (std::vector<std::string>{"s", "s", "s"}));
  for (const auto& s : texts->slide_details) EXPECT_TRUE(s.images.empty());
}

// The presentation's slide list, with the relationships namespace under `prefix`.
std::string presentation_xml(const std::string& prefix, const std::string& uri) {
  // Relationship-id attribute under the chosen prefix; sldIdLst lists rId3, rId2 and then rId9,
  // and the master entry's rId1 is not a slide.
  const std::string r = prefix + ":id";
  return "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" xmlns:" + prefix +
         "=\"" + uri + "\"><p:sldMasterIdLst><p:sldMasterId id=\"1\" " + r +
         "=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id=\"256\" " + r + "=\"rId3\"/><p:sldId id=\"257\" " + r +
         "=\"rId2\"/><p:sldId id=\"258\" " + r +
         "=\"rId9\"/></p:sldIdLst><p:sldSz cx=\"1\" cy=\"1\"/></p:presentation>";
}

// Listed slides come first in list order, rId3 to slide3 and then rId2 to slide1; rId9 has no
// relationship and is skipped, and an absolute target from the package root resolves too. Unlisted
// slides follow by the number rule, with unnumbered ones last.
TEST(PptxReader, PresentationListDecidesOrder) {
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pres = presentation_xml("r", rel_ns);
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"t/slideMaster\" Target=\"slideMasters/slideMaster1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"t/slide\" Target=\"slides/slide1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"t/slide\" Target=\"/ppt/slides/slide3.xml\"/></Relationships>";
  DeckBuilder b;
  b.slide("1", {"one"}).slide("2", {"two (unlisted)"}).slide("3", {"three"}).slide("X", {"unnumbered"});
  b.add("ppt/presentation.xml", pres).add("ppt/_rels/presentation.xml.rels", rels);
  SlideDeck deck = read_ok(b);
  EXPECT_EQ(deck.slides, (std::vector<std::string>{"three", "one", "two (unlisted)", "unnumbered"}));
  EXPECT_EQ(deck.slide_details[0].index, 1u);

  // Without the relationship part the number rule applies unchanged.
  DeckBuilder plain;
  plain.slide("1", {"one"}).slide("3", {"three"}).add("ppt/presentation.xml", pres);
  EXPECT_EQ(read_ok(plain).slides, (std::vector<std::string>{"one", "three"}));
}

// The prefix is found through its namespace URI, and both relationship URIs shown are accepted; in
// the last case "r" is bound elsewhere, so no ids are read and number order applies.
TEST(PptxReader, RelationshipsNamespaceIsFoundByItsUriWhateverItsPrefix) {
  const std::string rels =
      "<Relationships><Relationship Id=\"rId2\" Type=\"t/slide\" Target=\"slides/slide1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"t/slide\" Target=\"slides/slide2.xml\"/></Relationships>";
  struct Case {
    std::string prefix, uri;
    std::vector<std::string> order;
  };
  const std::vector<std::string> listed = {"two", "one"}, numbered = {"one", "two"};
  const Case cases[] = {
      {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships", listed},
      {"rel", "http://schemas.openxmlformats.org/officeDocument/2006/relationships", listed},
      {"ns1", "http://purl.oclc.org/ooxml/officeDocument/relationships", listed},
      // "r" bound to something else is not the relationship id.
      {"r", "urn:other", numbered},
  };
  for (const auto& c : cases) {
    DeckBuilder b;
    b.slide("1", {"one"}).slide("2", {"two"});
    b.add("ppt/presentation.xml", presentation_xml(c.prefix, c.uri)).add("ppt/_rels/presentation.xml.rels", rels);
    EXPECT_EQ(read_ok(b).slides, c.order) << c.prefix << " " << c.uri;
  }
}

// The title is the last path component without its final extension, splitting on either slash. A
// name that is only an extension stays whole, and a trailing dot is dropped. Roots, "..", and bare
// share roots fall back to the default title.
TEST(PptxReader, Titles) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"D:\\课件\\第一课.pptx", "第一课"},
      {"/home/t/课件/第二课.pptx", "第二课"},
      {"a.b.pptx", "a.b"},
      {".pptx", ".pptx"},
      {"/x/.hidden", ".hidden"},
      {"noext", "noext"},
      {"name.", "name"},
      {"dir/sub/", "sub"},
      {"C:/mixed\\slash/deck.pptx", "deck"},
      {"", "未命名课件"},
      {"/", "未命名课件"},
      {"C:\\", "未命名课件"},
      {"a/..", "未命名课件"},
      {"\\\\server\\share\\", "未命名课件"},
      {"\\\\server\\share\\lesson.pptx", "lesson"},
  };
  for (const auto& c : cases) EXPECT_EQ(pptx::title_from_path(c.path), c.title) << c.path;
}

// Each failure kind has its own prefix: a missing file, a file that is not a zip, and a path that
// exists but cannot be opened as a file.
TEST(PptxReader, ErrorTexts) {
  TempDir dir;
  std::string missing = dir.file("不存在.pptx");
  auto r = read_pptx(missing);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "文件不存在: " + missing);
  // An empty path gives the missing-file prefix with nothing after it.
  EXPECT_EQ(read_pptx("").error(), "文件不存在: ");
  // A NUL inside the path must not let it name a shorter, existing path.
  std::string with_nul = dir.path() + std::string("\0/x.pptx", 8);
  EXPECT_EQ(read_pptx(with_nul).error(), "文件不存在: " + with_nul);

  // A legacy binary presentation starts with the compound-file signature.
  std::string legacy = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0');
  test::write_file(dir.file("old.ppt"), legacy);
  // The archive library's message follows the invalid-format prefix.
  EXPECT_EQ(read_pptx(dir.file("old.ppt")).error(), "PPT文件格式无效(仅支持.pptx): Not a zip archive");

  // A directory exists, so it passes the existence check and fails when opened instead.
  auto folder = read_pptx(dir.path());
  EXPECT_EQ(folder.error().rfind("无法打开PPT文件: ", 0), 0u) << folder.error();

  // A valid archive without slides is an empty deck, not an error.
  DeckBuilder empty;
  empty.add("[Content_Types].xml", "<Types/>");
  SlideDeck deck = read_ok(empty, "空.pptx");
  EXPECT_EQ(deck.title, "空");
  EXPECT_TRUE(deck.slides.empty());
  EXPECT_TRUE(deck.slide_details.empty());
}

// The ceiling counts each use of a picture's data URL in slide order; a use that would pass it is
// left out, while later, smaller pictures can still fit.
TEST(PptxReader, PicturesPastTheAnswerCeilingAreLeftOutAndSharedOnesAreOneCopy) {
  const std::string big(3000, 'z'), small = "s";
  const std::size_t big_url = png_url(big).size(), small_url = png_url(small).size();
  DeckBuilder b;
  b.add("ppt/media/big.png", big).add("ppt/media/small.png", small);
  b.slide("1", {"一"}).pictures("1", {"../media/big.png", "../media/big.png"});
  b.slide("2", {"二"}).pictures("2", {"../media/big.png", "../media/big.png"});
  b.slide("3", {"三"}).pictures("3", {"../media/small.png", "../media/big.png"});
  TempDir dir;
  const std::string path = dir.file("d.pptx");
  b.write(path);
  // Room for three uses of the big picture and the small one.
  auto r = read_pptx(path, PptxReadOptions{.max_picture_url_bytes = 3 * big_url + small_url});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& slides = r->slide_details;
  EXPECT_EQ(r->slides, (std::vector<std::string>{"一", "二", "三"}));
  EXPECT_EQ(slides[0].images, (std::vector<std::string>{png_url(big), png_url(big)}));
  EXPECT_EQ(slides[1].images, std::vector<std::string>{png_url(big)});
  EXPECT_EQ(slides[2].images, std::vector<std::string>{png_url(small)});
  // Every use of the big picture is the one encoded copy.
  EXPECT_EQ(slides[0].images.shared(0), slides[0].images.shared(1));
  EXPECT_EQ(slides[0].images.shared(0), slides[1].images.shared(0));

  // The answer's JSON text holds what the records hold.
  std::string text;
  // append_json writes the text directly; parsing it must give what to_json builds, so the two
  // serialisers agree.
  append_json(text, *r);
  EXPECT_EQ(json::parse(text), to_json(*r));
  // The default ceiling is 256 MiB.
  EXPECT_EQ(PptxReadOptions{}.max_picture_url_bytes, std::size_t{256} << 20);
}

// The answer keeps the record's field order and joins paragraphs with a space into slides, and the
// same JSON must come from in-process dispatch and from the headless executable.
TEST(PptxReader, CommandAnswersJsonInRecordOrder) {
  TempDir dir;
  std::string path = dir.file("第一课.pptx");
  DeckBuilder b;
  b.slide("1", {"标题 Title", "正文"}).pictures("1", {"../media/image1.png"}).add("ppt/media/image1.png", "P");
  b.slide("2", {});
  b.write(path);
  // A default HostContext is enough for this command.
  auto result = invoke_now("parse_pptx_file", json{{"path", path}}, HostContext{});
  ASSERT_TRUE(result.ok()) << result.error();
  json expected = json::parse(R"({"path":"","title":"第一课","slides":["标题 Title 正文",""],
    "slide_details":[{"index":1,"paragraphs":["标题 Title","正文"],"images":["data:image/png;base64,UA=="]},
                     {"index":2,"paragraphs":[],"images":[]}]})");
  // path echoes the argument as given; it is filled in after parsing because the temporary
  // directory differs on each run.
  expected["path"] = path;
  EXPECT_EQ(result->value().dump(), expected.dump());

  auto missing = invoke_now("parse_pptx_file", json{{"path", dir.file("x.pptx")}}, HostContext{});
  EXPECT_EQ(missing.error(), "文件不存在: " + dir.file("x.pptx"));

  // The same through the headless tool.
  std::string cmd = std::string(LUMORA_INVOKE_PATH) + " parse_pptx_file '" + json{{"path", path}}.dump() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads until end of file so the whole output is captured before pclose waits for the tool.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // WEXITSTATUS takes the tool's exit code out of the wait status that pclose returns.
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
  EXPECT_EQ(json::parse(out).dump(), expected.dump());
}

}  // namespace
}  // namespace lumora
