// pptx_bench_gen OUT.pptx [SLIDES] [PICTURES]: writes a lesson-sized deck with
// mixed Chinese and English paragraphs and pictures of 50 KB to 2 MB.
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Twelve Chinese phrases. paragraph() indexes this table with rng() % 12, so adding or removing an
// entry means changing that modulus too.
const char* kChinese[] = {"光合作用",   "植物需要阳光和水", "实验步骤", "观察记录",       "小组讨论", "科学探究",
                          "蒸发与凝结", "磁铁的两极",       "简单电路", "种子发芽的条件", "月相变化", "声音的传播"};
// Ten English phrases, indexed with rng() % 10 in paragraph(). The entry count and the modulus
// must stay equal.
const char* kEnglish[] = {"Photosynthesis", "Observe the leaf",     "Step 1: prepare the cups", "Record the result",
                          "Water cycle",    "Magnets attract iron", "Simple circuit",           "Seeds need warmth",
                          "Moon phases",    "Sound travels"};

std::string paragraph(std::mt19937& rng) {
  std::string p;
  // Between 3 and 10 phrases, since rng() % 8 gives 0..7.
  int words = 3 + static_cast<int>(rng() % 8);
  for (int i = 0; i < words; ++i) {
    // Every phrase after the first gets a leading space with chance one in three (rng() % 3 == 0).
    // Otherwise it is joined directly to the previous one.
    if (i) p += rng() % 3 ? "" : " ";
    // Each phrase is equally likely to come from either language, so one paragraph usually mixes
    // both.
    p += rng() % 2 ? kChinese[rng() % 12] : kEnglish[rng() % 10];
  }
  return p;
}

std::string slide(std::mt19937& rng, int number, int pictures) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
      "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
  // One to three text boxes per slide. Their shape ids start at 2 because the group shape above
  // takes id 1.
  int shapes = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < shapes; ++s) {
    xml += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(s + 2) +
           "\" name=\"Text\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"838200\" "
           "y=\"365125\"/><a:ext cx=\"10515600\" cy=\"1325563\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>";
    // Each text box holds 1..4 paragraphs of 1..3 runs each. All of them are drawn from the one
    // generator, so a given seed always yields the same text.
    int paras = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < paras; ++i) {
      xml += "<a:p><a:pPr algn=\"l\"/>";
      int runs = 1 + static_cast<int>(rng() % 3);
      // Every odd run ends with an escaped ampersand, so entity decoding is exercised. The phrases
      // themselves contain no characters that need escaping.
      for (int r = 0; r < runs; ++r)
        xml += "<a:r><a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"2800\" dirty=\"0\"/><a:t>" + paragraph(rng) +
               (r % 2 ? " &amp; " : "") + "</a:t></a:r>";
      xml += "<a:endParaRPr lang=\"zh-CN\"/></a:p>";
    }
    xml += "</p:txBody></p:sp>";
  }
  // Picture ids start at 10, above the text box ids 2..4. r:embed rId2, rId3 and so on must match
  // the order in which main writes this slide's image relationships, where rId1 is the layout.
  for (int i = 0; i < pictures; ++i) {
    xml += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(10 + i) +
           "\" name=\"Picture\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId" +
           std::to_string(2 + i) + "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr/></p:pic>";
  }
  (void)number;
  return xml + "</p:spTree></p:cSld></p:sld>";
}

