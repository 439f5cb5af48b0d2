/*
 * Builds and reads ZIP archives held in memory with libzip. make_pptx fills an empty buffer source
 * with a bare presentation package and reads the closed archive back as bytes. zip_entries and
 * zip_entry open given bytes read-only to list the entry names or to extract one entry.
 */
#include "fixtures.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace lumora::service::testing {

namespace {

// Escapes only &, < and >, which is enough for the slide text placed inside <a:t> elements here.
std::string xml_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else o.push_back(c);
  }
  return o;
}

std::string read_all(zip_source_t* src) {
  std::string out;
  // Returns empty when the source cannot be opened; the size is found by seeking to the end, and
  // the whole buffer is then read in one call.
  if (zip_source_open(src) != 0) return out;
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  out.resize(static_cast<size_t>(size));
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  return out;
}

}  // namespace

std::string make_pptx(const std::vector<std::vector<std::string>>& slides) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  // The extra reference lets the source outlive zip_close, which would otherwise free it; the
  // archive bytes are read from it afterwards, and it is freed at the end.
  zip_source_keep(src);
  // libzip reads the added buffers only when the archive is closed, so each entry's text is held
  // here until zip_close.
  std::vector<std::unique_ptr<std::string>> keep;
  auto add = [&](const std::string& name, const std::string& data) {
    keep.push_back(std::make_unique<std::string>(data));
    zip_source_t* s = zip_source_buffer(za, keep.back()->data(), keep.back()->size(), 0);
    zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  };
  add("[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)");
  add("ppt/presentation.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>)");
  // Slides are numbered from 1: two vectors give slide1.xml and slide2.xml, with each paragraph
  // becoming one <a:p> run.
  for (size_t i = 0; i < slides.size(); ++i) {
    std::string body;
    for (const auto& p : slides[i]) body += "<a:p><a:r><a:t>" + xml_escape(p) + "</a:t></a:r></a:p>";
    add("ppt/slides/slide" + std::to_string(i + 1) + ".xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)" +
            body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
  }
  zip_close(za);
  std::string out = read_all(src);
  zip_source_free(src);
  return out;
}

std::vector<std::string> zip_entries(const std::string& bytes) {
  std::vector<std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  // A failed open has not taken the source, so it is freed here; after a successful open,
  // zip_discard frees it with the archive.
  if (!za) {
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.push_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_discard(za);
  return out;
}

std::string zip_entry(const std::string& bytes, const std::string& name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip_source_free(src);
    return "";
  }
  std::string out;
  zip_file_t* f = zip_fopen(za, name.c_str(), 0);
  if (f) {
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(za);
  return out;
}

}  // namespace lumora::service::testing
