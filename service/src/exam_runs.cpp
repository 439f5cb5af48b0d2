/*
 * Runs online exams published from papers: keeping the teacher's settings, letting students in and
 * grading their hand-ins. Rows of online_exams and exam_submissions are read into Exam and
 * Submission, and teacher changes pass checked_exam_settings and check_window before being
 * written. A student goes through exam_info, then enter_exam, which checks the access mode and
 * opening times and creates or resumes an in_progress attempt whose question order and deadline
 * are fixed at entry. submit_exam then grades the served questions against the current paper and
 * marks the attempt submitted or expired. Both student write paths run their checks and writes
 * inside one db.transaction.
 */
#include "exam_runs.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "api_error.h"
#include "context.h"
#include "exam_grading.h"
#include "json_body.h"
#include "lesson_reports.h"
#include "local_time.h"
#include "papers.h"

namespace lumora::service {

namespace {

std::optional<std::string> opt_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}
// NULL or mistyped columns read as "" or 0 instead of throwing.
std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }
int64_t integer(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }
double number(const json& v) { return v.is_number() ? v.get<double>() : 0; }

// allow_retake and show_answer are stored as integers, non-zero meaning true; NULL start and end
// times stay nullopt.
Exam exam_from_row(const json& r) {
  Exam e;
  e.id = integer(r["id"]);
  e.owner_id = integer(r["owner_id"]);
  e.paper_id = integer(r["paper_id"]);
  e.title = text(r["title"]);
  e.exam_type = text(r["exam_type"]);
  e.access_mode = text(r["access_mode"]);
  e.timing_mode = text(r["timing_mode"]);
  e.duration = integer(r["duration"]);
  e.start_time = opt_text(r["start_time"]);
  e.end_time = opt_text(r["end_time"]);
  e.question_order = text(r["question_order"]);
  e.allow_retake = integer(r["allow_retake"]) != 0;
  e.show_answer = integer(r["show_answer"]) != 0;
  e.status = integer(r["status"]);
  e.created_at = text(r["created_at"]);
  return e;
}

// question_ids is JSON text parsed without exceptions: unparsable or non-array text leaves the
// list empty, and non-integer entries are skipped. NULL roster_id and deadline stay nullopt.
Submission submission_from_row(const json& r) {
  Submission s;
  s.id = integer(r["id"]);
  s.exam_id = integer(r["exam_id"]);
  s.student_key = text(r["student_key"]);
  s.student_name = text(r["student_name"]);
  s.school_name = text(r["school_name"]);
  s.class_name = text(r["class_name"]);
  s.exam_number = text(r["exam_number"]);
  if (r["roster_id"].is_number_integer()) s.roster_id = r["roster_id"].get<int64_t>();
  s.source = text(r["source"]);
  s.status = text(r["status"]);
  json ids = json::parse(text(r["question_ids"]), nullptr, false);
  if (ids.is_array())
    for (const auto& q : ids)
      if (q.is_number_integer()) s.question_ids.push_back(q.get<int64_t>());
  s.started_at = integer(r["started_at"]);
  if (r["deadline"].is_number_integer()) s.deadline = r["deadline"].get<int64_t>();
  s.submitted_at = text(r["submitted_at"]);
  s.submitted_unix = integer(r["submitted_unix"]);
  s.total_score = number(r["total_score"]);
  s.max_score = number(r["max_score"]);
  s.correct_count = integer(r["correct_count"]);
  s.total_questions = integer(r["total_questions"]);
  s.time_spent = integer(r["time_spent"]);
  return s;
}

json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Answerable questions of the exam's paper, in paper order.
json exam_questions(Db& db, const Exam& exam) { return flatten_paper_questions(paper_questions(db, exam.paper_id)); }

// Questions without a numeric score add nothing to the total.
double total_of(const json& questions) {
  double total = 0;
  for (const auto& q : questions)
    if (q.contains("score") && q["score"].is_number()) total += q["score"].get<double>();
  return total;
}

// Returns the value only when it equals one of the allowed strings, else a 422 naming the field;
// callers reach this only when the key is present and not null.
std::string pick(const json& body, const char* key, std::initializer_list<const char*> allowed, const char* what) {
  std::string v = opt_string(body, key, "");
  for (const char* a : allowed)
    if (v == a) return v;
  fail(422, std::string(what) + "的取值不正确");
}

