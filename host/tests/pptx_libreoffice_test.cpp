// A deck nobody here wrote by hand: LibreOffice Impress exports it from a flat
// ODP document, and the reader must find its texts and its picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "base64.h"
#include "pptx.h"
#include "support/deck_builder.h"

namespace lumora {
namespace {

void put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A small picture of flat colour blocks as a real PNG file. LibreOffice 7.4
// refuses the whole flat document when its embedded picture grows to a few
// KiB, so the picture is kept tiny.
std::string make_png(unsigned w, unsigned h) {
  std::string raw;
  for (unsigned y = 0; y < h; ++y) {
    raw.push_back('\0');  // no filter
    for (unsigned x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>((x / 16) * 60));
      raw.push_back(static_cast<char>((y / 16) * 80));
      raw.push_back(static_cast<char>(128));
    }
  }
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(len);
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string flat_odp(const std::string& png) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="page1">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>光合作用 Photosynthesis</text:p><text:p>植物 &amp; sunlight &lt;3</text:p></draw:text-box>
   </draw:frame>
  </draw:page>
  <draw:page draw:name="page2">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>第二页 with a picture</text:p></draw:text-box>
   </draw:frame>
   <draw:frame svg:x="2cm" svg:y="6cm" svg:width="8cm" svg:height="6cm">
    <draw:image><office:binary-data>)" +
         base64_encode(png) + R"(</office:binary-data></draw:image>
   </draw:frame>
  </draw:page>
  <draw:page draw:name="page3"/>
 </office:presentation></office:body>
</office:document>
)";
}

TEST(PptxLibreOffice, ReadsAnExportedDeck) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_FAIL() << "LibreOffice (soffice) is not installed";
  test::TempDir dir;
  std::string png = make_png(64, 48);
  test::write_file(dir.file("课堂.fodp"), flat_odp(png));
  // A throw-away profile keeps the run independent of any user's LibreOffice.
  std::string cmd = "cd '" + dir.path() + "' && HOME='" + dir.path() + "' soffice --headless --norestore " +
                    "-env:UserInstallation=file://" + dir.path() + "/profile --convert-to pptx --outdir '" +
                    dir.path() + "' '" + dir.file("课堂.fodp") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = dir.file("课堂.pptx");
  ASSERT_TRUE(std::filesystem::exists(out));

  auto r = read_pptx(out);
  ASSERT_TRUE(r.ok()) << r.error();
  const SlideDeck& deck = *r;
  EXPECT_EQ(deck.title, "课堂");
  // Impress writes Chinese and Latin text as separate runs; each run is
  // trimmed before the runs are joined, so the space between them goes.
  EXPECT_EQ(deck.slides,
            (std::vector<std::string>{"光合作用Photosynthesis 植物& sunlight <3", "第二页with a picture", ""}));
  ASSERT_EQ(deck.slide_details.size(), 3u);
  EXPECT_EQ(deck.slide_details[0].paragraphs,
            (std::vector<std::string>{"光合作用Photosynthesis", "植物& sunlight <3"}));
  EXPECT_TRUE(deck.slide_details[0].images.empty());
  ASSERT_EQ(deck.slide_details[1].images.size(), 1u);
  const std::string& image = deck.slide_details[1].images[0];
  EXPECT_EQ(image.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << image.substr(0, 60);
  EXPECT_EQ(deck.slide_details[2].index, 3u);
}

}  // namespace
}  // namespace lumora
