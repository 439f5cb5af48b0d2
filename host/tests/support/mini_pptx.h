/*
 * Writes a minimal valid .pptx to path with one slide per string, each holding a single text box.
 * The loop builds the content types, the presentation's relationships and the slide-id list
 * together, so slide n, rIdn and its Override entry always match. Slides are added first and the
 * four fixed parts after them, then zip_close writes everything. Slide texts are inserted without
 * escaping.
 */
#pragma once
// A small but well-formed .pptx written with libzip: one text box per slide.
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::testing {

inline void write_mini_pptx(const std::filesystem::path& path, const std::vector<std::string>& slide_texts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  // The reservation keeps push_back from relocating the strings for up to 64 parts; four are fixed
  // parts and the rest are slides.
  std::vector<std::string> keep;  // libzip reads the buffers when the archive is closed
  keep.reserve(64);
  auto add = [&](const std::string& name, std::string text) {
    keep.push_back(std::move(text));
    // Points libzip at keep's copy without copying or freeing it.
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    // ZIP_FL_OVERWRITE replaces an entry with the same name instead of failing.
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip_file_add failed");
  };
  const std::string ns_p = "http://schemas.openxmlformats.org/presentationml/2006/main";
  const std::string ns_a = "http://schemas.openxmlformats.org/drawingml/2006/main";
  const std::string ns_r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string rel_slide = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";

  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/ppt/presentation.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>";
  std::string pres_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string sld_ids;
  for (size_t i = 0; i < slide_texts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/ppt/slides/slide" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
    pres_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_slide + "\" Target=\"slides/slide" + n + ".xml\"/>";
    // Slide ids start at 256, the lowest value a slide id may take, so the third slide gets id 258
    // and r:id rId3.
    sld_ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    add("ppt/slides/slide" + n + ".xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<p:sld xmlns:a=\"" +
            ns_a + "\" xmlns:r=\"" + ns_r + "\" xmlns:p=\"" + ns_p +
            "\"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
            "<p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
            "<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" +
            slide_texts[i] + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
  }
  types += "</Types>";
  pres_rels += "</Relationships>";
  // The content types are added only after the loop has appended one Override per slide and closed
  // the element.
  add("[Content_Types].xml", types);
  add("_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"ppt/presentation.xml\"/></Relationships>");
  add("ppt/presentation.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<p:presentation xmlns:a=\"" +
          ns_a + "\" xmlns:r=\"" + ns_r + "\" xmlns:p=\"" + ns_p + "\"><p:sldIdLst>" + sld_ids +
          "</p:sldIdLst><p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>");
  add("ppt/_rels/presentation.xml.rels", pres_rels);
  // On failure the archive is discarded, so no partly written file is left open.
  if (zip_close(z) < 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

}  // namespace lumora::testing