// 422 when present but not a date-time; null/"" clear the time.
std::optional<std::string> checked_time(const json& body, const char* key) {
  // Blank text clears the time; other text must normalise to a local date-time, and the error
  // wording follows which key is checked.
  const std::string raw = trim_text(opt_string(body, key, ""));
  if (raw.empty()) return std::nullopt;
  auto t = normalise_local_time(raw);
  if (!t) fail(422, std::string(key == std::string("start_time") ? "开始" : "截止") + "时间格式不正确或不是有效的日期");
  return t;
}

bool present(const json& body, const char* key) { return body.contains(key) && !body[key].is_null(); }

// Checked only when both ends are strings that convert to unix time; equal times are rejected too,
// so 09:00 to 09:00 gives 422.
void check_window(const json& start, const json& end) {
  if (!start.is_string() || !end.is_string()) return;
  auto a = local_time_to_unix(start.get<std::string>()), b = local_time_to_unix(end.get<std::string>());
  if (a && b && *b <= *a) fail(422, "截止时间必须晚于开始时间");
}

// Trimmed first, then cut to max_bytes by utf8_prefix; an absent field gives "".
std::string field_text(const json& body, const char* key, size_t max_bytes) {
  return utf8_prefix(trim_text(opt_string(body, key, "")), max_bytes);
}

// An id pages can hold exactly (JSON numbers are doubles) that nobody can guess.
int64_t random_submission_id(Db& db) {
  for (;;) {
    uint64_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) throw std::runtime_error("随机数生成失败");
    auto id = static_cast<int64_t>(r & ((uint64_t{1} << 53) - 1));
    if (id < (int64_t{1} << 32)) continue;  // keep clear of the small sequential ids of older rows
    if (db.scalar("SELECT COUNT(*) FROM exam_submissions WHERE id = ?", {id}) == 0) return id;
  }
}

// null means unanswered; numbers and booleans are dumped (true gives "true"); arrays must hold
// only strings and are comma-joined, so ["A","C"] gives "A,C", which option_letters reads. Any
// other shape is a 422.
std::string answer_text(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return v.dump();
  if (v.is_array()) {
    std::string out;
    for (const auto& x : v) {
      if (!x.is_string()) fail(422, "答案格式不正确");
      if (!out.empty()) out += ",";
      out += x.get<std::string>();
    }
    return out;
  }
  fail(422, "答案格式不正确");
}

// Questions follow the order stored at entry, so a resumed student sees the same shuffle.
// Questions gone from the paper are skipped and left out of the total, and remaining_seconds never
// goes below 0; it and deadline are null for an untimed attempt.
json entered_reply(const json& paper, const Exam& exam, const Submission& sub, bool resumed, int64_t now) {
  std::map<int64_t, const json*> by_id;
  for (const auto& q : paper) by_id.emplace(q["id"].get<int64_t>(), &q);
  json questions = json::array();
  double total = 0;
  for (int64_t qid : sub.question_ids) {
    auto it = by_id.find(qid);
    if (it == by_id.end()) continue;  // removed from the paper since
    questions.push_back(student_question(*it->second));
    total += it->second->value("score", 0.0);
  }
  json remaining = nullptr, deadline = nullptr;
  if (sub.deadline) {
    remaining = std::max<int64_t>(0, *sub.deadline - now);
    deadline = local_time_text(*sub.deadline);
  }
  return json{{"submission_id", sub.id},
              {"exam_id", exam.id},
              {"exam_title", exam.title},
              {"exam_type", exam.exam_type},
              {"duration", exam.duration},
              {"remaining_seconds", remaining},
              {"deadline", deadline},
              {"show_answer", exam.show_answer},
              {"allow_retake", exam.allow_retake},
              {"student_name", sub.student_name},
              {"question_count", questions.size()},
              {"total_score", score_value(total)},
              {"resumed", resumed},
              {"questions", questions},
              {"student_key", sub.student_key}};
}

}  // namespace

