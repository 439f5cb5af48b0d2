// deck_memory_gen OUT.pptx [SLIDES] [PICTURE_BYTES] [USES_PER_SLIDE] [distinct]
// Writes a tiny deck (about 10 KB for the defaults) whose single zero-filled
// picture every slide references several times: the worst case for the size
// of a deck answer compared with the size of the file. With "distinct" every
// use is a picture of its own (each still compresses to a few KB).
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool add(zip_t* z, const std::string& name, std::string bytes, std::vector<std::string*>& keep) {
  auto* held = new std::string(std::move(bytes));
  keep.push_back(held);
  zip_source_t* src = zip_source_buffer(z, held->data(), held->size(), 0);
  return src && zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
}

// Pictures all point at one buffer: a big deck of them costs no memory here.
bool add_picture(zip_t* z, const std::string& name, const std::string& zeros) {
  zip_source_t* src = zip_source_buffer(z, zeros.data(), zeros.size(), 0);
  return src && zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.pptx [SLIDES] [PICTURE_BYTES] [USES_PER_SLIDE] [distinct]\n", argv[0]);
    return 2;
  }
  const int slides = argc > 2 ? std::atoi(argv[2]) : 20;
  const size_t picture_bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 3000000;
  const int uses = argc > 4 ? std::atoi(argv[4]) : 4;
  const bool distinct = argc > 5 && std::string(argv[5]) == "distinct";
  int err = 0;
  zip_t* z = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string*> keep;
  const std::string zeros(picture_bytes, '\0');
  bool ok = add_picture(z, "ppt/media/image1.png", zeros);
  for (int s = 1; s <= slides && ok; ++s) {
    const std::string n = std::to_string(s);
    auto picture = [&](int u) {
      return distinct ? "image" + n + "_" + std::to_string(u) + ".png" : std::string("image1.png");
    };
    for (int u = 1; u <= uses && distinct && ok; ++u) ok = add_picture(z, "ppt/media/" + picture(u), zeros);
    ok = add(z, "ppt/slides/slide" + n + ".xml",
             "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
             "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:sp>"
             "<p:txBody><a:p><a:r><a:t>第" +
                 n + "页 slide " + n +
                 "</a:t></a:r></a:p></p:txBody>"
                 "</p:sp></p:spTree></p:cSld></p:sld>",
             keep);
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int u = 1; u <= uses; ++u)
      rels += "<Relationship Id=\"rId" + std::to_string(u) +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
              "Target=\"../media/" +
              picture(u) + "\"/>";
    rels += "</Relationships>";
    ok = ok && add(z, "ppt/slides/_rels/slide" + n + ".xml.rels", rels, keep);
  }
  ok = zip_close(z) == 0 && ok;
  for (auto* s : keep) delete s;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
