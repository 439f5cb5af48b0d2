// Papers: publishing from the question cart, the teacher's paper list, edits
// of papers and of their questions, Word exports and paper QR codes.
#include <functional>

#include "docx.h"
#include "generator.h"
#include "lesson_reports.h"
#include "papers.h"

namespace lumora::service {

// Three steps. paper_code is unique across papers. paper_questions lets a question appear once per
// paper, with position giving its order. Removing a paper or a question is declared to cascade to
// these links.
std::vector<std::string> schema_papers() {
  return {
      "CREATE TABLE papers ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " title TEXT NOT NULL,"
      " paper_code TEXT NOT NULL UNIQUE,"
      " paper_type TEXT NOT NULL DEFAULT 'exam',"
      " description TEXT NOT NULL DEFAULT '',"
      " duration INTEGER NOT NULL DEFAULT 30,"
      " textbook_id INTEGER, unit_id INTEGER, lesson_id INTEGER,"
      " ppt_id INTEGER,"
      " source TEXT NOT NULL DEFAULT 'manual',"
      " lesson_topic TEXT NOT NULL DEFAULT '',"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
      "CREATE INDEX papers_owner ON papers(owner_id);",
      // The paper's top-level questions (private copies) in order.
      "CREATE TABLE paper_questions ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " paper_id INTEGER NOT NULL REFERENCES papers(id) ON DELETE CASCADE,"
      " question_id INTEGER NOT NULL REFERENCES questions(id) ON DELETE CASCADE,"
      " position INTEGER NOT NULL,"
      " UNIQUE(paper_id, question_id));",
      // Online exams published from papers; the online-exam module adds its
      // own tables (submissions, rosters) next to this one.
      "CREATE TABLE online_exams ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " paper_id INTEGER NOT NULL REFERENCES papers(id) ON DELETE CASCADE,"
      " title TEXT NOT NULL,"
      " exam_type TEXT NOT NULL DEFAULT 'exam',"
      " access_mode TEXT NOT NULL DEFAULT 'direct',"
      " timing_mode TEXT NOT NULL DEFAULT 'flexible',"
      " duration INTEGER NOT NULL DEFAULT 30,"
      " start_time TEXT, end_time TEXT,"
      " question_order TEXT NOT NULL DEFAULT 'sequential',"
      " allow_retake INTEGER NOT NULL DEFAULT 0,"
      " show_answer INTEGER NOT NULL DEFAULT 1,"
      " status INTEGER NOT NULL DEFAULT 1,"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
      "CREATE INDEX online_exams_owner ON online_exams(owner_id);"
      "CREATE INDEX online_exams_paper ON online_exams(paper_id);",
  };
}

namespace {

// Reads a non-empty array of at most 500 positive ids. Duplicates are kept, so [3, 3] yields two
// entries.
std::vector<int64_t> id_list(const json& body, const char* key) {
  const json& arr = req_array(body, key);
  if (arr.empty()) fail(422, "请至少选择一道题目");
  if (arr.size() > 500) fail(422, "题目数量过多（最多 500 道）");
  std::vector<int64_t> ids;
  for (const auto& v : arr) {
    int64_t id = int_element(v, key);
    if (id <= 0) fail(422, std::string("字段 ") + key + " 中的题目编号不正确");
    ids.push_back(id);
  }
  return ids;
}

// Is question `qid` part of paper `pid` (top-level or below)?
bool in_paper(Db& db, int64_t pid, int64_t qid) {
  // Walks from the paper's top-level questions down the parent_id links. With question 10 on the
  // paper and 11 and 12 as its sub-questions, the tree is {10, 11, 12}, so qid 12 counts as part
  // of the paper.
  return db.scalar(
             "WITH RECURSIVE tree(id) AS (SELECT question_id FROM paper_questions WHERE paper_id = ?1"
             " UNION ALL SELECT q.id FROM questions q JOIN tree t ON q.parent_id = t.id)"
             " SELECT COUNT(*) FROM tree WHERE id = ?2",
             {pid, qid}) > 0;
}

// Applies {content, options, answer, analysis} to a question.
void update_question(Db& db, int64_t qid, const json& body) {
  // A key present in the body replaces that field, and an absent key keeps the stored value, so
  // {"answer": "B"} changes only the answer.
  auto cur = db.one("SELECT content, options, answer, analysis FROM questions WHERE id = ?", {qid});
  if (!cur) fail(404, "题目不存在");
  std::string content = body.contains("content") ? opt_string(body, "content", "") : (*cur)["content"].get<std::string>();
  std::string answer = body.contains("answer") ? opt_string(body, "answer", "") : (*cur)["answer"].get<std::string>();
  std::string analysis =
      body.contains("analysis") ? opt_string(body, "analysis", "") : (*cur)["analysis"].get<std::string>();
  Param options = (*cur)["options"].is_null() ? Param(nullptr) : Param((*cur)["options"].get<std::string>());
  // New options must be an object whose values are all strings; the object is stored as its JSON
  // text.
  if (body.contains("options") && !body["options"].is_null()) {
    const json& o = body["options"];
    if (!o.is_object()) fail(422, "字段 options 应为对象（选项字母到选项文字）或 null");
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!it->is_string()) fail(422, "选项 " + it.key() + " 的内容应为字符串");
    options = Param(o.dump());
  }
  // null leaves the options as they are: a question shown without option
  // boxes sends null and must not lose its choices.
  db.exec("UPDATE questions SET content = ?, options = ?, answer = ?, analysis = ? WHERE id = ?",
          {content, options, answer, analysis, qid});
}

// Removes the private copies no paper uses any more.
void drop_orphan_copies(Db& db, int64_t owner) {
  // Removes only the owner's top-level questions with origin copy that no paper_questions row
  // names. This must run after the paper or link rows are gone. Sub-questions go with their parent
  // through the cascading parent_id.
  db.exec(
      "DELETE FROM questions WHERE owner_id = ? AND parent_id IS NULL AND origin = 'copy'"
      " AND id NOT IN (SELECT question_id FROM paper_questions)",
      {owner});
}

std::string student_link(Call& c, int64_t paper_id) {
  // MAX over no rows still returns one row with a NULL id, hence the null check. When a published
  // exam exists, the link opens the newest one; otherwise it opens the paper-code page.
  auto exam = c.ctx.db.one("SELECT MAX(id) AS id FROM online_exams WHERE paper_id = ? AND status = 1", {paper_id});
  if (exam && !(*exam)["id"].is_null())
    return c.base_url() + "/static/online-exam-take.html?id=" + std::to_string((*exam)["id"].get<int64_t>());
  auto code = c.ctx.db.one("SELECT paper_code FROM papers WHERE id = ?", {paper_id});
  // Callers must have confirmed the paper exists; both routes below do so before calling.
  return c.base_url() + "/static/online-exam.html?code=" + url_encode((*code)["paper_code"].get<std::string>());
}

void reply_docx(Call& c, const std::string& title, const std::string& info, const json& questions) {
  // Characters not allowed in file names are replaced byte-wise with '_', so 期中/期末 becomes 期中_期末.
  // UTF-8 multibyte bytes are never ASCII, so Chinese titles survive intact. The document itself
  // still gets the unchanged title.
  std::string name = title.empty() ? "试卷" : title;
  for (char& ch : name)
    if (std::string("\\/:*?\"<>|").find(ch) != std::string::npos) ch = '_';
  c.reply_bytes(paper_docx(title, info, questions),
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document", name + ".docx");
}

}  // namespace

void register_papers_routes(ServiceContext& ctx) {
  ctx.post(R"(/api/v1/exam/create-paper-from-questions)", [](Call& c) {
    User me = c.user();
    json body = c.body();
    NewPaper p;
    // A blank title gets a default. The 200 limit counts UTF-8 characters, not bytes.
    p.title = trim_text(opt_string(body, "title", ""));
    if (p.title.empty()) p.title = "科学课智能组卷";
    if (utf8_length(p.title) > 200) fail(422, "试卷名称过长（最多 200 字）");
    p.paper_type = opt_string(body, "paper_type", "practice");
    if (p.paper_type != "practice" && p.paper_type != "exam") fail(422, "paper_type 只能是 practice 或 exam");
    p.scope = Scope{opt_int(body, "textbook_id"), opt_int(body, "unit_id"), opt_int(body, "lesson_id")};
    p.description = opt_string(body, "description", "");
    p.source = "question_cart";
    std::vector<int64_t> ids = id_list(body, "question_ids");
    // create_paper receives the validated fields and the id list. The reply is the stored paper
    // record plus paper_id and a message quoting the paper code.
    int64_t pid = create_paper(c.ctx.db, me.id, p, ids);
    json rec = paper_record(c.ctx.db, pid);
    rec["paper_id"] = pid;
    rec["message"] = "试卷已创建，试卷码：" + rec["paper_code"].get<std::string>();
    c.reply(rec);
  });

  ctx.get(R"(/api/v1/exam/my-papers/?)", [](Call& c) {
    User me = c.user();
    json out = json::array();
    for (const auto& r : c.ctx.db.query("SELECT id FROM papers WHERE owner_id = ? ORDER BY id DESC", {me.id}))
      out.push_back(paper_record(c.ctx.db, r["id"].get<int64_t>()));
    c.reply(out);
  });

  ctx.put(R"(/api/v1/exam/papers/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "试卷");
    json body = c.body();
    json cur = owned_paper(c.ctx.db, id, me.id);
    // Each field falls back to its current value when absent. A title that is sent is re-trimmed
    // and must not end up empty, and duration must lie between 1 and 300 minutes.
    std::string title = body.contains("title") ? trim_text(opt_string(body, "title", "")) : cur["title"].get<std::string>();
    if (title.empty()) fail(422, "试卷标题不能为空");
    if (utf8_length(title) > 200) fail(422, "试卷名称过长（最多 200 字）");
    std::string type = opt_string(body, "paper_type", cur["paper_type"].get<std::string>());
    if (type != "practice" && type != "exam") fail(422, "paper_type 只能是 practice 或 exam");
    int64_t duration = opt_int(body, "duration").value_or(cur["duration"].get<int64_t>());
    if (duration < 1 || duration > 300) fail(422, "考试时长应在 1 到 300 分钟之间");
    std::string description = opt_string(body, "description", cur["description"].get<std::string>());
    c.ctx.db.exec("UPDATE papers SET title = ?, paper_type = ?, duration = ?, description = ? WHERE id = ?",
                  {title, type, duration, trim_text(description), id});
    json rec = paper_record(c.ctx.db, id);
    rec["message"] = "试卷信息已更新";
    c.reply(rec);
  });