// All statements come back as one string. UNIQUE(exam_id, exam_number) lets enter_exam find a
// roster entry by number, and inserts into exam_submissions supply their own random ids.
std::vector<std::string> exam_runs_schema() {
  return {
      "CREATE TABLE exam_roster ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " exam_id INTEGER NOT NULL REFERENCES online_exams(id) ON DELETE CASCADE,"
      " exam_number TEXT NOT NULL,"
      " student_name TEXT NOT NULL,"
      " school_name TEXT NOT NULL DEFAULT '',"
      " class_name TEXT NOT NULL DEFAULT '',"
      " passcode TEXT NOT NULL DEFAULT '',"
      " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),"
      " UNIQUE(exam_id, exam_number));"
      // One row per attempt; it becomes a hand-in when submitted.
      "CREATE TABLE exam_submissions ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " exam_id INTEGER NOT NULL REFERENCES online_exams(id) ON DELETE CASCADE,"
      " student_key TEXT NOT NULL,"
      " student_name TEXT NOT NULL DEFAULT '',"
      " school_name TEXT NOT NULL DEFAULT '',"
      " class_name TEXT NOT NULL DEFAULT '',"
      " exam_number TEXT NOT NULL DEFAULT '',"
      " roster_id INTEGER,"
      " source TEXT NOT NULL DEFAULT 'web',"          // web | miniprogram
      " status TEXT NOT NULL DEFAULT 'in_progress',"  // in_progress | submitted | expired
      " question_ids TEXT NOT NULL,"                  // JSON array in the order served
      " started_at INTEGER NOT NULL,"                 // unix seconds
      " deadline INTEGER,"                            // unix seconds; NULL: untimed
      " submitted_at TEXT, submitted_unix INTEGER,"
      " answers TEXT, details TEXT,"
      " total_score REAL, max_score REAL, correct_count INTEGER, total_questions INTEGER, time_spent INTEGER);"
      "CREATE INDEX exam_submissions_exam ON exam_submissions(exam_id, status);"
      "CREATE INDEX exam_submissions_student ON exam_submissions(exam_id, student_key);",
  };
}

std::optional<Exam> find_exam(Db& db, int64_t exam_id) {
  auto row = db.one("SELECT * FROM online_exams WHERE id = ?", {exam_id});
  if (!row) return std::nullopt;
  return exam_from_row(*row);
}

// Another teacher's exam gives the same 404 as one that does not exist.
Exam owned_exam(Db& db, int64_t exam_id, int64_t owner) {
  auto e = find_exam(db, exam_id);
  if (!e || e->owner_id != owner) fail(404, "在线考试不存在");
  return *e;
}

std::vector<Exam> exams_of(Db& db, int64_t owner) {
  std::vector<Exam> out;
  for (const auto& row : db.query("SELECT * FROM online_exams WHERE owner_id = ? ORDER BY id DESC", {owner}))
    out.push_back(exam_from_row(row));
  return out;
}

// The lookup is scoped to the exam, so a submission id from another exam is not found.
std::optional<Submission> find_submission(Db& db, int64_t exam_id, int64_t submission_id) {
  auto row = db.one("SELECT * FROM exam_submissions WHERE id = ? AND exam_id = ?", {submission_id, exam_id});
  if (!row) return std::nullopt;
  return submission_from_row(*row);
}

// ---- the teacher's settings ----------------------------------------------------------

json checked_exam_settings(const json& body, bool creating) {
  // Only fields present in the body appear in the result, so update_exam writes just those. The
  // title is required when creating and must be non-blank whenever sent, and it is trimmed and cut
  // to 200 bytes; enumerations sent as null count as absent.
  json s = json::object();
  if (creating || body.contains("title")) {
    std::string title = utf8_prefix(trim_text(opt_string(body, "title", "")), 200);
    if (title.empty()) fail(422, "请填写考试/练习名称");
    s["title"] = title;
  }
  if (present(body, "exam_type")) s["exam_type"] = pick(body, "exam_type", {"exam", "practice"}, "考试类型");
  if (present(body, "access_mode"))
    s["access_mode"] = pick(body, "access_mode", {"direct", "fill_info", "login_verify"}, "学生进入方式");
  if (present(body, "timing_mode")) s["timing_mode"] = pick(body, "timing_mode", {"fixed", "flexible"}, "计时模式");
  if (present(body, "question_order"))
    s["question_order"] = pick(body, "question_order", {"sequential", "random"}, "题目顺序");
  // The duration is in minutes, from 1 to 600.
  if (auto d = opt_int(body, "duration")) {
    if (*d < 1 || *d > 600) fail(422, "考试时长应在 1 到 600 分钟之间");
    s["duration"] = *d;
  }
  // A start or end key sent as null or "" stays in the result as null, which clears the stored
  // time.
  if (body.contains("start_time")) s["start_time"] = optional_json(checked_time(body, "start_time"));
  if (body.contains("end_time")) s["end_time"] = optional_json(checked_time(body, "end_time"));
  if (present(body, "allow_retake")) s["allow_retake"] = opt_bool(body, "allow_retake", false);
  if (present(body, "show_answer")) s["show_answer"] = opt_bool(body, "show_answer", true);
  return s;
}

