/*
 * Stores and reads questions, papers and the online exams papers are published as, all through Db.
 * Questions form trees through parent_id and position. insert_question and copy_question walk a
 * tree depth-first inside db.transaction, and record_from_row rebuilds the same tree for reading.
 * create_paper checks every requested id before inserting anything, then inserts the paper with a
 * fresh code and links owned deep copies rather than the originals, so the paper holds its own
 * question rows. publish_paper_as_exam reads the owned paper row, validates each setting, and
 * writes a single exam row.
 */
#include "papers.h"

#include <openssl/rand.h>

namespace lumora::service {

namespace {

// options is stored as JSON text. A non-string value, or text that fails to parse (parse with
// exceptions off returns a discarded value), yields null instead of throwing.
json options_value(const json& row) {
  if (!row["options"].is_string()) return nullptr;
  json o = json::parse(row["options"].get<std::string>(), nullptr, false);
  return o.is_discarded() ? json(nullptr) : o;
}

// Recursive, one query per node. Children are found by parent_id and ordered by position then id,
// so sub_questions come back in the order they were inserted, each with its own sub_questions.
json record_from_row(Db& db, const json& row) {
  std::string type = row["question_type"].get<std::string>();
  json subs = json::array();
  for (const auto& s :
       db.query("SELECT * FROM questions WHERE parent_id = ? ORDER BY position, id", {row["id"].get<int64_t>()}))
    subs.push_back(record_from_row(db, s));
  json r = json::object();
  r["id"] = row["id"];
  r["title"] = row["title"];
  r["content"] = row["content"];
  r["options"] = options_value(row);
  r["answer"] = row["answer"];
  r["analysis"] = row["analysis"];
  r["question_type"] = json{{"name", type}};
  r["question_type_name"] = type;
  r["type"] = type;
  r["score"] = row["score"];
  r["textbook_id"] = row["textbook_id"];
  r["unit_id"] = row["unit_id"];
  r["lesson_id"] = row["lesson_id"];
  r["parent_id"] = row["parent_id"];
  r["origin"] = row["origin"];
  r["sub_questions"] = subs;
  return r;
}

}  // namespace

int64_t insert_question(Db& db, const NewQuestion& q, std::optional<int64_t> owner, const Scope& scope,
                        const std::string& origin) {
  return db.transaction([&] {
    // std::function lets the lambda call itself. The top-level question gets no parent and
    // position 0. Its subs get the new id as parent and positions 1, 2, … in subs order. For
    // example, a scenario with two subs is stored as the parent at 0 and the subs at 1 and 2.
    // Every node shares the same owner, scope and origin.
    std::function<int64_t(const NewQuestion&, std::optional<int64_t>, int64_t)> put =
        [&](const NewQuestion& n, std::optional<int64_t> parent, int64_t pos) -> int64_t {
      int64_t id = db.insert(
          "INSERT INTO questions(owner_id, parent_id, position, textbook_id, unit_id, lesson_id, question_type,"
          " title, content, options, answer, analysis, score, origin) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          {owner, parent, pos, scope.textbook_id, scope.unit_id, scope.lesson_id, n.type, n.title, n.content,
           n.options.is_null() ? Param(nullptr) : Param(n.options.dump()), n.answer, n.analysis, n.score, origin});
      int64_t i = 0;
      for (const auto& s : n.subs) put(s, id, ++i);
      return id;
    };
    return put(q, std::nullopt, 0);
  });
}

// No visibility check is made here; question_visible is the separate check.
json question_record(Db& db, int64_t question_id) {
  auto row = db.one("SELECT * FROM questions WHERE id = ?", {question_id});
  if (!row) fail(404, "题目不存在");
  return record_from_row(db, *row);
}

// A NULL owner_id means public, so it is readable by anyone, anonymous included. An owned question
// is readable only when user_id matches. An unknown id is never visible.
bool question_visible(Db& db, int64_t question_id, std::optional<int64_t> user_id) {
  auto row = db.one("SELECT owner_id FROM questions WHERE id = ?", {question_id});
  if (!row) return false;
  if ((*row)["owner_id"].is_null()) return true;
  return user_id && (*row)["owner_id"].get<int64_t>() == *user_id;
}