// Picture-like bytes: mostly noise with some structure, so deflate gains a
// little, as it does on real JPEG and PNG files.
std::string picture(std::mt19937& rng, std::size_t size, bool png) {
  // Starts with a few signature bytes chosen by png, then grows in chunks until it holds at least
  // size bytes.
  std::string out = png ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\xFF\xD8\xFF\xE0", 4);
  std::uniform_int_distribution<int> byte(0, 255);
  while (out.size() < size) {
    // About one chunk in 16 is a run of 8..31 copies of one byte, which deflate can shrink. The
    // rest are 64 random bytes, each with a one-in-four chance of its top bit being cleared.
    if (rng() % 16 == 0) {
      out.append(8 + rng() % 24, static_cast<char>(byte(rng)));
    } else {
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(byte(rng) & (rng() % 4 ? 0xFF : 0x7F)));
    }
  }
  // The last chunk can overshoot by up to 63 bytes, and this trims to the exact size. If size is
  // below the signature length, the signature is cut too.
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pptx_bench_gen OUT.pptx [SLIDES] [PICTURES]\n");
    return 2;
  }
  // Defaults are 300 slides and 80 pictures.
  const int slides = argc > 2 ? std::atoi(argv[2]) : 300;
  const int pictures = argc > 3 ? std::atoi(argv[3]) : 80;
  // A fixed seed makes every run produce the same text and pictures, so results from different
  // machines compare the same input.
  std::mt19937 rng(20240901);
  int err = 0;
  zip_t* za = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string> keep;  // libzip reads the buffers at close
  // Exactly 4 + pictures + 2 * slides parts are added, so with this reserve push_back never
  // reallocates. A reallocation would move strings whose data libzip already holds, and a short
  // string stored inline would change address.
  keep.reserve(static_cast<std::size_t>(slides) * 2 + pictures + 8);
  auto add = [&](const std::string& name, std::string data) {
    keep.push_back(std::move(data));
    zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      std::fprintf(stderr, "add %s: %s\n", name.c_str(), zip_strerror(za));
      std::exit(1);
    }
    // Deflate at level 6 for every part, pictures included.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  };

  // Content types are given as defaults by extension, then one override for the presentation and
  // one for each slide.
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"png\" "
      "ContentType=\"image/png\"/><Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/ppt/presentation.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>";
  for (int i = 1; i <= slides; ++i)
    types += "<Override PartName=\"/ppt/slides/slide" + std::to_string(i) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
  add("[Content_Types].xml", types + "</Types>");
  add("_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"ppt/presentation.xml\"/></Relationships>");

  std::string pres =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<p:presentation "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:sldIdLst>";
  std::string pres_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= slides; ++i) {
    // Slide ids start at 256 (255 + 1) and slide relationships at rId2, each advancing by one per
    // slide.
    pres += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    pres_rels += "<Relationship Id=\"rId" + std::to_string(i + 1) +
                 "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
                 "Target=\"slides/slide" +
                 std::to_string(i) + ".xml\"/>";
  }
  add("ppt/presentation.xml", pres + "</p:sldIdLst><p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>");
  add("ppt/_rels/presentation.xml.rels", pres_rels + "</Relationships>");

  // Pictures go to evenly spread slides; sizes are log-uniform in 50 KB..2 MB.
  std::vector<std::vector<int>> on_slide(static_cast<std::size_t>(slides) + 1);
  // Drawing the logarithm uniformly and taking exp gives about as many pictures between 50 and 100
  // KB as between 1 and 2 MB.
  std::uniform_real_distribution<double> logsize(std::log(50e3), std::log(2e6));
  std::size_t total = 0;
  for (int p = 1; p <= pictures; ++p) {
    // Spreads pictures evenly. With 300 slides and 80 pictures, picture 1 goes to slide 1, picture
    // 2 to 1 + 300/80 = 4, and picture 80 to 1 + 79*300/80 = 297. With more pictures than slides,
    // several land on one slide.
    int s = 1 + (p - 1) * slides / pictures;
    on_slide[static_cast<std::size_t>(s)].push_back(p);
    auto size = static_cast<std::size_t>(std::exp(logsize(rng)));
    total += size;
    // Even numbers are PNG and odd ones JPEG. The slide relationships below repeat this rule to
    // build the same file names.
    bool png = p % 2 == 0;
    add("ppt/media/image" + std::to_string(p) + (png ? ".png" : ".jpeg"), picture(rng, size, png));
  }
  for (int i = 1; i <= slides; ++i) {
    const auto& pics = on_slide[static_cast<std::size_t>(i)];
    // The slides draw their random text only after every picture has been drawn, so changing the
    // picture count also changes the slide text.
    add("ppt/slides/slide" + std::to_string(i) + ".xml", slide(rng, i, static_cast<int>(pics.size())));
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout\" "
        "Target=\"../slideLayouts/slideLayout1.xml\"/>";
    // Images start at rId2 in the order of pics, which is the order slide() numbers its r:embed
    // references.
    int id = 2;
    for (int p : pics) {
      rels += "<Relationship Id=\"rId" + std::to_string(id++) +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
              "Target=\"../media/image" +
              std::to_string(p) + (p % 2 == 0 ? ".png" : ".jpeg") + "\"/>";
    }
    add("ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels", rels + "</Relationships>");
  }
  if (zip_close(za) != 0) {
    std::fprintf(stderr, "write: %s\n", zip_strerror(za));
    return 1;
  }
  // total is the uncompressed picture bytes, shown in decimal MB.
  std::printf("%d slides, %d pictures, %.1f MB of pictures\n", slides, pictures, static_cast<double>(total) / 1e6);
  return 0;
}