int64_t create_exam(Db& db, int64_t owner, int64_t paper_id, const json& body) {
  json s = checked_exam_settings(body, true);
  // The window is checked before paper ownership, so bad times give 422 even for a paper that is
  // not the teacher's.
  check_window(s.value("start_time", json(nullptr)), s.value("end_time", json(nullptr)));
  owned_paper(db, paper_id, owner);  // 404 for another teacher's paper
  return publish_paper_as_exam(db, owner, paper_id, s);
}

void update_exam(Db& db, const Exam& exam, const json& body) {
  json s = checked_exam_settings(body, false);
  // New values are checked against stored ones, so moving only the end before the stored start is
  // rejected.
  check_window(s.contains("start_time") ? s["start_time"] : optional_json(exam.start_time),
               s.contains("end_time") ? s["end_time"] : optional_json(exam.end_time));
  static const std::set<std::string> columns = {"title",        "exam_type",  "access_mode", "timing_mode",
                                                "duration",     "start_time", "end_time",    "question_order",
                                                "allow_retake", "show_answer"};
  db.transaction([&] {
    for (auto& [key, value] : s.items()) {
      if (!columns.count(key)) continue;
      // Column names come from the fixed set above, never from the client.
      db.exec("UPDATE online_exams SET " + key + " = ? WHERE id = ?", {Param::from_json(value), exam.id});
    }
  });
}

// Flips 1 to 0 and any other value to 1, then reads the stored result back.
int64_t toggle_exam_status(Db& db, const Exam& exam) {
  db.exec("UPDATE online_exams SET status = CASE WHEN status = 1 THEN 0 ELSE 1 END WHERE id = ?", {exam.id});
  return db.scalar("SELECT status FROM online_exams WHERE id = ?", {exam.id});
}

void delete_exam(Db& db, const Exam& exam) {
  // Submissions, roster and exam go in one transaction, so either all three are removed or none.
  db.transaction([&] {
    db.exec("DELETE FROM exam_submissions WHERE exam_id = ?", {exam.id});
    db.exec("DELETE FROM exam_roster WHERE exam_id = ?", {exam.id});
    db.exec("DELETE FROM online_exams WHERE id = ?", {exam.id});
  });
}

json exam_record(Db& db, const Exam& exam) {
  // Only submitted attempts are counted, split into web and every other source; COALESCE gives 0
  // when there are none.
  auto counts = db.one(
      "SELECT COUNT(*) AS total, COALESCE(SUM(source = 'web'), 0) AS web, COALESCE(SUM(source <> 'web'), 0) AS mp"
      " FROM exam_submissions WHERE exam_id = ? AND status = 'submitted'",
      {exam.id});
  // Question count and total score come from the current flattened paper, not from any submission.
  json questions = exam_questions(db, exam);
  auto paper = db.one("SELECT paper_code, title FROM papers WHERE id = ?", {exam.paper_id});
  return json{
      {"id", exam.id},
      {"title", exam.title},
      {"paper_id", exam.paper_id},
      {"paper_code", paper ? (*paper)["paper_code"] : json("")},
      {"paper_title", paper ? (*paper)["title"] : json("")},
      {"status", exam.status},
      {"exam_type", exam.exam_type},
      {"access_mode", exam.access_mode},
      {"timing_mode", exam.timing_mode},
      {"duration", exam.duration},
      {"start_time", exam.start_time.value_or("")},
      {"end_time", exam.end_time.value_or("")},
      {"question_order", exam.question_order},
      {"allow_retake", exam.allow_retake},
      {"show_answer", exam.show_answer},
      {"question_count", questions.size()},
      {"total_score", score_value(total_of(questions))},
      {"submission_count", (*counts)["total"]},
      {"web_submission_count", (*counts)["web"]},
      {"mp_submission_count", (*counts)["mp"]},
      {"roster_count", db.scalar("SELECT COUNT(*) FROM exam_roster WHERE exam_id = ?", {exam.id})},
      {"created_at", exam.created_at},
  };
}

