// The courseware drive and the lesson quizzes made from presentations.
#include <zip.h>

#include <filesystem>
#include <regex>

#include "generator.h"
#include "lesson_reports.h"
#include "papers.h"
#include "pptx.h"

namespace lumora::service {

namespace fs = std::filesystem;

// The single element holds two statements joined by a semicolon, the table and its owner index.
// Deleting a user removes their rows through the cascade. Deleting the linked paper only clears
// quiz_paper_id, so the quiz route then builds a new paper.
std::vector<std::string> schema_ppts() {
  return {
      // stored_name: generated file name under files/ppts; filename: the
      // client's name, kept as data only. slide_texts: JSON array of strings.
      "CREATE TABLE ppts ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " title TEXT NOT NULL,"
      " filename TEXT NOT NULL,"
      " stored_name TEXT NOT NULL,"
      " file_size INTEGER NOT NULL,"
      " slide_count INTEGER NOT NULL DEFAULT 0,"
      " slide_texts TEXT NOT NULL DEFAULT '[]',"
      " quiz_paper_id INTEGER REFERENCES papers(id) ON DELETE SET NULL,"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
      "CREATE INDEX ppts_owner ON ppts(owner_id);",
  };
}

namespace {

// Used in three places: the default for read_count, the size of the paper the quiz route
// generates, and the LIMIT on matching bank questions.
constexpr int kQuizSize = 5;

// The final path component of a client file name, without control characters.
std::string client_name(const std::string& raw) {
  std::string name = raw;
  // Both slash kinds count as separators, so "C:\\d\\a.pptx" and "d/a.pptx" both reduce to
  // "a.pptx".
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  // Drops bytes below 0x20 and DEL. Bytes of 0x80 and above are kept, so multibyte UTF-8 names
  // survive intact.
  for (unsigned char ch : name)
    if (ch >= 0x20 && ch != 0x7f) out.push_back(static_cast<char>(ch));
  out = trim_text(out);
  // An empty or dot-only name is replaced by a fixed name ending in .pptx, so it still passes the
  // upload's extension check.
  if (out.empty() || out == "." || out == "..") out = "课件.pptx";
  return out;
}

// In both paths of read_deck, slide_count equals texts.size(), and texts holds one string per
// slide.
struct Deck {
  int64_t slide_count = 0;
  json texts = json::array();
};

// Slide texts through the host's PPTX reader, without its pictures (only
// texts and the count are kept); when the reader cannot help, the slide parts
// are at least counted so the drive shows a page count.
Deck read_deck(const fs::path& file) {
  Deck d;
  lumora::PptxReadOptions texts_only;
  texts_only.pictures = false;
  // When the reader succeeds, its slide strings are taken as they are and the ZIP fallback below
  // is skipped.
  auto r = lumora::read_pptx(file.string(), texts_only);
  if (r.ok()) {
    for (const auto& s : r->slides) d.texts.push_back(s);
    d.slide_count = static_cast<int64_t>(d.texts.size());
    return d;
  }
  int err = 0;
  // A file that is not a ZIP archive at all is rejected here with 422.
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!za) fail(422, "无法读取该课件：文件不是有效的 PPTX（ZIP）格式");
  // The pattern allows no slash after "ppt/slides/". It matches "ppt/slides/slide3.xml" but not
  // "ppt/slides/_rels/slide3.xml.rels", so relationship parts are not counted as slides.
  static const std::regex slide(R"(^ppt/slides/slide[^/]*\.xml$)");
  zip_int64_t n = zip_get_num_entries(za, 0);
  bool has_presentation = false;
  for (zip_int64_t i = 0; i < n; ++i) {
    // Entries whose name cannot be read come back null and are skipped.
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    if (std::regex_match(name, slide)) ++d.slide_count;
    if (std::string(name) == "ppt/presentation.xml") has_presentation = true;
  }
  // The archive was opened read-only, so it is closed without writing anything.
  zip_discard(za);
  // An archive is rejected only when it has neither presentation.xml nor any slide part. A
  // presentation.xml with zero slides passes and gives an empty deck.
  if (!has_presentation && d.slide_count == 0) fail(422, "无法读取该课件：压缩包中没有演示文稿内容");
  // Blank strings pad texts to the slide count. The auto-quiz route treats an all-blank list as a
  // reason to read the file again.
  for (int64_t i = 0; i < d.slide_count; ++i) d.texts.push_back("");
  return d;
}

// The download URL is built from the generated stored_name and never from the client's filename.
// stored_name must be a string, or get<std::string>() throws.
json ppt_record(const json& row) {
  return json{{"id", row["id"]},
              {"title", row["title"]},
              {"filename", row["filename"]},
              {"slide_count", row["slide_count"]},
              {"file_size", row["file_size"]},
              {"created_at", row["created_at"]},
              {"download_url", "/files/ppts/" + row["stored_name"].get<std::string>()},
              {"quiz_paper_id", row["quiz_paper_id"]}};
}

json owned_ppt(Db& db, int64_t id, int64_t owner) {
  // The owner filter makes another user's id give the same 404 as an id that does not exist.
  auto row = db.one("SELECT * FROM ppts WHERE id = ? AND owner_id = ?", {id, owner});
  if (!row) fail(404, "课件不存在");
  return *row;
}

std::vector<std::string> texts_of(const json& row) {
  std::vector<std::string> out;
  // With exceptions disabled, malformed JSON parses to a discarded value that is not an array, so
  // the result is an empty vector. Non-string elements are skipped.
  json t = json::parse(row["slide_texts"].get<std::string>(), nullptr, false);
  if (t.is_array())
    for (const auto& s : t)
      if (s.is_string()) out.push_back(s);
  return out;
}

json quiz_record(Db& db, int64_t paper_id, int64_t owner) {
  json p = paper_record(db, paper_id);
  std::optional<int64_t> exam;
  // A paper not yet published is published here, so every quiz reply carries an exam id, even
  // though this runs inside a GET route.
  if (!p["online_exam_id"].is_null()) exam = p["online_exam_id"].get<int64_t>();
  if (!exam) exam = publish_paper_as_exam(db, owner, paper_id);
  json qs = json::array();
  for (auto q : paper_questions(db, paper_id)) {
    json item = {{"id", q["id"]},
                 {"type", q["question_type_name"]},
                 {"content", q["content"]},
                 {"options", q["options"]},
                 {"answer", q["answer"]},
                 {"analysis", q["analysis"]}};
    // sub_questions is added only when non-empty, so plain questions have no such key.
    if (!q["sub_questions"].empty()) item["sub_questions"] = q["sub_questions"];
    qs.push_back(item);
  }
  return json{{"paper_id", paper_id},
              {"paper_code", p["paper_code"]},
              {"lesson_topic", p["lesson_topic"]},
              {"source", p["source"]},
              {"online_exam_id", *exam},
              {"ppt_id", p["ppt_id"]},
              {"title", p["title"]},
              {"generator", p["source"] == "local_rule_generator" ? "本地规则出题器（非大模型）" : ""},
              {"questions", qs}};
}

// A new quiz paper of generated questions, published as an online exam.
int64_t generated_quiz_paper(Db& db, int64_t owner, const std::string& topic, const std::vector<std::string>& texts,
                             int count, std::optional<int64_t> ppt_id) {
  // Everything runs in one transaction. A failure in create_paper or in publishing rolls back the
  // questions already inserted.
  return db.transaction([&] {
    std::vector<int64_t> ids;
    for (auto& q : generate_quiz(texts, topic, count))
      ids.push_back(insert_question(db, q, owner, Scope{}, "slides"));
    NewPaper p;
    p.title = (topic.empty() ? std::string("课堂") : topic) + " · 随堂练习";
    p.paper_type = "practice";
    p.duration = 10;
    p.ppt_id = ppt_id;
    p.source = "local_rule_generator";
    p.lesson_topic = topic.empty() ? "随堂练习" : topic;
    p.description = "由本地规则出题器根据课件文字生成（非大模型）";
    int64_t pid = create_paper(db, owner, p, ids);
    // The generated originals were only templates for the paper's copies.
    for (int64_t id : ids) db.exec("DELETE FROM questions WHERE id = ?", {id});
    // Publishing happens inside the transaction, so a paper is never left committed without its
    // exam.
    publish_paper_as_exam(db, owner, pid, json{{"title", p.title}, {"duration", 10}});
    return pid;
  });
}

// Bank questions of the lesson whose name matches the topic, if enough.
std::optional<int64_t> bank_quiz_paper(Db& db, int64_t owner, const std::string& topic, int64_t ppt_id) {
  if (topic.empty()) return std::nullopt;
  // Lessons match when either name contains the other. The closest length wins, then the lowest
  // id. For example, topic "光的传播" prefers a lesson named exactly so (difference 0) over "光"
  // (difference 3).
  auto lesson = db.one(
      "SELECT id, name FROM lessons WHERE instr(?1, name) > 0 OR instr(name, ?1) > 0"
      " ORDER BY abs(length(name) - length(?1)), id LIMIT 1",
      {topic});
  if (!lesson) return std::nullopt;
  // Only shared, top-level bank questions of the three listed types qualify. The query takes at
  // most kQuizSize of them, lowest ids first.
  json rows = db.query(
      "SELECT id FROM questions WHERE owner_id IS NULL AND parent_id IS NULL AND lesson_id = ?"
      " AND question_type IN ('选择题', '判断题', '填空题') AND origin = 'bank' ORDER BY id LIMIT ?",
      {(*lesson)["id"].get<int64_t>(), kQuizSize});
  // With fewer than three matches no paper is made, and the caller falls back to generating
  // questions.
  if (rows.size() < 3) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r["id"].get<int64_t>());
  return db.transaction([&] {
    NewPaper p;
    p.title = (*lesson)["name"].get<std::string>() + " · 随堂练习";
    p.paper_type = "practice";
    p.duration = 10;
    p.ppt_id = ppt_id;
    p.source = "existing_bank";
    p.lesson_topic = (*lesson)["name"].get<std::string>();
    p.description = "从题库中按课题自动匹配";
    int64_t pid = create_paper(db, owner, p, ids);
    publish_paper_as_exam(db, owner, pid, json{{"title", p.title}, {"duration", 10}});
    return pid;
  });
}