int64_t copy_question(Db& db, int64_t question_id, int64_t owner) {
  return db.transaction([&] {
    std::function<int64_t(int64_t, std::optional<int64_t>)> copy = [&](int64_t id,
                                                                      std::optional<int64_t> parent) -> int64_t {
      // INSERT … SELECT takes the column values straight from the source row. Only owner and
      // parent are replaced; position is kept, origin becomes 'copy', and source_question_id
      // records the id the copy came from.
      int64_t nid = db.insert(
          "INSERT INTO questions(owner_id, parent_id, position, textbook_id, unit_id, lesson_id, question_type,"
          " title, content, options, answer, analysis, score, origin, source_question_id)"
          " SELECT ?, ?, position, textbook_id, unit_id, lesson_id, question_type, title, content, options, answer,"
          " analysis, score, 'copy', id FROM questions WHERE id = ?",
          {owner, parent, id});
      // Each child is copied under the new parent id nid, so the copy has the same shape and order
      // as the source tree.
      for (const auto& s : db.query("SELECT id FROM questions WHERE parent_id = ? ORDER BY position, id", {id}))
        copy(s["id"].get<int64_t>(), nid);
      return nid;
    };
    return copy(question_id, std::nullopt);
  });
}

std::string new_paper_code(Db& db) {
  // Each of the 6 random bytes picks a symbol with c % 32. Because 256 is a multiple of 32, every
  // symbol is equally likely, giving 32^6 (about 1.07 billion) possible codes.
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 symbols, no 0/O/1/I
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char buf[6];
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("随机数生成失败");
    std::string code;
    for (unsigned char c : buf) code.push_back(alphabet[c % 32]);
    // On a collision a fresh code is drawn. After 100 straight collisions the request fails with
    // 503.
    if (db.scalar("SELECT COUNT(*) FROM papers WHERE paper_code = ?", {code}) == 0) return code;
  }
  fail(503, "试卷码生成失败，请重试");
}

int64_t create_paper(Db& db, int64_t owner, const NewPaper& p, const std::vector<int64_t>& question_ids) {
  return db.transaction([&] {
    // All ids are validated before the paper row exists. An invisible or unknown id gives 404; a
    // sub-question (non-null parent_id) gives 422. An empty list gives a paper with no questions,
    // and a repeated id gives two separate copies.
    for (int64_t qid : question_ids) {
      if (!question_visible(db, qid, owner)) fail(404, "题目 " + std::to_string(qid) + " 不存在");
      auto parent = db.one("SELECT parent_id FROM questions WHERE id = ?", {qid});
      if (parent && !(*parent)["parent_id"].is_null()) fail(422, "小题不能单独组卷（题目 " + std::to_string(qid) + "）");
    }
    int64_t pid = db.insert(
        "INSERT INTO papers(owner_id, title, paper_code, paper_type, description, duration, textbook_id, unit_id,"
        " lesson_id, ppt_id, source, lesson_topic) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
        {owner, p.title, new_paper_code(db), p.paper_type, p.description, p.duration, p.scope.textbook_id,
         p.scope.unit_id, p.scope.lesson_id, p.ppt_id, p.source, p.lesson_topic});
    int64_t pos = 0;
    // Positions run 1, 2, … in the order of question_ids. paper_questions links the owned copy,
    // not the original.
    for (int64_t qid : question_ids) {
      int64_t copy = copy_question(db, qid, owner);
      db.exec("INSERT INTO paper_questions(paper_id, question_id, position) VALUES (?,?,?)", {pid, copy, ++pos});
    }
    return pid;
  });
}

json paper_questions(Db& db, int64_t paper_id) {
  json out = json::array();
  // Ordered by pq.position, then pq.id; each top-level record carries its subtree.
  for (const auto& r : db.query(
           "SELECT q.* FROM paper_questions pq JOIN questions q ON q.id = pq.question_id"
           " WHERE pq.paper_id = ? ORDER BY pq.position, pq.id",
           {paper_id}))
    out.push_back(record_from_row(db, r));
  return out;
}