// ---- students ---------------------------------------------------------------------------

std::string closed_reason(const Exam& exam, int64_t now) {
  // An empty string means open. The checks run in order: hidden (status not 1), before the start,
  // at or after the end. Times that fail to convert are ignored, and shown times are cut to their
  // first 16 characters.
  if (exam.status != 1) return "该考试已被老师隐藏，暂不开放";
  if (exam.start_time)
    if (auto s = local_time_to_unix(*exam.start_time); s && now < *s)
      return "考试尚未开始，开放时间：" + exam.start_time->substr(0, 16);
  if (exam.end_time)
    if (auto e = local_time_to_unix(*exam.end_time); e && now >= *e)
      return "考试已截止（截止时间：" + exam.end_time->substr(0, 16) + "）";
  return "";
}

// In fixed mode with start 09:00 and 90 minutes, everyone's deadline is 10:30 whenever they enter;
// fixed without a start uses the end; flexible uses now plus duration. The end time always caps
// the result, so flexible entry at 09:50 with 30 minutes and end 10:00 gives 10:00. Duration 0 and
// no end gives nullopt, untimed.
std::optional<int64_t> deadline_for(const Exam& exam, int64_t now) {
  auto start = exam.start_time ? local_time_to_unix(*exam.start_time) : std::nullopt;
  auto end = exam.end_time ? local_time_to_unix(*exam.end_time) : std::nullopt;
  std::optional<int64_t> d;
  if (exam.duration > 0) {
    // Fixed: one period for everybody from the opening time; flexible: from
    // each student's own start.
    if (exam.timing_mode == "fixed" && start) d = *start + exam.duration * 60;
    else if (exam.timing_mode == "fixed" && end) d = *end;
    else d = now + exam.duration * 60;
  }
  if (end && (!d || *end < *d)) d = *end;
  return d;
}

EntryForm entry_form(const json& body) {
  // Every field is trimmed and capped at the byte length given; absent fields become "".
  EntryForm f;
  f.student_name = field_text(body, "student_name", 64);
  f.school_name = field_text(body, "school_name", 100);
  f.class_name = field_text(body, "class_name", 64);
  f.exam_number = field_text(body, "exam_number", 64);
  f.passcode = field_text(body, "passcode", 64);
  f.student_key = field_text(body, "student_key", 128);
  return f;
}

// Read-only: "open" and "closed_reason" describe the exam at `now`, and nothing is written.
json exam_info(Db& db, const Exam& exam, int64_t now) {
  json questions = exam_questions(db, exam);
  std::string reason = closed_reason(exam, now);
  return json{{"id", exam.id},
              {"title", exam.title},
              {"exam_type", exam.exam_type},
              {"access_mode", exam.access_mode},
              {"timing_mode", exam.timing_mode},
              {"duration", exam.duration},
              {"start_time", exam.start_time.value_or("")},
              {"end_time", exam.end_time.value_or("")},
              {"question_count", questions.size()},
              {"total_score", score_value(total_of(questions))},
              {"allow_retake", exam.allow_retake},
              {"show_answer", exam.show_answer},
              {"open", reason.empty()},
              {"closed_reason", reason}};
}

