// pptx_fuzz_seeds DIR: writes the fuzzer's seed corpus into DIR.
#include <cstdio>
#include <string>

#include "support/deck_builder.h"

using namespace lumora::test;

namespace {

// The leading byte is what the fuzzer reads to pick a mode: zero feeds the rest as an archive,
// 0x80 as a slide part, and 0xC0 as a relationship part.
void seed(const std::string& dir, const std::string& name, char kind, const std::string& body) {
  write_file(dir + "/" + name, std::string(1, kind) + body);
}

std::string presentation() {
  // The list names rId3 before rId2, and the relationships map rId2 to slide1, so presentation
  // order runs slide2 then slide1, unlike part-name order.
  return "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId3\"/>"
         "<p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>";
}

std::string presentation_rels() {
  return "<Relationships><Relationship Id=\"rId2\" Type=\"t/slide\" Target=\"slides/slide1.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"t/slide\" Target=\"slides/slide2.xml\"/></Relationships>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pptx_fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  // Parallel arrays walked by a loop bound of six, so adding a method means extending both arrays
  // and the bound.
  const Method methods[] = {Method::store, Method::deflate, Method::bzip2, Method::lzma, Method::xz, Method::zstd};
  const char* names[] = {"store", "deflate", "bzip2", "lzma", "xz", "zstd"};
  for (int i = 0; i < 6; ++i) {
    DeckBuilder b;
    b.add("ppt/slides/slide1.xml", slide_xml({"光合作用 Photosynthesis", "&lt;b&gt;"}), with_method(methods[i]));
    b.add("ppt/slides/_rels/slide1.xml.rels", picture_rels_xml({"../media/image1.png", "media/b.gif"}),
          with_method(methods[i]));
    b.add("ppt/media/image1.png", fake_picture(300, static_cast<unsigned>(i)), with_method(methods[i]));
    b.add("ppt/slides/slide2.xml", slide_xml({"second"}), with_method(methods[i]));
    b.add("ppt/presentation.xml", presentation(), with_method(methods[i]));
    b.add("ppt/_rels/presentation.xml.rels", presentation_rels(), with_method(methods[i]));
    seed(dir, std::string("deck-") + names[i], '\0', b.bytes());
  }
  {
    DeckBuilder b;
    // Every entry here gets a with_crc or with_size option, the image pairs 20000 bytes with a
    // size of 10, and two slide names carry a letter or a plus sign.
    b.add("ppt/slides/slide1.xml", slide_xml({"damaged"}), with_crc(Method::deflate, 1));
    b.add("ppt/slides/slideA.xml", slide_xml({"lies"}), with_size(Method::zstd, 5));
    b.add("ppt/slides/slide+4.xml", slide_xml({"x"}), with_size(Method::xz, 100000));
    b.add("ppt/media/image1.png", std::string(20000, 'a'), with_size(Method::deflate, 10));
    b.pictures("A", {"../media/image1.png"});
    seed(dir, "deck-damaged", '\0', b.bytes());
  }
  // Covers text split across runs, a numeric reference, a comment, CDATA, nbsp, text directly
  // under a paragraph, a DOCTYPE entity, and a processing instruction.
  seed(dir, "slide", '\x80',
       slide_xml_raw("<a:p><a:r><a:t>Hello </a:t></a:r><a:r><a:t>w&#x4E2D;&amp;<!--c-->d<![CDATA[x]]></a:t></a:r>"
                     "</a:p><a:p><a:t>a&nbsp;b</a:t></a:p><!DOCTYPE x [<!ENTITY y \"z\">]><?pi?>"));
  // Targets are relative, absolute, a URL, and an upper-case extension. The appended element has
  // an unquoted attribute and three Target attributes.
  seed(dir, "rels", '\xC0',
       picture_rels_xml({"../media/a.png", "/ppt/media/b.png", "http://x/y.svg", "media/c.WEBP"}) +
           "<Relationship Type=\"x/image\" Target=bad Target=\"media/d.gif\" Target=\"media/e.gif\"/>");
  return 0;
}
