// Online exams published from papers: the teacher's list, settings, status,
// removal; students entering (as the access mode requires), answering within
// the time limit and handing in; scores, statistics, the CSV export and the
// roster used by roster-checked exams. The exam rows themselves live in the
// papers module's `online_exams` table (quizzes publish into it too).
#include <algorithm>
#include <ctime>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "context.h"
#include "exam_grading.h"
#include "lesson_reports.h"
#include "papers.h"

namespace lumora::service {

namespace {

constexpr int kSubmitGraceSeconds = 120;  // a late hand-in (slow network) still counts
constexpr size_t kMaxRosterLines = 5000;

// ---- time -------------------------------------------------------------------------

// "2025-03-01T08:30", "2025-03-01 08:30:00" -> "2025-03-01 08:30:00"; 422 when not a date-time.
std::optional<std::string> checked_time(const json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  if (!body[key].is_string()) fail(422, std::string("字段 ") + key + " 应为日期时间文本");
  std::string s = trim_text(body[key].get<std::string>());
  if (s.empty()) return std::nullopt;
  static const std::regex re(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$)");
  std::smatch m;
  if (!std::regex_match(s, m, re)) fail(422, std::string(key == std::string("start_time") ? "开始" : "截止") + "时间格式不正确");
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
  tm.tm_isdst = -1;
  std::tm check = tm;
  if (std::mktime(&check) == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59)
    fail(422, std::string(key == std::string("start_time") ? "开始" : "截止") + "时间不是有效的日期");
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

// Local date-time text as stored -> unix seconds.
std::optional<int64_t> unix_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  std::tm tm{};
  int y, mo, d, h, mi, se = 0;
  char sep;
  int n = std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &se);
  if (n < 6) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = n >= 7 ? se : 0;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::string local_text(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

int64_t now_unix() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- exam settings ------------------------------------------------------------------

std::string pick(const json& body, const char* key, std::initializer_list<const char*> allowed, const char* what) {
  std::string v = opt_string(body, key, "");
  for (const char* a : allowed)
    if (v == a) return v;
  fail(422, std::string(what) + "的取值不正确");
}

// Checks the exam body; only keys present are returned (PATCH semantics).
json checked_settings(const json& body, bool creating) {
  json s = json::object();
  if (creating || body.contains("title")) {
    std::string title = utf8_prefix(trim_text(opt_string(body, "title", "")), 200);
    if (title.empty()) fail(422, "请填写考试/练习名称");
    s["title"] = title;
  }
  if (body.contains("exam_type") && !body["exam_type"].is_null())
    s["exam_type"] = pick(body, "exam_type", {"exam", "practice"}, "考试类型");
  if (body.contains("access_mode") && !body["access_mode"].is_null())
    s["access_mode"] = pick(body, "access_mode", {"direct", "fill_info", "login_verify"}, "学生进入方式");
  if (body.contains("timing_mode") && !body["timing_mode"].is_null())
    s["timing_mode"] = pick(body, "timing_mode", {"fixed", "flexible"}, "计时模式");
  if (body.contains("question_order") && !body["question_order"].is_null())
    s["question_order"] = pick(body, "question_order", {"sequential", "random"}, "题目顺序");
  if (auto d = opt_int(body, "duration")) {
    if (*d < 1 || *d > 600) fail(422, "考试时长应在 1 到 600 分钟之间");
    s["duration"] = *d;
  }
  if (body.contains("start_time")) {
    auto t = checked_time(body, "start_time");
    s["start_time"] = t ? json(*t) : json(nullptr);
  }
  if (body.contains("end_time")) {
    auto t = checked_time(body, "end_time");
    s["end_time"] = t ? json(*t) : json(nullptr);
  }
  if (body.contains("allow_retake") && !body["allow_retake"].is_null()) s["allow_retake"] = opt_bool(body, "allow_retake", false);
  if (body.contains("show_answer") && !body["show_answer"].is_null()) s["show_answer"] = opt_bool(body, "show_answer", true);
  return s;
}

void check_window(const json& start, const json& end) {
  auto a = unix_of(start), b = unix_of(end);
  if (a && b && *b <= *a) fail(422, "截止时间必须晚于开始时间");
}

// The owner's exam row, or 404 (another teacher's exam looks absent).
json owned_exam(Db& db, int64_t exam_id, int64_t owner) {
  auto row = db.one("SELECT * FROM online_exams WHERE id = ? AND owner_id = ?", {exam_id, owner});
  if (!row) fail(404, "在线考试不存在");
  return *row;
}

json exam_questions(Db& db, const json& exam) {
  return flatten_paper_questions(paper_questions(db, exam["paper_id"].get<int64_t>()));
}

json exam_record(Db& db, const json& row) {
  int64_t id = row["id"].get<int64_t>();
  auto counts = db.one(
      "SELECT COUNT(*) AS total, COALESCE(SUM(source = 'web'), 0) AS web, COALESCE(SUM(source <> 'web'), 0) AS mp"
      " FROM exam_submissions WHERE exam_id = ? AND status = 'submitted'",
      {id});
  json questions = exam_questions(db, row);
  double total_score = 0;
  for (const auto& q : questions)
    if (q.contains("score") && q["score"].is_number()) total_score += q["score"].get<double>();
  auto paper = db.one("SELECT paper_code, title FROM papers WHERE id = ?", {Param::from_json(row["paper_id"])});
  return json{
      {"id", id},
      {"title", row["title"]},
      {"paper_id", row["paper_id"]},
      {"paper_code", paper ? (*paper)["paper_code"] : json("")},
      {"paper_title", paper ? (*paper)["title"] : json("")},
      {"status", row["status"]},
      {"exam_type", row["exam_type"]},
      {"access_mode", row["access_mode"]},
      {"timing_mode", row["timing_mode"]},
      {"duration", row["duration"]},
      {"start_time", row["start_time"].is_null() ? json("") : row["start_time"]},
      {"end_time", row["end_time"].is_null() ? json("") : row["end_time"]},
      {"question_order", row["question_order"]},
      {"allow_retake", row["allow_retake"].get<int64_t>() != 0},
      {"show_answer", row["show_answer"].get<int64_t>() != 0},
      {"question_count", questions.size()},
      {"total_score", score_value(total_score)},
      {"submission_count", (*counts)["total"]},
      {"web_submission_count", (*counts)["web"]},
      {"mp_submission_count", (*counts)["mp"]},
      {"roster_count", db.scalar("SELECT COUNT(*) FROM exam_roster WHERE exam_id = ?", {id})},
      {"created_at", row["created_at"]},
  };
}

// ---- taking an exam -------------------------------------------------------------------

// Why the exam cannot be entered now, or "".
std::string closed_reason(const json& exam, int64_t now) {
  if (exam["status"].get<int64_t>() != 1) return "该考试已被老师隐藏，暂不开放";
  if (auto s = unix_of(exam["start_time"]); s && now < *s)
    return "考试尚未开始，开放时间：" + exam["start_time"].get<std::string>().substr(0, 16);
  if (auto e = unix_of(exam["end_time"]); e && now >= *e)
    return "考试已截止（截止时间：" + exam["end_time"].get<std::string>().substr(0, 16) + "）";
  return "";
}

// When a new attempt started now must be handed in (nullopt: no limit).
std::optional<int64_t> deadline_for(const json& exam, int64_t now) {
  int64_t minutes = exam["duration"].is_number_integer() ? exam["duration"].get<int64_t>() : 0;
  auto start = unix_of(exam["start_time"]);
  auto end = unix_of(exam["end_time"]);
  std::optional<int64_t> d;
  if (minutes > 0) {
    // Fixed: one period for everybody from the opening time; flexible: from
    // each student's own start.
    if (exam["timing_mode"] == "fixed" && start) d = *start + minutes * 60;
    else if (exam["timing_mode"] == "fixed" && end) d = *end;
    else d = now + minutes * 60;
  }
  if (end && (!d || *end < *d)) d = *end;
  return d;
}

std::string field_text(const json& body, const char* key, size_t max_bytes) {
  return utf8_prefix(trim_text(opt_string(body, key, "")), max_bytes);
}

json enter_reply(Db& db, const json& exam, const json& sub, bool resumed) {
  json by_id = json::object();
  for (const auto& q : exam_questions(db, exam)) by_id[std::to_string(q["id"].get<int64_t>())] = q;
  json questions = json::array();
  double total = 0;
  for (const auto& qid : json::parse(sub["question_ids"].get<std::string>())) {
    std::string key = std::to_string(qid.get<int64_t>());
    if (!by_id.contains(key)) continue;  // removed from the paper since
    json q = student_question(by_id[key]);
    total += by_id[key].value("score", 0.0);
    questions.push_back(q);
  }
  json remaining = nullptr, deadline = nullptr;
  if (sub["deadline"].is_number_integer()) {
    int64_t d = sub["deadline"].get<int64_t>();
    remaining = std::max<int64_t>(0, d - now_unix());
    deadline = local_text(d);
  }
  return json{{"submission_id", sub["id"]},
              {"exam_id", exam["id"]},
              {"exam_title", exam["title"]},
              {"exam_type", exam["exam_type"]},
              {"duration", exam["duration"]},
              {"remaining_seconds", remaining},
              {"deadline", deadline},
              {"show_answer", exam["show_answer"].get<int64_t>() != 0},
              {"allow_retake", exam["allow_retake"].get<int64_t>() != 0},
              {"student_name", sub["student_name"]},
              {"question_count", questions.size()},
              {"total_score", score_value(total)},
              {"resumed", resumed},
              {"questions", questions}};
}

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

// ---- scores -----------------------------------------------------------------------------

std::string source_label(const std::string& source) { return source == "web" ? "网页端" : "小程序"; }

json submission_row(const json& r) {
  return json{{"id", r["id"]},
              {"student_name", r["student_name"]},
              {"exam_number", r["exam_number"]},
              {"school_name", r["school_name"]},
              {"class_name", r["class_name"]},
              {"source", r["source"]},
              {"source_label", source_label(r["source"].get<std::string>())},
              {"total_score", score_value(r["total_score"].is_number() ? r["total_score"].get<double>() : 0)},
              {"max_score", score_value(r["max_score"].is_number() ? r["max_score"].get<double>() : 0)},
              {"correct_count", r["correct_count"]},
              {"total_questions", r["total_questions"]},
              {"time_spent", r["time_spent"]},
              {"submitted_at", r["submitted_at"]}};
}

json submitted_rows(Db& db, int64_t exam_id) {
  return db.query(
      "SELECT * FROM exam_submissions WHERE exam_id = ? AND status = 'submitted' ORDER BY submitted_unix DESC, id DESC",
      {exam_id});
}

double round1(double v) { return std::round(v * 10) / 10; }

json statistics(const json& rows) {
  if (rows.empty())
    return json{{"total_submissions", 0}, {"avg_score", 0}, {"max_score", 0}, {"min_score", 0}, {"pass_rate", 0}};
  double sum = 0, hi = -1e18, lo = 1e18;
  size_t passed = 0;
  for (const auto& r : rows) {
    double s = r["total_score"].is_number() ? r["total_score"].get<double>() : 0;
    double m = r["max_score"].is_number() ? r["max_score"].get<double>() : 0;
    sum += s;
    hi = std::max(hi, s);
    lo = std::min(lo, s);
    if (m > 0 ? s >= 0.6 * m - 1e-9 : true) ++passed;
  }
  double n = static_cast<double>(rows.size());
  return json{{"total_submissions", rows.size()},
              {"avg_score", score_value(round1(sum / n))},
              {"max_score", score_value(hi)},
              {"min_score", score_value(lo)},
              {"pass_rate", score_value(round1(100.0 * static_cast<double>(passed) / n))}};
}

// One CSV field; text that a spreadsheet would run as a formula is quoted as text.
std::string csv_field(const std::string& raw, bool text) {
  std::string s = raw;
  if (text && !s.empty() && std::string("=+-@\t\r").find(s[0]) != std::string::npos) s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

// ---- roster -------------------------------------------------------------------------------

std::vector<std::string> split_fields(const std::string& line) {
  // ASCII comma, full-width comma or tab (pasted from a spreadsheet).
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ',' || line[i] == '\t') {
      out.push_back(trim_text(cur));
      cur.clear();
      ++i;
    } else if (line.compare(i, 3, "，") == 0) {
      out.push_back(trim_text(cur));
      cur.clear();
      i += 3;
    } else {
      cur.push_back(line[i++]);
    }
  }
  out.push_back(trim_text(cur));
  return out;
}

}  // namespace

std::vector<std::string> schema_exam_runs() {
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

void register_exam_runs_routes(ServiceContext& ctx) {
  // ---- teacher: exams ----

  ctx.get(R"(/api/v1/online-exams/my-list)", [](Call& c) {
    User me = c.user();
    json out = json::array();
    for (const auto& row : c.ctx.db.query("SELECT * FROM online_exams WHERE owner_id = ? ORDER BY id DESC", {me.id}))
      out.push_back(exam_record(c.ctx.db, row));
    c.reply(out);
  });

  ctx.post(R"(/api/v1/online-exams/create)", [](Call& c) {
    User me = c.user();
    json body = c.body();
    int64_t paper_id = req_int(body, "paper_id");
    json s = checked_settings(body, true);
    check_window(s.value("start_time", json(nullptr)), s.value("end_time", json(nullptr)));
    owned_paper(c.ctx.db, paper_id, me.id);  // 404 for another teacher's paper
    int64_t id = publish_paper_as_exam(c.ctx.db, me.id, paper_id, s);
    json rec = exam_record(c.ctx.db, *c.ctx.db.one("SELECT * FROM online_exams WHERE id = ?", {id}));
    rec["message"] = "在线考试创建成功";
    c.reply(rec);
  });

  ctx.get(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    c.reply(exam_record(c.ctx.db, owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id)));
  });