json enter_exam(Db& db, int64_t exam_id, const EntryForm& form_in, int64_t now) {
  auto found = find_exam(db, exam_id);
  if (!found) fail(404, "考试不存在或已被删除");
  const Exam& exam = *found;
  // A closed exam refuses entry with 403 before any form check.
  if (std::string why = closed_reason(exam, now); !why.empty()) fail(403, why);

  EntryForm form = form_in;
  std::optional<int64_t> roster_id;
  // Name and number must match a roster row exactly; the passcode is checked only when the roster
  // row has one.
  if (exam.access_mode == "login_verify") {
    if (form.exam_number.empty() || form.student_name.empty()) fail(422, "请输入学号和姓名");
    auto r = db.one("SELECT * FROM exam_roster WHERE exam_id = ? AND exam_number = ?", {exam.id, form.exam_number});
    if (!r || (*r)["student_name"].get<std::string>() != form.student_name)
      fail(403, "学号或姓名不在本考试的名单中，请核对后重试");
    std::string expected = (*r)["passcode"];
    if (!expected.empty() && expected != form.passcode) fail(403, "口令不正确");
    roster_id = (*r)["id"].get<int64_t>();
    form.student_key = "roster:" + std::to_string(*roster_id);  // the roster entry is the student, whatever the device
    // School and class from the roster fill only what the student left blank.
    if (form.school_name.empty()) form.school_name = (*r)["school_name"];
    if (form.class_name.empty()) form.class_name = (*r)["class_name"];
  } else if (exam.access_mode == "fill_info") {
    if (form.student_name.empty()) fail(422, "请填写姓名后再进入考试");
  }
  if (form.student_name.empty()) form.student_name = "匿名学生";
  // Outside login_verify, a key the client sends again is what lets the same student resume;
  // without one a fresh anonymous key is made.
  if (form.student_key.empty()) form.student_key = "anon_" + random_hex(12);
  // Read before the write transaction: a class entering at once waits on
  // that lock, and the paper does not change with an entry.
  const json paper = exam_questions(db, exam);

  // The resume, expiry and retake checks and the insert all run in this one transaction.
  auto [sub, resumed] = db.transaction([&]() -> std::pair<Submission, bool> {
    auto open = db.one(
        "SELECT * FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND status = 'in_progress'"
        " ORDER BY started_at DESC LIMIT 1",
        {exam.id, form.student_key});
    if (open) {
      Submission s = submission_from_row(*open);
      if (!s.deadline || now < *s.deadline) return {s, true};  // same student again (reload, second device): continue
      // An open attempt past its deadline is marked expired before deciding whether a new one may
      // start.
      db.exec("UPDATE exam_submissions SET status = 'expired' WHERE id = ?", {s.id});
    }
    // Without retakes, a submitted or expired attempt blocks entry; `open` here can only be the
    // attempt just expired above.
    if (!exam.allow_retake) {
      if (db.scalar("SELECT COUNT(*) FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND status = "
                    "'submitted'",
                    {exam.id, form.student_key}) > 0)
        fail(403, "你已经提交过本考试，不能重复作答");
      // An attempt whose time ran out without a hand-in used up the one try.
      if (open || db.scalar("SELECT COUNT(*) FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND "
                            "status = 'expired'",
                            {exam.id, form.student_key}) > 0)
        fail(403, "作答时间已到，本次考试已结束");
    }
    auto deadline = deadline_for(exam, now);
    // Refuses when the deadline has already passed, as in fixed mode after start plus duration.
    if (deadline && *deadline <= now) fail(403, "考试时间已结束");
    Submission s;
    s.exam_id = exam.id;
    s.student_key = form.student_key;
    s.student_name = form.student_name;
    s.school_name = form.school_name;
    s.class_name = form.class_name;
    s.exam_number = form.exam_number;
    s.roster_id = roster_id;
    s.source = "web";  // whatever the client claims: only the mini program's own entries are not
    // Ids follow the flattened paper order; random mode shuffles them per attempt, and the stored
    // order is what a resume reuses.
    for (const auto& q : paper) s.question_ids.push_back(q["id"].get<int64_t>());
    if (exam.question_order == "random") {
      std::mt19937_64 rng(std::random_device{}());
      std::shuffle(s.question_ids.begin(), s.question_ids.end(), rng);
    }
    s.started_at = now;
    s.deadline = deadline;
    // The id is drawn inside the transaction, so its uniqueness check and the insert see the same
    // rows.
    s.id = random_submission_id(db);
    db.exec(
        "INSERT INTO exam_submissions(id, exam_id, student_key, student_name, school_name, class_name, exam_number,"
        " roster_id, source, status, question_ids, started_at, deadline)"
        " VALUES (?,?,?,?,?,?,?,?,?,'in_progress',?,?,?)",
        {s.id, s.exam_id, s.student_key, s.student_name, s.school_name, s.class_name, s.exam_number, s.roster_id,
         s.source, json(s.question_ids).dump(), s.started_at, s.deadline});
    return {s, false};
  });
  // The reply is built from the paper read before the transaction.
  return entered_reply(paper, exam, sub, resumed, now);
}