  ctx.del(R"(/api/v1/exam/papers/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "试卷");
    Db& db = c.ctx.db;
    json cur = owned_paper(db, id, me.id);
    // All steps run in one transaction. The exam count is taken before the exams are deleted so
    // the message can report it, and lesson quizzes pointing at the paper are unlinked. Orphan
    // copies are dropped only after the paper and its links are gone.
    int64_t exams = db.transaction([&] {
      int64_t n = db.scalar("SELECT COUNT(*) FROM online_exams WHERE paper_id = ?", {id});
      db.exec("DELETE FROM online_exams WHERE paper_id = ?", {id});
      db.exec("UPDATE ppts SET quiz_paper_id = NULL WHERE quiz_paper_id = ?", {id});
      db.exec("DELETE FROM papers WHERE id = ?", {id});
      drop_orphan_copies(db, me.id);
      return n;
    });
    std::string msg = "已删除试卷「" + cur["title"].get<std::string>() + "」";
    if (exams > 0) msg += "及其 " + std::to_string(exams) + " 个在线考试";
    c.reply(json{{"message", msg}});
  });

  ctx.get(R"(/api/v1/exam/papers/(\d+)/detail)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "试卷");
    // Called only for its ownership check; the row it returns is not needed.
    owned_paper(c.ctx.db, id, me.id);
    json rec = paper_record(c.ctx.db, id);
    rec["questions"] = paper_questions(c.ctx.db, id);
    c.reply(rec);
  });

  ctx.put(R"(/api/v1/exam/papers/(\d+)/questions/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t pid = c.id(1, "试卷");
    int64_t qid = c.id(2, "题目");
    json body = c.body();
    owned_paper(c.ctx.db, pid, me.id);
    // Membership includes sub-questions, so a sub-question can be edited through the paper it sits
    // in.
    if (!in_paper(c.ctx.db, pid, qid)) fail(404, "该题目不在此试卷中");
    update_question(c.ctx.db, qid, body);
    c.reply(json{{"message", "题目已更新"}, {"question", question_record(c.ctx.db, qid)}});
  });

  ctx.del(R"(/api/v1/exam/papers/(\d+)/questions/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t pid = c.id(1, "试卷");
    int64_t qid = c.id(2, "题目");
    Db& db = c.ctx.db;
    owned_paper(db, pid, me.id);
    if (!in_paper(db, pid, qid)) fail(404, "该题目不在此试卷中");
    db.transaction([&] {
      // If no link row was deleted, qid is not top-level on this paper, meaning it is a
      // sub-question. It is then deleted only when the caller owns it.
      if (db.exec("DELETE FROM paper_questions WHERE paper_id = ? AND question_id = ?", {pid, qid}) == 0) {
        // A sub-question: remove it from its parent.
        db.exec("DELETE FROM questions WHERE id = ? AND owner_id = ?", {qid, me.id});
      }
      drop_orphan_copies(db, me.id);
    });
    // question_count is read back after the removal.
    c.reply(json{{"message", "已移出题目"}, {"question_count", paper_record(db, pid)["question_count"]}});
  });

  // Quiz questions of the teacher's lesson quizzes (and any own copy).
  ctx.put(R"(/api/v1/desktop/questions/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t qid = c.id(1, "题目");
    json body = c.body();
    // Only ownership is checked here; the question need not be on any paper.
    if (!c.ctx.db.one("SELECT id FROM questions WHERE id = ? AND owner_id = ?", {qid, me.id}))
      fail(404, "题目不存在");
    update_question(c.ctx.db, qid, body);
    c.reply(json{{"message", "题目修改已保存"}, {"question", question_record(c.ctx.db, qid)}});
  });

  // The answer key. The teacher's own host downloads it without a token;
  // anybody else needs the owner's bearer token.
  ctx.get(R"(/api/v1/papers/(\d+)/export/word)", [](Call& c) {
    int64_t id = c.id(1, "试卷");
    // There are three cases. No Authorization header from the local host skips the user and owner
    // checks. No header from anywhere else answers 401. With a header, the user must be the owner,
    // and another owner's paper answers 404 like a missing one.
    bool tokenless = c.req.get_header_value("Authorization").empty();
    if (tokenless && !c.from_local_peer()) fail(401, "未登录，请先扫码登录");
    std::optional<User> me;
    if (!tokenless) me = c.user();
    auto paper = c.ctx.db.one("SELECT owner_id FROM papers WHERE id = ?", {id});
    if (!paper) fail(404, "试卷不存在");
    if (me && (*paper)["owner_id"].get<int64_t>() != me->id) fail(404, "试卷不存在");
    json rec = paper_record(c.ctx.db, id);
    std::string info = "试卷码：" + rec["paper_code"].get<std::string>() + "　　题目数：" +
                       std::to_string(rec["question_count"].get<int64_t>()) + "　　时长：" +
                       std::to_string(rec["duration"].get<int64_t>()) + " 分钟";
    reply_docx(c, rec["title"], info, paper_questions(c.ctx.db, id));
  });

  ctx.post(R"(/api/v1/question/export-temp-word)", [](Call& c) {
    json body = c.body();
    std::vector<int64_t> ids = id_list(body, "question_ids");
    auto user = c.optional_user();
    json qs = json::array();
    // Each id must be visible to the caller. The first one that is not aborts the whole export
    // with a 404 naming it, and repeated ids are exported repeatedly.
    for (int64_t id : ids) {
      if (!question_visible(c.ctx.db, id, user ? std::optional<int64_t>(user->id) : std::nullopt))
        fail(404, "题目 " + std::to_string(id) + " 不存在");
      qs.push_back(question_record(c.ctx.db, id));
    }
    std::string title = trim_text(opt_string(body, "title", ""));
    // The info line gives the question count, so 12 ids produce 共 12 题.
    reply_docx(c, title.empty() ? "科学课智能组卷" : title, "共 " + std::to_string(qs.size()) + " 题", qs);
  });

  // QR code of the paper's student link. No token: the image address is
  // shown directly by the pages.
  ctx.get(R"(/api/v1/wechat/qrcode/(\d+))", [](Call& c) {
    int64_t id = c.id(1, "试卷");
    auto paper = c.ctx.db.one("SELECT paper_code FROM papers WHERE id = ?", {id});
    if (!paper) fail(404, "试卷不存在");
    // qrcode_url points at the PNG route below, which encodes the same student link.
    c.reply(json{{"paper_id", id},
                 {"paper_code", (*paper)["paper_code"]},
                 {"qrcode_url", c.base_url() + "/static/qr/" + std::to_string(id) + ".png"},
                 {"student_url", student_link(c, id)}});
  });

  ctx.get(R"(/static/qr/(\d+)\.png)", [](Call& c) {
    int64_t id = c.id(1, "试卷");
    if (!c.ctx.db.one("SELECT id FROM papers WHERE id = ?", {id})) fail(404, "试卷不存在");
    // no-cache is set because the encoded link changes when an exam for the paper is published,
    // hidden or removed.
    c.res.set_header("Cache-Control", "no-cache");
    c.reply_bytes(qr_png(student_link(c, id)), "image/png");
  });
}

}  // namespace lumora::service