json paper_record(Db& db, int64_t paper_id) {
  // total_score counts a question with sub-questions as the sum of its subs' scores, ignoring its
  // own score. For example, a scenario scored 5 with subs of 3 and 4, plus a single choice of 5,
  // totals 7 + 5 = 12. COALESCE makes an empty paper 0. online_exam_id is the newest exam id, or
  // null if the paper was never published. No owner filter is applied.
  auto row = db.one(
      "SELECT p.id, p.title, p.paper_code, p.paper_type, p.description,"
      " (SELECT COUNT(*) FROM paper_questions pq WHERE pq.paper_id = p.id) AS question_count,"
      " (SELECT COALESCE(SUM(CASE WHEN EXISTS (SELECT 1 FROM questions s WHERE s.parent_id = q.id)"
      "   THEN (SELECT SUM(s.score) FROM questions s WHERE s.parent_id = q.id) ELSE q.score END), 0)"
      "   FROM paper_questions pq JOIN questions q ON q.id = pq.question_id WHERE pq.paper_id = p.id) AS total_score,"
      " p.duration, p.created_at, p.source, p.lesson_topic, p.ppt_id, p.textbook_id, p.unit_id, p.lesson_id,"
      " (SELECT MAX(e.id) FROM online_exams e WHERE e.paper_id = p.id) AS online_exam_id"
      " FROM papers p WHERE p.id = ?",
      {paper_id});
  if (!row) fail(404, "试卷不存在");
  return *row;
}

json owned_paper(Db& db, int64_t paper_id, int64_t owner) {
  // Matching on both id and owner means another user's paper gets the same 404 as a missing one.
  auto row = db.one("SELECT * FROM papers WHERE id = ? AND owner_id = ?", {paper_id, owner});
  if (!row) fail(404, "试卷不存在");
  return *row;
}

int64_t publish_paper_as_exam(Db& db, int64_t owner, int64_t paper_id, const json& s) {
  json paper = owned_paper(db, paper_id, owner);
  // Reads a setting, falls back when it is absent, and accepts only the listed values; anything
  // else is a 422 naming the field.
  auto pick = [&](const char* key, const std::string& fallback, std::initializer_list<const char*> allowed) {
    std::string v = opt_string(s, key, fallback);
    for (const char* a : allowed)
      if (v == a) return v;
    fail(422, std::string("字段 ") + key + " 的取值不正确");
  };
  std::string title = opt_string(s, "title", paper["title"].get<std::string>());
  if (title.empty()) title = paper["title"].get<std::string>();
  // The default follows paper_type: a "practice" paper defaults to practice, any other paper type
  // to exam.
  std::string exam_type = pick("exam_type", paper["paper_type"] == "practice" ? "practice" : "exam",
                               {"exam", "practice"});
  std::string access = pick("access_mode", "direct", {"direct", "fill_info", "login_verify"});
  std::string timing = pick("timing_mode", "flexible", {"fixed", "flexible"});
  std::string order = pick("question_order", "sequential", {"sequential", "random"});
  // Duration comes from the settings, else from the paper, and must be 1 to 600 minutes; for
  // example, 0 or 601 gives 422.
  int64_t duration = opt_int(s, "duration").value_or(paper["duration"].get<int64_t>());
  if (duration < 1 || duration > 600) fail(422, "考试时长应在 1 到 600 分钟之间");
  std::string start = opt_string(s, "start_time", "");
  std::string end = opt_string(s, "end_time", "");
  // Empty start_time or end_time is stored as NULL. allow_retake defaults to false and show_answer
  // to true, and status is always written as 1.
  return db.insert(
      "INSERT INTO online_exams(owner_id, paper_id, title, exam_type, access_mode, timing_mode, duration,"
      " start_time, end_time, question_order, allow_retake, show_answer, status) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,1)",
      {owner, paper_id, title, exam_type, access, timing, duration, start.empty() ? Param(nullptr) : Param(start),
       end.empty() ? Param(nullptr) : Param(end), order, opt_bool(s, "allow_retake", false),
       opt_bool(s, "show_answer", true)});
}

}  // namespace lumora::service