json submit_exam(Db& db, int64_t exam_id, int64_t submission_id, const json& answers, int64_t now) {
  auto found = find_exam(db, exam_id);
  if (!found) fail(404, "考试不存在或已被删除");
  const Exam& exam = *found;
  std::map<std::string, std::string> given;
  // Keys are trimmed; a non-object body leaves everything unanswered, and a malformed answer gives
  // 422 before any write.
  if (answers.is_object())
    for (auto& [k, v] : answers.items()) given[trim_text(k)] = answer_text(v);
  // Read outside the write lock: the paper does not change with the hand-in.
  json questions = exam_questions(db, exam);

  struct Outcome {
    bool expired = false;
    json details = json::array();
    double total = 0, max = 0;
    int64_t correct = 0, count = 0, spent = 0;
  };
  Outcome out = db.transaction([&]() -> Outcome {
    auto sub = find_submission(db, exam.id, submission_id);
    if (!sub) fail(404, "答卷不存在，请重新进入考试");
    if (sub->status == "submitted") fail(409, "该答卷已经提交过了，请勿重复交卷");
    if (sub->status == "expired") fail(403, "作答时间已到，答卷未被接受");
    Outcome o;
    // Hand-ins up to kSubmitGraceSeconds past the deadline are accepted; later ones mark the
    // attempt expired and return normally instead of failing here.
    if (sub->deadline && now > *sub->deadline + kSubmitGraceSeconds) {
      db.exec("UPDATE exam_submissions SET status = 'expired' WHERE id = ?", {sub->id});
      o.expired = true;
      return o;
    }
    // Only questions served at entry are graded: questions added to the paper since are ignored
    // and removed ones drop out.
    std::set<int64_t> served(sub->question_ids.begin(), sub->question_ids.end());
    // Details in paper order, whatever order the student saw.
    json kept = json::object();
    for (const auto& q : questions) {
      int64_t qid = q["id"].get<int64_t>();
      if (!served.count(qid)) continue;
      std::string key = std::to_string(qid);
      auto it = given.find(key);
      std::string raw = it == given.end() ? "" : it->second;
      // Only non-blank answers are stored, raw as sent.
      if (!trim_text(raw).empty()) kept[key] = raw;
      Graded g = grade_answer(q, raw);
      ++o.count;
      json shown = student_question(q);
      json d = {{"question_id", qid},
                {"question_type", shown["question_type"]},
                {"content", shown["content"]},
                {"score", score_value(g.earned)},
                {"full_score", score_value(g.points)},
                {"student_answer", g.student_answer},
                {"correct_answer", g.correct_answer},
                {"explanation", q.contains("analysis") && q["analysis"].is_string() ? q["analysis"] : json("")}};
      // Open questions add neither to max nor to total and carry no is_correct key, so a 10-point
      // choice question plus a 20-point open one gives max_score 10.
      if (g.is_correct) {
        d["is_correct"] = *g.is_correct;
        o.max += g.points;
        o.total += g.earned;
        if (*g.is_correct) ++o.correct;
      }
      o.details.push_back(std::move(d));
    }
    // Time spent is capped at the deadline and never negative: started 1000, deadline 2800, handed
    // in at 2830 within grace gives 1800.
    o.spent = std::max<int64_t>(0, std::min(now, sub->deadline.value_or(now)) - sub->started_at);
    db.exec(
        "UPDATE exam_submissions SET status = 'submitted', submitted_at = ?, submitted_unix = ?, answers = ?,"
        " details = ?, total_score = ?, max_score = ?, correct_count = ?, total_questions = ?, time_spent = ?"
        " WHERE id = ?",
        {local_time_text(now), now, kept.dump(), o.details.dump(), o.total, o.max, o.correct, o.count, o.spent,
         sub->id});
    return o;
  });
  // The 403 is raised only after the transaction returns, so the expired status written inside it
  // is kept.
  if (out.expired) fail(403, "已超过作答时间，答卷未被接受");
  return json{{"submission_id", submission_id},
              {"exam_title", exam.title},
              {"total_score", score_value(out.total)},
              {"max_score", score_value(out.max)},
              {"correct_count", out.correct},
              {"total_questions", out.count},
              {"time_spent", out.spent},
              {"show_answer", exam.show_answer},
              {"allow_retake", exam.allow_retake},
              // Without permission to show answers, none leave the service.
              {"details", exam.show_answer ? out.details : json::array()},
              {"message", "交卷成功"}};
}

}  // namespace lumora::service