int read_count(const json& body) {
  // A missing question_count means kQuizSize. 0 or 21 is rejected with 422, and 1 through 20 pass.
  int64_t n = opt_int(body, "question_count").value_or(kQuizSize);
  if (n < 1 || n > 20) fail(422, "question_count 应在 1 到 20 之间");
  return static_cast<int>(n);
}

}  // namespace

void register_ppts_routes(ServiceContext& ctx) {
  // The trailing slash is optional. The list is the caller's own decks, newest first.
  ctx.get(R"(/api/v1/desktop/ppts/?)", [](Call& c) {
    User me = c.user();
    json out = json::array();
    for (const auto& r : c.ctx.db.query("SELECT * FROM ppts WHERE owner_id = ? ORDER BY id DESC", {me.id}))
      out.push_back(ppt_record(r));
    c.reply(out);
  });

  // The handler's body cap is the deck limit plus multipart slack, so a file right at the limit
  // still arrives and is checked below.
  ctx.post(R"(/api/v1/desktop/ppts/upload)", [](Call& c) {
    User me = c.user();
    const auto& file = c.file_part("file");
    std::string name = client_name(file.filename);
    // The extension is checked on the cleaned name, not on the raw client name.
    if (checked_extension(name, {"pptx"}).empty()) fail(422, "只支持上传 .pptx 格式的课件");
    if (file.content.size() > c.ctx.settings.max_ppt_bytes)
      fail(413, "课件过大，最大支持 " + std::to_string(c.ctx.settings.max_ppt_bytes / (1024 * 1024)) + " MB");
    // The bytes are stored before parsing because read_deck works on a file path.
    std::string stored = c.ctx.store_file("ppts", file.content, "pptx");
    Deck deck;
    try {
      deck = read_deck(c.ctx.files_dir("ppts") / stored);
    } catch (...) {
      // Any parse failure removes the stored file, then rethrows so the client still gets the
      // original error.
      c.ctx.remove_file("ppts", stored);
      throw;
    }
    std::string title = topic_from_title(name);
    if (title.empty()) title = "未命名课件";
    int64_t id = c.ctx.db.insert(
        "INSERT INTO ppts(owner_id, title, filename, stored_name, file_size, slide_count, slide_texts)"
        " VALUES (?,?,?,?,?,?,?)",
        {me.id, title, name, stored, static_cast<int64_t>(file.content.size()), deck.slide_count,
         deck.texts.dump()});
    // The row is read back so the reply includes columns filled by the database, such as
    // created_at.
    json rec = ppt_record(owned_ppt(c.ctx.db, id, me.id));
    rec["message"] = "课件已上传到云盘";
    c.reply(rec);
  }, ctx.settings.max_ppt_bytes + kMultipartSlackBytes);

  ctx.del(R"(/api/v1/desktop/ppts/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "课件");
    json row = owned_ppt(c.ctx.db, id, me.id);
    c.ctx.db.transaction([&] {
      // Papers linked to this deck are unlinked, not deleted. Both statements commit or roll back
      // together.
      c.ctx.db.exec("UPDATE papers SET ppt_id = NULL WHERE ppt_id = ?", {id});
      c.ctx.db.exec("DELETE FROM ppts WHERE id = ?", {id});
    });
    // The file is removed only after the transaction returns, so a failed delete leaves the file
    // in place.
    c.ctx.remove_file("ppts", row["stored_name"]);
    c.reply(json{{"message", "已删除课件"}});
  });

  // The presentation's quiz: its linked paper, else bank questions of the
  // matching lesson, else generated from its slides.
  ctx.get(R"(/api/v1/desktop/ppts/(\d+)/quiz)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "课件");
    Db& db = c.ctx.db;
    json ppt = owned_ppt(db, id, me.id);
    // A linked paper is reused only if it still exists and belongs to this user. Otherwise a new
    // quiz is built below.
    if (!ppt["quiz_paper_id"].is_null()) {
      int64_t pid = ppt["quiz_paper_id"];
      if (db.one("SELECT id FROM papers WHERE id = ? AND owner_id = ?", {pid, me.id})) {
        json q = quiz_record(db, pid, me.id);
        // This overrides the paper's own source for this reply only.
        q["source"] = "linked_paper";
        c.reply(q);
        return;
      }
    }
    std::string topic = topic_from_title(ppt["title"]);
    std::optional<int64_t> pid = bank_quiz_paper(db, me.id, topic, id);
    if (!pid) {
      std::vector<std::string> texts = texts_of(ppt);
      pid = generated_quiz_paper(db, me.id, topic, texts, kQuizSize, id);
    }
    // The new paper is linked so later calls take the reuse branch above.
    db.exec("UPDATE ppts SET quiz_paper_id = ? WHERE id = ?", {*pid, id});
    c.reply(quiz_record(db, *pid, me.id));
  });

  ctx.post(R"(/api/v1/desktop/ppts/(\d+)/auto-quiz)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "课件");
    json body = c.body_or_empty();
    // The count is validated before any database lookup.
    int count = read_count(body);
    Db& db = c.ctx.db;
    json ppt = owned_ppt(db, id, me.id);
    std::vector<std::string> texts = texts_of(ppt);
    // The list counts as empty when every text is blank after trimming, and also when there are no
    // texts at all.
    bool empty = true;
    for (const auto& t : texts)
      if (!trim_text(t).empty()) empty = false;
    if (empty) {
      // Uploaded before the reader could extract text: try again now.
      fs::path file = c.ctx.files_dir("ppts") / ppt["stored_name"].get<std::string>();
      try {
        Deck d = read_deck(file);
        // The fresh texts are appended after the blank entries already in the list. The stored row
        // is replaced with the new reading.
        for (const auto& t : d.texts) texts.push_back(t);
        db.exec("UPDATE ppts SET slide_texts = ?, slide_count = ? WHERE id = ?", {d.texts.dump(), d.slide_count, id});
      } catch (const ApiError&) {
      }
    }
    // This always makes a new paper and relinks the deck. The previously linked paper stays in the
    // database.
    int64_t pid = generated_quiz_paper(db, me.id, topic_from_title(ppt["title"]), texts, count, id);
    db.exec("UPDATE ppts SET quiz_paper_id = ? WHERE id = ?", {pid, id});
    c.reply(quiz_record(db, pid, me.id));
  });

  // From the tool ball: the open presentation's title and slide texts.
  ctx.post(R"(/api/v1/desktop/ppt-auto-quiz)", [](Call& c) {
    User me = c.user();
    json body = c.body();
    std::string title = opt_string(body, "ppt_title", "");
    std::vector<std::string> texts;
    for (const auto& t : opt_array(body, "slide_texts")) {
      // Null entries are skipped, and any other non-string value is rejected with 422.
      if (t.is_null()) continue;
      if (!t.is_string()) fail(422, "字段 slide_texts 应为字符串数组");
      texts.push_back(t);
    }
    // The cap is checked after all entries have been collected.
    if (texts.size() > 2000) fail(422, "幻灯片数量过多");
    int count = read_count(body);
    std::string topic = topic_from_title(title);
    // The paper is tied to no deck, and no ppts row is touched.
    int64_t pid = generated_quiz_paper(c.ctx.db, me.id, topic, texts, count, std::nullopt);
    c.reply(quiz_record(c.ctx.db, pid, me.id));
  });
}

}  // namespace lumora::service