  ctx.patch(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    json body = c.body();
    json exam = owned_exam(c.ctx.db, id, me.id);
    json s = checked_settings(body, false);
    check_window(s.contains("start_time") ? s["start_time"] : exam["start_time"],
                 s.contains("end_time") ? s["end_time"] : exam["end_time"]);
    static const std::set<std::string> columns = {"title",         "exam_type",  "access_mode", "timing_mode",
                                                  "duration",      "start_time", "end_time",    "question_order",
                                                  "allow_retake",  "show_answer"};
    c.ctx.db.transaction([&] {
      for (auto& [key, value] : s.items()) {
        if (!columns.count(key)) continue;
        // Column names come from the fixed set above, never from the client.
        c.ctx.db.exec("UPDATE online_exams SET " + key + " = ? WHERE id = ?", {Param::from_json(value), id});
      }
    });
    json rec = exam_record(c.ctx.db, owned_exam(c.ctx.db, id, me.id));
    rec["message"] = "考试设置已更新";
    c.reply(rec);
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/toggle-status)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    owned_exam(c.ctx.db, id, me.id);
    c.ctx.db.exec("UPDATE online_exams SET status = CASE WHEN status = 1 THEN 0 ELSE 1 END WHERE id = ?", {id});
    int64_t status = c.ctx.db.scalar("SELECT status FROM online_exams WHERE id = ?", {id});
    c.reply(json{{"id", id}, {"status", status}, {"message", status == 1 ? "考试已发布" : "考试已隐藏"}});
  });

  ctx.del(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    owned_exam(c.ctx.db, id, me.id);
    c.ctx.db.transaction([&] {
      c.ctx.db.exec("DELETE FROM exam_submissions WHERE exam_id = ?", {id});
      c.ctx.db.exec("DELETE FROM exam_roster WHERE exam_id = ?", {id});
      c.ctx.db.exec("DELETE FROM online_exams WHERE id = ?", {id});
    });
    c.reply(json{{"message", "在线考试已删除"}});
  });

  // ---- students: find, enter, hand in (no login) ----

  ctx.get(R"(/api/v1/online-exams/lookup)", [](Call& c) {
    std::string code = trim_text(c.query("code"));
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char ch) { return std::toupper(ch); });
    static const std::regex ok(R"(^[A-Z0-9]{4,12}$)");
    if (!std::regex_match(code, ok)) fail(422, "请输入正确的 6 位试卷码");
    json out = json::array();
    for (const auto& e : c.ctx.db.query(
             "SELECT e.id, e.title, e.exam_type, e.duration FROM online_exams e JOIN papers p ON p.id = e.paper_id"
             " WHERE p.paper_code = ? AND e.status = 1 ORDER BY e.id DESC",
             {code}))
      out.push_back(e);
    if (out.empty()) fail(404, "没有找到该试卷码对应的已发布考试，请核对试卷码");
    c.reply(json{{"paper_code", code}, {"exams", out}});
  });

  ctx.get(R"(/api/v1/online-exams/(\d+)/info)", [](Call& c) {
    int64_t id = c.id(1, "考试");
    auto exam = c.ctx.db.one("SELECT * FROM online_exams WHERE id = ?", {id});
    if (!exam) fail(404, "考试不存在或已被删除");
    json questions = exam_questions(c.ctx.db, *exam);
    double total = 0;
    for (const auto& q : questions) total += q.value("score", 0.0);
    std::string reason = closed_reason(*exam, now_unix());
    c.reply(json{{"id", id},
                 {"title", (*exam)["title"]},
                 {"exam_type", (*exam)["exam_type"]},
                 {"access_mode", (*exam)["access_mode"]},
                 {"timing_mode", (*exam)["timing_mode"]},
                 {"duration", (*exam)["duration"]},
                 {"start_time", (*exam)["start_time"].is_null() ? json("") : (*exam)["start_time"]},
                 {"end_time", (*exam)["end_time"].is_null() ? json("") : (*exam)["end_time"]},
                 {"question_count", questions.size()},
                 {"total_score", score_value(total)},
                 {"allow_retake", (*exam)["allow_retake"].get<int64_t>() != 0},
                 {"show_answer", (*exam)["show_answer"].get<int64_t>() != 0},
                 {"open", reason.empty()},
                 {"closed_reason", reason}});
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/enter)", [](Call& c) {
    int64_t id = c.id(1, "考试");
    json body = c.body();
    Db& db = c.ctx.db;
    auto found = db.one("SELECT * FROM online_exams WHERE id = ?", {id});
    if (!found) fail(404, "考试不存在或已被删除");
    const json& exam = *found;
    int64_t now = now_unix();
    if (std::string why = closed_reason(exam, now); !why.empty()) fail(403, why);

    std::string name = field_text(body, "student_name", 64);
    std::string school = field_text(body, "school_name", 100);
    std::string klass = field_text(body, "class_name", 64);
    std::string number = field_text(body, "exam_number", 64);
    std::string passcode = field_text(body, "passcode", 64);
    std::string key = field_text(body, "student_key", 128);
    std::string source = opt_string(body, "source", "web");
    source = (source == "miniprogram" || source == "mp") ? "miniprogram" : "web";
    std::optional<int64_t> roster_id;

    std::string mode = exam["access_mode"];
    if (mode == "login_verify") {
      if (number.empty() || name.empty()) fail(422, "请输入学号和姓名");
      auto r = db.one("SELECT * FROM exam_roster WHERE exam_id = ? AND exam_number = ?", {id, number});
      if (!r || (*r)["student_name"].get<std::string>() != name) fail(403, "学号或姓名不在本考试的名单中，请核对后重试");
      std::string expected = (*r)["passcode"];
      if (!expected.empty() && expected != passcode) fail(403, "口令不正确");
      roster_id = (*r)["id"].get<int64_t>();
      key = "roster:" + std::to_string(*roster_id);  // the roster entry is the student, whatever the device
      if (school.empty()) school = (*r)["school_name"];
      if (klass.empty()) klass = (*r)["class_name"];
    } else if (mode == "fill_info") {
      if (name.empty()) fail(422, "请填写姓名后再进入考试");
    }
    if (name.empty()) name = "匿名学生";
    if (key.empty()) key = "anon_" + random_hex(12);

    bool allow_retake = exam["allow_retake"].get<int64_t>() != 0;
    auto result = db.transaction([&]() -> std::pair<json, bool> {
      auto open = db.one(
          "SELECT * FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND status = 'in_progress'"
          " ORDER BY id DESC LIMIT 1",
          {id, key});
      if (open) {
        bool alive = !(*open)["deadline"].is_number_integer() || now < (*open)["deadline"].get<int64_t>();
        if (alive) return {*open, true};  // same student again (reload, second device): continue
        db.exec("UPDATE exam_submissions SET status = 'expired' WHERE id = ?", {Param::from_json((*open)["id"])});
      }
      if (!allow_retake) {
        if (db.scalar("SELECT COUNT(*) FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND status = "
                      "'submitted'",
                      {id, key}) > 0)
          fail(403, "你已经提交过本考试，不能重复作答");
        // An attempt whose time ran out without a hand-in used up the one try.
        if (open || db.scalar("SELECT COUNT(*) FROM exam_submissions WHERE exam_id = ? AND student_key = ? AND "
                              "status = 'expired'",
                              {id, key}) > 0)
          fail(403, "作答时间已到，本次考试已结束");
      }
      auto deadline = deadline_for(exam, now);
      if (deadline && *deadline <= now) fail(403, "考试时间已结束");
      json ids = json::array();
      for (const auto& q : exam_questions(db, exam)) ids.push_back(q["id"]);
      if (exam["question_order"] == "random") {
        std::vector<json> v(ids.begin(), ids.end());
        std::mt19937_64 rng(std::random_device{}());
        std::shuffle(v.begin(), v.end(), rng);
        ids = json::array();
        for (auto& x : v) ids.push_back(x);
      }
      int64_t sid = db.insert(
          "INSERT INTO exam_submissions(exam_id, student_key, student_name, school_name, class_name, exam_number,"
          " roster_id, source, status, question_ids, started_at, deadline) VALUES (?,?,?,?,?,?,?,?,'in_progress',?,?,?)",
          {id, key, name, school, klass, number, roster_id, source, ids.dump(), now, deadline});
      return {*db.one("SELECT * FROM exam_submissions WHERE id = ?", {sid}), false};
    });
    json reply = enter_reply(db, exam, result.first, result.second);
    reply["student_key"] = key;
    c.reply(reply);
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/submit)", [](Call& c) {
    int64_t id = c.id(1, "考试");
    json body = c.body();
    int64_t sid = req_int(body, "submission_id");
    json answers = opt_object(body, "answers");
    Db& db = c.ctx.db;
    auto found = db.one("SELECT * FROM online_exams WHERE id = ?", {id});
    if (!found) fail(404, "考试不存在或已被删除");
    const json& exam = *found;
    int64_t now = now_unix();

    std::map<std::string, std::string> given;
    for (auto& [k, v] : answers.items()) given[trim_text(k)] = answer_text(v);

    json result = db.transaction([&]() -> json {
      auto sub = db.one("SELECT * FROM exam_submissions WHERE id = ? AND exam_id = ?", {sid, id});
      if (!sub) fail(404, "答卷不存在，请重新进入考试");
      if ((*sub)["status"] == "submitted") fail(409, "该答卷已经提交过了，请勿重复交卷");
      if ((*sub)["status"] == "expired") fail(403, "作答时间已到，答卷未被接受");
      std::optional<int64_t> deadline;
      if ((*sub)["deadline"].is_number_integer()) deadline = (*sub)["deadline"].get<int64_t>();
      if (deadline && now > *deadline + kSubmitGraceSeconds) {
        db.exec("UPDATE exam_submissions SET status = 'expired' WHERE id = ?", {sid});
        return json{{"expired", true}};
      }
      std::set<int64_t> served;
      for (const auto& q : json::parse((*sub)["question_ids"].get<std::string>())) served.insert(q.get<int64_t>());

      // Details in paper order, whatever order the student saw.
      json details = json::array();
      double total = 0, max = 0;
      int64_t correct = 0, count = 0;
      json kept = json::object();
      for (const auto& q : exam_questions(db, exam)) {
        int64_t qid = q["id"].get<int64_t>();
        if (!served.count(qid)) continue;
        std::string key = std::to_string(qid);
        std::string raw = given.count(key) ? given[key] : "";
        if (!trim_text(raw).empty()) kept[key] = raw;
        Graded g = grade_answer(q, raw);
        ++count;
        json d = {{"question_id", qid},
                  {"question_type", student_question(q)["question_type"]},
                  {"content", student_question(q)["content"]},
                  {"score", score_value(g.earned)},
                  {"full_score", score_value(g.points)},
                  {"student_answer", g.student_answer},
                  {"correct_answer", g.correct_answer},
                  {"explanation", q.contains("analysis") && q["analysis"].is_string() ? q["analysis"] : json("")}};
        if (g.is_correct) {
          d["is_correct"] = *g.is_correct;
          max += g.points;
          total += g.earned;
          if (*g.is_correct) ++correct;
        }
        details.push_back(d);
      }
      int64_t started = (*sub)["started_at"].get<int64_t>();
      int64_t spent = std::max<int64_t>(0, std::min(now, deadline.value_or(now)) - started);
      db.exec(
          "UPDATE exam_submissions SET status = 'submitted', submitted_at = ?, submitted_unix = ?, answers = ?,"
          " details = ?, total_score = ?, max_score = ?, correct_count = ?, total_questions = ?, time_spent = ?"
          " WHERE id = ?",
          {now_iso(), now, kept.dump(), details.dump(), total, max, correct, count, spent, sid});
      return json{{"details", details}, {"total", total}, {"max", max}, {"correct", correct}, {"count", count},
                  {"spent", spent}};
    });
    if (result.contains("expired")) fail(403, "已超过作答时间，答卷未被接受");
    bool show = exam["show_answer"].get<int64_t>() != 0;
    c.reply(json{{"submission_id", sid},
                 {"exam_title", exam["title"]},
                 {"total_score", score_value(result["total"].get<double>())},
                 {"max_score", score_value(result["max"].get<double>())},
                 {"correct_count", result["correct"]},
                 {"total_questions", result["count"]},
                 {"time_spent", result["spent"]},
                 {"show_answer", show},
                 {"allow_retake", exam["allow_retake"].get<int64_t>() != 0},
                 // Without permission to show answers, none leave the service.
                 {"details", show ? result["details"] : json::array()},
                 {"message", "交卷成功"}});
  });

  // ---- teacher: scores ----

  ctx.get(R"(/api/v1/online-exams/(\d+)/scores)", [](Call& c) {
    User me = c.user();
    json exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    json rows = submitted_rows(c.ctx.db, exam["id"].get<int64_t>());
    json subs = json::array();
    for (const auto& r : rows) subs.push_back(submission_row(r));
    c.reply(json{{"exam_id", exam["id"]}, {"exam_title", exam["title"]}, {"stats", statistics(rows)}, {"submissions", subs}});
  });

  ctx.del(R"(/api/v1/online-exams/(\d+)/submissions/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    owned_exam(c.ctx.db, id, me.id);
    int64_t sid = c.id(2, "作答记录");
    auto sub = c.ctx.db.one("SELECT * FROM exam_submissions WHERE id = ? AND exam_id = ?", {sid, id});
    if (!sub) fail(404, "作答记录不存在");
    if ((*sub)["source"] != "web") fail(403, "小程序端的作答记录不能在此重置");
    // The student may answer again: every attempt of theirs goes.
    c.ctx.db.exec("DELETE FROM exam_submissions WHERE exam_id = ? AND student_key = ?", {id, Param::from_json((*sub)["student_key"])});
    c.reply(json{{"message", "已重置作答记录"}});
  });

  ctx.get(R"(/api/v1/online-exams/(\d+)/export-scores)", [](Call& c) {
    User me = c.user();
    json exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    int64_t id = exam["id"].get<int64_t>();
    std::ostringstream csv;
    csv << "\xEF\xBB\xBF";  // BOM: spreadsheet programs then read UTF-8
    csv << "序号,姓名,学号,学校,班级,来源,得分,满分,答对题数,题目总数,用时(秒),交卷时间\r\n";
    int n = 0;
    for (const auto& r : submitted_rows(c.ctx.db, id)) {
      csv << ++n << "," << csv_field(r["student_name"], true) << "," << csv_field(r["exam_number"], true) << ","
          << csv_field(r["school_name"], true) << "," << csv_field(r["class_name"], true) << ","
          << source_label(r["source"]) << "," << score_text(r["total_score"].get<double>()) << ","
          << score_text(r["max_score"].get<double>()) << "," << r["correct_count"].get<int64_t>() << ","
          << r["total_questions"].get<int64_t>() << "," << r["time_spent"].get<int64_t>() << ","
          << csv_field(r["submitted_at"], false) << "\r\n";
    }
    c.reply_bytes(csv.str(), "text/csv; charset=utf-8", "在线考试成绩_" + std::to_string(id) + ".csv");
  });

  // ---- teacher: roster ----

  ctx.get(R"(/api/v1/online-exams/(\d+)/roster)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    owned_exam(c.ctx.db, id, me.id);
    c.reply(c.ctx.db.query(
        "SELECT id, exam_number, student_name, school_name, class_name, passcode, created_at FROM exam_roster"
        " WHERE exam_id = ? ORDER BY id",
        {id}));
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/roster/import)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    json body = c.body();
    std::string raw = req_string(body, "raw_text");
    owned_exam(c.ctx.db, id, me.id);
    if (trim_text(raw).empty()) fail(422, "请输入学生名单");
    std::vector<std::string> lines;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    if (lines.size() > kMaxRosterLines) fail(422, "一次最多导入 " + std::to_string(kMaxRosterLines) + " 行");

    int added = 0;
    std::vector<std::string> refused;
    c.ctx.db.transaction([&] {
      std::set<std::string> seen;
      for (const auto& r : c.ctx.db.query("SELECT exam_number FROM exam_roster WHERE exam_id = ?", {id}))
        seen.insert(r["exam_number"].get<std::string>());
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = trim_text(lines[i]);
        if (line.empty()) continue;
        std::string where = "第 " + std::to_string(i + 1) + " 行";
        auto f = split_fields(line);
        if (f.size() > 5) { refused.push_back(where + "字段过多"); continue; }
        f.resize(5);
        if (f[0].empty()) { refused.push_back(where + "缺少学号"); continue; }
        if (f[1].empty()) { refused.push_back(where + "缺少姓名"); continue; }
        if (f[0].size() > 64 || f[1].size() > 64 || f[2].size() > 100 || f[3].size() > 64 || f[4].size() > 64) {
          refused.push_back(where + "内容过长");
          continue;
        }
        if (seen.count(f[0])) { refused.push_back(where + "学号 " + f[0] + " 已在名单中"); continue; }
        seen.insert(f[0]);
        c.ctx.db.exec(
            "INSERT INTO exam_roster(exam_id, exam_number, student_name, school_name, class_name, passcode)"
            " VALUES (?,?,?,?,?,?)",
            {id, f[0], f[1], f[2], f[3], f[4]});
        ++added;
      }
    });
    std::string message = "成功导入 " + std::to_string(added) + " 人";
    if (!refused.empty()) {
      message += "，未导入 " + std::to_string(refused.size()) + " 行（";
      for (size_t i = 0; i < refused.size() && i < 5; ++i) message += (i ? "；" : "") + refused[i];
      if (refused.size() > 5) message += "；等";
      message += "）";
    }
    c.reply(json{{"message", message}, {"added", added}, {"refused", refused.size()},
                 {"roster_count", c.ctx.db.scalar("SELECT COUNT(*) FROM exam_roster WHERE exam_id = ?", {id})}});
  });

  ctx.del(R"(/api/v1/online-exams/(\d+)/roster/(\d+))", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    owned_exam(c.ctx.db, id, me.id);
    int64_t rid = c.id(2, "名单记录");
    if (c.ctx.db.exec("DELETE FROM exam_roster WHERE id = ? AND exam_id = ?", {rid, id}) == 0)
      fail(404, "名单中没有该学生");
    c.reply(json{{"message", "已移除学生"}});
  });
}

}  // namespace lumora::service
