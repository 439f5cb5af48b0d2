/*
 * Turns a question list into an in-memory Word (.docx) file. Doc gathers WordprocessingML
 * paragraphs as text; question_block and answer_block walk each question and its sub_questions
 * recursively, once for the paper and once for the answer section, adding 420 twips of indent per
 * level. paper_docx wraps the paragraphs in document.xml, adds the content-type, relationship and
 * core-property parts, and zips them into a libzip buffer source whose bytes it returns. Every
 * failure along the way is thrown as a runtime_error carrying the same Chinese message.
 */
#include "docx.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace lumora::service {

namespace {

// Text for XML: escaped, with characters XML cannot hold dropped.
std::string xml_text(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters below 0x20 other than tab are dropped, since XML 1.0 cannot carry
        // them in text.
        if (c < 0x20 && c != '\t') break;  // includes \n: callers split lines first
        out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Markdown emphasis marks are dropped; the words stay.
std::string plain(std::string s) {
  for (const char* mark : {"**", "__", "`"}) {
    // Each mark is removed everywhere before the next is tried, so "***a***" becomes "*a*" after
    // the "**" pass; single * and _ stay.
    for (size_t p; (p = s.find(mark)) != std::string::npos;) s.erase(p, std::string(mark).size());
  }
  return s;
}

struct Doc {
  std::string body;
  // half_points sets w:sz, where 36 gives an 18-point run; zero leaves the size to Word. Every run
  // is set in SimSun.
  void para(const std::string& text, bool bold = false, int half_points = 0, const char* align = nullptr,
            int indent_twips = 0) {
    body += "<w:p><w:pPr>";
    if (align) body += std::string("<w:jc w:val=\"") + align + "\"/>";
    if (indent_twips) body += "<w:ind w:left=\"" + std::to_string(indent_twips) + "\"/>";
    body += "</w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"SimSun\" w:hAnsi=\"SimSun\" w:eastAsia=\"SimSun\"/>";
    if (bold) body += "<w:b/>";
    if (half_points) body += "<w:sz w:val=\"" + std::to_string(half_points) + "\"/>";
    body += "</w:rPr><w:t xml:space=\"preserve\">" + xml_text(text) + "</w:t></w:r></w:p>";
  }
  // Multi-line text: one paragraph per line, the first carrying the prefix.
  void lines(const std::string& prefix, const std::string& text, int indent = 0, bool bold = false) {
    std::string t = plain(text);
    size_t start = 0;
    bool first = true;
    // The <= bound lets text after the last newline, or an empty text, still yield one line.
    while (start <= t.size()) {
      size_t nl = t.find('\n', start);
      std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first line is always written, so an empty text still gives one paragraph holding just
      // the prefix; later empty lines are skipped. For "a\n\nb": prefix+"a", then "b". The prefix
      // does not pass through plain.
      if (first || !line.empty()) para((first ? prefix : std::string()) + line, bold, 0, nullptr, indent);
      first = false;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
};

std::string options_text(const json& options, std::vector<std::string>& out) {
  if (options.is_object()) {
    for (auto it = options.begin(); it != options.end(); ++it)
      out.push_back(it.key() + ". " + (it->is_string() ? it->get<std::string>() : it->dump()));
  } else if (options.is_array()) {
    for (const auto& o : options) out.push_back(o.is_string() ? o.get<std::string>() : o.dump());
  }
  return {};
}

void question_block(Doc& d, const json& q, const std::string& label, int indent) {
  std::string type = q.value("question_type_name", std::string());
  // The question type, when present, follows the label in full-width brackets, e.g. "1. ［单选题］"
  // before the content.
  d.lines(label + (type.empty() ? "" : "［" + type + "］"), q.value("content", std::string()), indent);
  std::vector<std::string> opts;
  options_text(q.contains("options") ? q["options"] : json(nullptr), opts);
  for (const auto& o : opts) d.para(o, false, 0, nullptr, indent + 420);
  int i = 0;
  // Sub-questions are numbered （1）, （2）… within their parent, one level deeper in indent.
  for (const auto& s : q.value("sub_questions", json::array()))
    question_block(d, s, "（" + std::to_string(++i) + "）", indent + 420);
}

void answer_block(Doc& d, const json& q, const std::string& label, int indent) {
  std::string answer = q.value("answer", std::string());
  std::string analysis = q.value("analysis", std::string());
  bool has_subs = !q.value("sub_questions", json::array()).empty();
  // A parent with sub-questions gets its own answer line only when it has a real answer, not empty
  // and not "见各小题"; otherwise just its label, with the answers under the sub-questions.
  if (!has_subs || (!answer.empty() && answer != "见各小题"))
    d.lines(label + "答案：" + (answer.empty() ? "略" : answer) + (analysis.empty() ? "" : "　解析：" + analysis), "",
            indent);
  else
    d.para(label, false, 0, nullptr, indent);
  int i = 0;
  for (const auto& s : q.value("sub_questions", json::array()))
    answer_block(d, s, "（" + std::to_string(++i) + "）", indent + 420);
}

const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

const char* kRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

}  // namespace

std::string paper_docx(const std::string& title, const std::string& info, const json& questions) {
  Doc d;
  d.para(title, true, 36, "center");
  if (!info.empty()) d.para(info, false, 21, "center");
  d.para("");
  int n = 0;
  // Questions are numbered from 1 here, and numbering restarts from 1 for the answer section so
  // both lists match.
  for (const auto& q : questions) question_block(d, q, std::to_string(++n) + ". ", 0);
  if (questions.empty()) d.para("（本试卷暂无题目）");
  d.para("");
  d.para("参考答案与解析", true, 28);
  n = 0;
  for (const auto& q : questions) answer_block(d, q, std::to_string(++n) + ". ", 0);

  std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      d.body +
      R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)"
      R"(</w:body></w:document>)";
  std::string core =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
      "<dc:title>" + xml_text(title) + "</dc:title><dc:creator>Tavessa</dc:creator></cp:coreProperties>";

  // Build the archive in memory.
  zip_error_t err;
  zip_error_init(&err);
  // An empty growable buffer source receives the archive that zip_close writes.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("无法生成 Word 文件");
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    throw std::runtime_error("无法生成 Word 文件");
  }
  // The archive takes over src once opened; this extra reference keeps the buffer alive after
  // zip_close so its bytes can be read back.
  zip_source_keep(src);
  std::vector<std::unique_ptr<std::string>> keep;
  auto add = [&](const char* name, std::string data) {
    // zip_source_buffer does not copy (freep 0), so each part's bytes live in keep until zip_close
    // has written them.
    keep.push_back(std::make_unique<std::string>(std::move(data)));
    zip_source_t* s = zip_source_buffer(za, keep.back()->data(), keep.back()->size(), 0);
    if (!s || zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8) < 0) {
      // On failure the source, which the archive did not take, is freed here; the catch below then
      // releases the archive and src.
      zip_source_free(s);
      throw std::runtime_error("无法生成 Word 文件");
    }
  };
  try {
    add("[Content_Types].xml", kContentTypes);
    add("_rels/.rels", kRels);
    add("docProps/core.xml", core);
    add("word/document.xml", document);
  } catch (...) {
    // zip_discard drops the archive's hold on src and zip_source_free drops the one from
    // zip_source_keep.
    zip_discard(za);
    zip_source_free(src);
    throw;
  }
  if (zip_close(za) < 0) {
    zip_discard(za);
    zip_source_free(src);
    throw std::runtime_error("无法生成 Word 文件");
  }
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    // The size of the finished archive is found by seeking the reopened source to its end.
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(static_cast<size_t>(size));
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(src);
  }
  zip_source_free(src);
  // An empty result also covers a source that could not be reopened for reading.
  if (out.empty()) throw std::runtime_error("无法生成 Word 文件");
  return out;
}

}  // namespace lumora::service
