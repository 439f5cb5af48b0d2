// Online exams: the teacher's list and settings, students entering and
// handing in through the public endpoints, scoring, scores, CSV, rosters.
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "db.h"
#include "harness.h"

namespace lumora::service::testing {

namespace {

// The type name as the bank reports it. The answer and scoring helpers below match substrings of
// it.
std::string type_of(const json& q) { return q["question_type"]["name"]; }

// Local time now plus offset_seconds, in the minute-precision form the exam form sends. For
// example, 3600 gives one hour ahead. Dropping seconds can make the result up to 59 s earlier than
// the exact offset, which later tolerances allow for.
std::string local_time(long offset_seconds, const char* fmt = "%Y-%m-%dT%H:%M") {
  std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

// The fixture builds a paper, creates exams with default settings, and acts as a student through
// the public enter and submit endpoints, which need no token.
class Exams : public ServiceTest {
 protected:
  struct Paper {
    int64_t id = 0;
    std::string code;
    // The paper's answerable questions, with answers and scores as the teacher sees them.
    // Containers are replaced by their sub-questions.
    json questions;  // flattened answerable questions with answers (teacher's view)
  };

  // A paper with one question of each kind the bank has (single, multiple,
  // true/false, fill-in, one container with sub-questions).
  Paper make_paper(const std::string& token) {
    // Takes up to 500 bank questions. It keeps the first question of each new type name plus the
    // first container; containers never add their type to the set.
    json list = get("/api/v1/question/?limit=500").json_body()["questions"];
    std::vector<int64_t> ids;
    std::set<std::string> kinds;
    bool container = false;
    for (const auto& q : list) {
      if (!q["sub_questions"].empty()) {
        // Only the first container is kept; the flag skips every later one.
        if (!container) ids.push_back(q["id"]);
        container = true;
        continue;
      }
      std::string t = type_of(q);
      if (kinds.insert(t).second) ids.push_back(q["id"]);
    }
    // The paper is built from question ids only, so textbook, unit and lesson are sent as null.
    Reply r = post("/api/v1/exam/create-paper-from-questions",
                   {{"title", "物质的变化 单元测评"}, {"paper_type", "exam"}, {"textbook_id", nullptr},
                    {"unit_id", nullptr}, {"lesson_id", nullptr}, {"question_ids", ids}},
                   token);
    EXPECT_EQ(r.status, 200) << r.body;
    Paper p;
    p.id = r.json_body()["paper_id"];
    p.code = r.json_body()["paper_code"];
    // Reads the paper detail with allow_draft=true and flattens it. Standalone questions are kept,
    // and each container is replaced by its sub-questions in order. The scoring test relies on
    // this order matching the reply's details.
    json detail = get("/api/v1/exam/papers/" + std::to_string(p.id) + "/detail?allow_draft=true", token).json_body();
    p.questions = json::array();
    for (const auto& q : detail["questions"]) {
      if (q["sub_questions"].empty()) p.questions.push_back(q);
      for (const auto& s : q["sub_questions"]) p.questions.push_back(s);
    }
    return p;
  }

  // Default settings: direct access, flexible 30-minute timing, no opening window, sequential
  // order, no retakes, answers shown. Overrides replace single keys. paper_id 0 leaves the key
  // out, which is used for edits and for the missing-paper check.
  json exam_body(int64_t paper_id, json overrides = json::object()) {
    json b = {{"title", "第三单元 在线测评"}, {"exam_type", "exam"},      {"access_mode", "direct"},
              {"timing_mode", "flexible"},  {"duration", 30},            {"start_time", nullptr},
              {"end_time", nullptr},        {"question_order", "sequential"}, {"allow_retake", false},
              {"show_answer", true}};
    for (auto& [k, v] : overrides.items()) b[k] = v;
    if (paper_id) b["paper_id"] = paper_id;
    return b;
  }

  int64_t create_exam(const std::string& token, int64_t paper_id, json overrides = json::object()) {
    Reply r = post("/api/v1/online-exams/create", exam_body(paper_id, overrides), token);
    EXPECT_EQ(r.status, 200) << r.body;
    // value() gives 0 when the reply has no id, so a refused create yields 0 instead of a JSON
    // exception.
    return r.json_body().value("id", int64_t{0});
  }

  // Finds the exam in the owner's list. It returns a null json when the exam is absent, so callers
  // test is_object().
  json exam_in_list(const std::string& token, int64_t id) {
    for (const auto& e : get("/api/v1/online-exams/my-list", token).json_body())
      if (e["id"] == id) return e;
    return json();
  }

  // Fills every entry field with a default. The key "k1" means entries that don't override
  // student_key all map to one student. Keys in body replace the defaults.
  Reply enter(int64_t exam, json body) {
    json b = {{"student_key", "k1"}, {"student_name", ""}, {"school_name", ""},
              {"class_name", ""},    {"exam_number", ""},  {"passcode", ""}};
    for (auto& [k, v] : body.items()) b[k] = v;
    return post("/api/v1/online-exams/" + std::to_string(exam) + "/enter", b);
  }

  // No token is sent: the attempt is named only by the exam in the path and the submission id.
  Reply submit(int64_t exam, int64_t submission, json answers) {
    return post("/api/v1/online-exams/" + std::to_string(exam) + "/submit",
                {{"submission_id", submission}, {"answers", answers}});
  }

  // The right answer in the form the student pages send it.
  static std::string right_answer(const json& q) {
    // Builds the right answer in the form the student page sends it, deliberately varied so that
    // normalisation is tested.
    std::string t = type_of(q), a = q["answer"];
    // The multiple-choice check comes first, so a type name containing both markers is treated as
    // multiple choice. Non-letters in the answer are dropped.
    if (t.find("多选") != std::string::npos) {
      std::string out;  // "AC" -> "C,A": order and separators must not matter
      for (auto it = a.rbegin(); it != a.rend(); ++it)
        if (std::isalpha(static_cast<unsigned char>(*it))) out += (out.empty() ? "" : ",") + std::string(1, *it);
      return out;
    }
    // For true/false, the stored answer is an option key. The option's text decides which page
    // word is sent: "正确" gives "对", anything else gives "错".
    if (t.find("判断") != std::string::npos) {
      std::string text = q["options"][a];
      return text == "正确" ? "对" : "错";  // the page's own true/false words
    }
    // Fill-in answers are padded with spaces so that trimming is tested.
    if (t.find("填空") != std::string::npos) return "  " + a + " ";
    // Single-choice letters are sent in lower case so that case folding is tested.
    if (t.find("选择") != std::string::npos) {
      std::string lower = a;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return lower;
    }
    return a;
  }

  // The question kinds the test expects to be marked automatically. Any other kind is left out of
  // the answers and must come back without is_correct.
  static bool scored(const json& q) {
    std::string t = type_of(q);
    return t.find("选择") != std::string::npos || t.find("多选") != std::string::npos ||
           t.find("判断") != std::string::npos || t.find("填空") != std::string::npos;
  }

  // Moves an attempt's deadline by writing the service's SQLite file directly, relative to now.
  // For example, -600 means it ended ten minutes ago. The busy timeout waits up to 5 s if the
  // running service holds a lock.
  void set_deadline(int64_t submission, long offset_seconds) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service().data_dir() / "lumora.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    std::string sql = "UPDATE exam_submissions SET deadline = strftime('%s','now') + " +
                      std::to_string(offset_seconds) + " WHERE id = " + std::to_string(submission);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
};

// Covers one teacher's exam from creation through edits, refused edits, another teacher's access,
// visibility toggling and deletion.
TEST_F(Exams, CreateListEditToggleDeleteWithOwnerChecks) {
  std::string t = login("chen");
  Paper p = make_paper(t);
  int64_t id = create_exam(t, p.id);
  ASSERT_GT(id, 0);

  json e = exam_in_list(t, id);
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["title"], "第三单元 在线测评");
  EXPECT_EQ(e["paper_code"], p.code);
  // A new exam starts with status 1. Once toggled to 0, entry is refused below.
  EXPECT_EQ(e["status"], 1);
  EXPECT_EQ(e["access_mode"], "direct");
  EXPECT_EQ(e["timing_mode"], "flexible");
  EXPECT_EQ(e["duration"], 30);
  EXPECT_EQ(e["question_count"], p.questions.size());
  for (const char* k : {"submission_count", "web_submission_count", "mp_submission_count", "roster_count"})
    EXPECT_EQ(e[k], 0) << k;
  EXPECT_EQ(e["allow_retake"], false);
  EXPECT_EQ(e["show_answer"], true);
  // A null start time is listed as an empty string.
  EXPECT_EQ(e["start_time"], "");

  std::string path = "/api/v1/online-exams/" + std::to_string(id);
  // Passing 0 as paper_id leaves it out of the edit. The padded title comes back trimmed, and the
  // datetime-local values come back as "YYYY-MM-DD HH:MM:SS".
  json edit = exam_body(0, {{"title", "  期中测评 "}, {"access_mode", "fill_info"}, {"timing_mode", "fixed"},
                            {"duration", 45}, {"start_time", "2025-03-01T08:30"}, {"end_time", "2025-03-01T10:00"},
                            {"question_order", "random"}, {"allow_retake", true}, {"show_answer", false},
                            {"exam_type", "practice"}});
  Reply r = patch(path, edit, t);
  ASSERT_EQ(r.status, 200) << r.body;
  e = exam_in_list(t, id);
  EXPECT_EQ(e["title"], "期中测评");
  EXPECT_EQ(e["start_time"], "2025-03-01 08:30:00");
  EXPECT_EQ(e["end_time"], "2025-03-01 10:00:00");
  EXPECT_EQ(e["exam_type"], "practice");
  EXPECT_EQ(e["question_order"], "random");
  EXPECT_EQ(e["allow_retake"], true);
  EXPECT_EQ(e["show_answer"], false);

  // Refused edits change nothing.
  const json bad[] = {
      {{"end_time", "2025-03-01T08:00"}},  // before the start
      {{"start_time", "2025-02-30T08:00"}},
      {{"start_time", "yesterday"}},
      {{"duration", 0}},
      {{"duration", 601}},
      {{"duration", "abc"}},
      {{"access_mode", "open"}},
      {{"timing_mode", 3}},
      {{"title", "   "}},
      {{"allow_retake", "yes"}},
  };
  // Each partial body is sent on its own and must give 422. The title check after this block shows
  // that none of them changed the exam. Durations 0 and 601 fall outside the accepted range, while
  // 30 and 45 are accepted.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.dump());
    expect_error(patch(path, b, t), 422);
  }
  // Truncated JSON, a JSON array instead of an object, and a create without paper_id or with an
  // empty title are also 422.
  expect_error(send("PATCH", path, "{\"title\": ", "application/json", t), 422);
  expect_error(send("POST", "/api/v1/online-exams/create", "[1,2]", "application/json", t), 422);
  expect_error(post("/api/v1/online-exams/create", exam_body(0), t), 422);                 // no paper_id
  expect_error(post("/api/v1/online-exams/create", exam_body(p.id, {{"title", ""}}), t), 422);
  EXPECT_EQ(exam_in_list(t, id)["title"], "期中测评");

  // Another teacher sees none of it.
  std::string other = login("zhou");
  // For a teacher who does not own the exam, every route answers 404, the same as for a missing
  // exam. That includes creating an exam on a paper they don't own.
  EXPECT_TRUE(get("/api/v1/online-exams/my-list", other).json_body().empty());
  expect_error(patch(path, {{"title", "x"}}, other), 404);
  expect_error(post(path + "/toggle-status", json::object(), other), 404);
  expect_error(get(path + "/scores", other), 404);
  expect_error(get(path + "/export-scores", other), 404);
  expect_error(get(path + "/roster", other), 404);
  expect_error(post(path + "/roster/import", {{"raw_text", "1,张三"}}, other), 404);
  expect_error(del(path, other), 404);
  expect_error(post("/api/v1/online-exams/create", exam_body(p.id), other), 404);  // not their paper
  // Without a token, the list and create routes answer 401.
  expect_error(get("/api/v1/online-exams/my-list"), 401);
  expect_error(post("/api/v1/online-exams/create", exam_body(p.id)), 401);

  // Toggle flips; hidden exams cannot be entered.
  Reply tg = send("POST", path + "/toggle-status", "", "", t);
  // The toggle route accepts an empty body without a content type. Each call flips the status.
  ASSERT_EQ(tg.status, 200) << tg.body;
  EXPECT_EQ(exam_in_list(t, id)["status"], 0);
  // A hidden exam refuses entry with 403, while an unknown exam gives 404.
  expect_error(enter(id, {{"student_name", "小明"}}), 403);
  send("POST", path + "/toggle-status", "", "", t);
  EXPECT_EQ(exam_in_list(t, id)["status"], 1);

  // After deletion the exam leaves the list, and a repeated delete or an edit gives 404.
  ASSERT_EQ(del(path, t).status, 200);
  EXPECT_FALSE(exam_in_list(t, id).is_object());
  expect_error(del(path, t), 404);
  expect_error(patch(path, {{"title", "x"}}, t), 404);
  expect_error(get("/api/v1/online-exams/999999/info"), 404);
  expect_error(enter(999999, json::object()), 404);
}

// Covers a student's whole path and how it reaches the teacher: lookup, info, entry, hand-in,
// scores, the mini-program count, CSV export and reset.
TEST_F(Exams, ExamTakenThroughStudentEndpointsShowsUpInScores) {
  std::string t = login("lin");
  Paper p = make_paper(t);
  int64_t id = create_exam(t, p.id);

  // The student finds the exam by its paper code and reads its info without a login.
  Reply look = get("/api/v1/online-exams/lookup?code=" + p.code);
  // Lookup by paper code and the info route both work without a login. The new exam is expected
  // first in the lookup list.
  ASSERT_EQ(look.status, 200) << look.body;
  EXPECT_EQ(look.json_body()["exams"][0]["id"], id);
  Reply info = get("/api/v1/online-exams/" + std::to_string(id) + "/info");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.json_body()["open"], true);
  EXPECT_EQ(info.json_body()["question_count"], p.questions.size());

  Reply in = enter(id, {{"student_key", "web_abc"}, {"student_name", "李小雨"}, {"class_name", "五(2)班"}});
  ASSERT_EQ(in.status, 200) << in.body;
  json j = in.json_body();
  int64_t sid = j["submission_id"];
  ASSERT_EQ(j["questions"].size(), p.questions.size());
  // The 30-minute flexible limit means about 1800 s remain, within 5 s.
  EXPECT_NEAR(j["remaining_seconds"].get<double>(), 30 * 60, 5);
  for (const auto& q : j["questions"]) {
    EXPECT_FALSE(q.contains("answer")) << "answers must not reach the student";
    EXPECT_FALSE(q.contains("analysis"));
    for (const char* k : {"question_id", "question_type", "content", "options", "score"}) EXPECT_TRUE(q.contains(k)) << k;
  }
  // Entering again from the same browser continues the same attempt.
  EXPECT_EQ(enter(id, {{"student_key", "web_abc"}, {"student_name", "李小雨"}}).json_body()["submission_id"], sid);

  // Right answers to the scored questions except the first one; nothing for the rest.
  json answers = json::object();
  double expect_total = 0, expect_max = 0;
  int expect_correct = 0;
  std::map<int64_t, bool> expect_ok;
  bool first = true;
  // Walks the flattened paper in order. The first scored question gets a wrong answer: "Z", or for
  // true/false a word that is neither true nor false. Every other scored question gets
  // right_answer, and unscored ones get nothing. Expected totals add up each question's own score.
  for (const auto& q : p.questions) {
    if (!scored(q)) continue;
    std::string key = std::to_string(q["id"].get<int64_t>());
    double pts = q["score"].get<double>();
    expect_max += pts;
    if (first) {
      answers[key] = type_of(q).find("判断") != std::string::npos ? "我不知道" : "Z";
      expect_ok[q["id"]] = false;
      first = false;
      continue;
    }
    answers[key] = right_answer(q);
    expect_total += pts;
    ++expect_correct;
    expect_ok[q["id"]] = true;
  }
  // At least four scored questions are needed, so the four normalisation paths are all exercised.
  ASSERT_GE(expect_ok.size(), 4u) << "the bank should give single, multiple, true/false and fill-in questions";

  Reply res = submit(id, sid, answers);
  ASSERT_EQ(res.status, 200) << res.body;
  json out = res.json_body();
  EXPECT_DOUBLE_EQ(out["total_score"].get<double>(), expect_total) << out.dump(1);
  EXPECT_DOUBLE_EQ(out["max_score"].get<double>(), expect_max);
  EXPECT_EQ(out["correct_count"], expect_correct);
  EXPECT_EQ(out["total_questions"], p.questions.size());
  EXPECT_EQ(out["show_answer"], true);
  ASSERT_EQ(out["details"].size(), p.questions.size());
  // details has one entry per flattened question, in paper order. Only scored questions carry
  // is_correct.
  for (size_t i = 0; i < p.questions.size(); ++i) {
    const json& d = out["details"][i];
    int64_t qid = p.questions[i]["id"];
    EXPECT_EQ(d["question_id"], qid) << "details follow the paper order";
    if (expect_ok.count(qid)) {
      ASSERT_TRUE(d.contains("is_correct")) << d.dump();
      EXPECT_EQ(d["is_correct"], expect_ok[qid]) << d.dump();
    } else {
      EXPECT_FALSE(d.contains("is_correct")) << "open questions are not scored: " << d.dump();
    }
  }

  // Handing in twice, or entering again without retakes, is refused.
  expect_error(submit(id, sid, answers), 409);
  expect_error(enter(id, {{"student_key", "web_abc"}, {"student_name", "李小雨"}}), 403);

  // The teacher's scores show the hand-in with statistics.
  Reply sc = get("/api/v1/online-exams/" + std::to_string(id) + "/scores", t);
  ASSERT_EQ(sc.status, 200) << sc.body;
  json s = sc.json_body();
  EXPECT_EQ(s["exam_title"], "第三单元 在线测评");
  ASSERT_EQ(s["submissions"].size(), 1u);
  json row = s["submissions"][0];
  EXPECT_EQ(row["student_name"], "李小雨");
  EXPECT_EQ(row["class_name"], "五(2)班");
  EXPECT_EQ(row["source"], "web");
  EXPECT_TRUE(has_chinese(row["source_label"]));
  // With a single hand-in, its score equals both the maximum and the average in the statistics.
  EXPECT_DOUBLE_EQ(row["total_score"].get<double>(), expect_total);
  EXPECT_EQ(row["correct_count"], expect_correct);
  EXPECT_TRUE(row["submitted_at"].is_string());
  EXPECT_GE(row["time_spent"].get<int64_t>(), 0);
  EXPECT_EQ(s["stats"]["total_submissions"], 1);
  EXPECT_DOUBLE_EQ(s["stats"]["max_score"].get<double>(), expect_total);
  EXPECT_DOUBLE_EQ(s["stats"]["avg_score"].get<double>(), expect_total);
  EXPECT_EQ(exam_in_list(t, id)["submission_count"], 1);
  EXPECT_EQ(exam_in_list(t, id)["web_submission_count"], 1);

  // A web entry claiming to be the mini program is still a web entry (the
  // claim once blocked the teacher's reset).
  Reply claimed = enter(id, {{"student_key", "mp_1"}, {"student_name", "=HYPERLINK(\"x\")"}, {"source", "miniprogram"}});
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  // An empty answers object is a valid hand-in.
  ASSERT_EQ(submit(id, claimed.json_body()["submission_id"], json::object()).status, 200);
  json e = exam_in_list(t, id);
  EXPECT_EQ(e["submission_count"], 2);
  EXPECT_EQ(e["web_submission_count"], 2);
  EXPECT_EQ(e["mp_submission_count"], 0);
  // A hand-in of the mini program itself counts separately and cannot be reset from the page.
  {
    Db db(service().data_dir() / "lumora.sqlite3");
    // No endpoint here records a mini-program entry, so the source is changed in the database. The
    // count then moves to mp_submission_count.
    db.exec("UPDATE exam_submissions SET source = 'miniprogram' WHERE student_key = 'mp_1'");
  }
  EXPECT_EQ(exam_in_list(t, id)["mp_submission_count"], 1);
  json subs = get("/api/v1/online-exams/" + std::to_string(id) + "/scores", t).json_body()["submissions"];
  int64_t mp_id = 0;
  for (const auto& x : subs)
    if (x["source"] != "web") mp_id = x["id"];
  ASSERT_NE(mp_id, 0);
  expect_error(del("/api/v1/online-exams/" + std::to_string(id) + "/submissions/" + std::to_string(mp_id), t), 403);

  // CSV: UTF-8 with BOM, one line per hand-in, formulas neutralised.
  Reply csv = get("/api/v1/online-exams/" + std::to_string(id) + "/export-scores", t);
  ASSERT_EQ(csv.status, 200);
  // The body must start with the three UTF-8 BOM bytes.
  EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.header("Content-Type").find("text/csv"), std::string::npos);
  EXPECT_NE(csv.header("Content-Disposition").find("在线考试成绩_" + std::to_string(id) + ".csv"), std::string::npos)
      << csv.header("Content-Disposition");  // 在线考试成绩_N.csv
  EXPECT_NE(csv.body.find("姓名"), std::string::npos);
  EXPECT_NE(csv.body.find("李小雨"), std::string::npos);
  // The cell starting with '=' is prefixed with a quote and CSV-quoted, with its inner quotes
  // doubled: =HYPERLINK("x") becomes "'=HYPERLINK(""x"")".
  EXPECT_NE(csv.body.find("\"'=HYPERLINK(\"\"x\"\")\""), std::string::npos) << csv.body;
  // Three line breaks mean a header line plus one line for each of the two hand-ins.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 3);

  // Resetting the web hand-in lets that student answer again.
  Reply reset = del("/api/v1/online-exams/" + std::to_string(id) + "/submissions/" + std::to_string(sid), t);
  // Resetting deletes the web hand-in, so the same key can enter again, and a second reset of that
  // id gives 404.
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(enter(id, {{"student_key", "web_abc"}, {"student_name", "李小雨"}}).status, 200);
  expect_error(del("/api/v1/online-exams/" + std::to_string(id) + "/submissions/" + std::to_string(sid), t), 404);
}

TEST_F(Exams, HiddenAnswersRetakesAndRandomOrder) {
  std::string t = login();
  Paper p = make_paper(t);
  // Retakes are allowed, so each entry with the same key starts a new attempt, and the final count
  // is 2.
  int64_t id = create_exam(t, p.id, {{"show_answer", false}, {"allow_retake", true}, {"question_order", "random"}});
  std::set<int64_t> paper_ids;
  for (const auto& q : p.questions) paper_ids.insert(q["id"].get<int64_t>());
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply in = enter(id, {{"student_key", "same"}});
    ASSERT_EQ(in.status, 200) << in.body;
    std::set<int64_t> served;
    json got = in.json_body();
    for (const auto& q : got["questions"]) served.insert(q["question_id"].get<int64_t>());
    // Random order may change the sequence but never the set: each attempt must serve exactly the
    // paper's questions.
    EXPECT_EQ(served, paper_ids);
    // Answers only the lowest question id. With show_answer off, details are empty and no
    // correct_answer appears anywhere in the body.
    Reply out = submit(id, in.json_body()["submission_id"], {{std::to_string(*paper_ids.begin()), "A"}});
    ASSERT_EQ(out.status, 200) << out.body;
    EXPECT_EQ(out.json_body()["show_answer"], false);
    EXPECT_TRUE(out.json_body()["details"].empty()) << "no answers leave the service";
    EXPECT_EQ(out.body.find("correct_answer"), std::string::npos);
  }
  EXPECT_EQ(exam_in_list(t, id)["submission_count"], 2);
}

TEST_F(Exams, AccessModesAndRoster) {
  std::string t = login();
  Paper p = make_paper(t);
  int64_t fill = create_exam(t, p.id, {{"access_mode", "fill_info"}});
  // In fill_info mode a blank name is refused with 422.
  expect_error(enter(fill, {{"student_name", "  "}}), 422);
  EXPECT_EQ(enter(fill, {{"student_name", "王一"}, {"school_name", "实验小学"}, {"class_name", "五(1)班"}}).status, 200);

  int64_t id = create_exam(t, p.id, {{"access_mode", "login_verify"}});
  std::string base = "/api/v1/online-exams/" + std::to_string(id);
  std::string raw =
      "202501,张三,实验小学,五(1)班,8866\n"
      "\n"
      "202502，李四\n"            // full-width comma, trailing fields left off
      "202503,王五,实验小学\n"
      "202501,张三丰\n"           // number already taken
      ",赵六\n"                   // no number
      "202504\n"                  // no name
      "1,2,3,4,5,6\n";            // too many fields
  Reply imp = post(base + "/roster/import", {{"raw_text", raw}}, t);
  ASSERT_EQ(imp.status, 200) << imp.body;
  std::string msg = imp.json_body()["message"];
  EXPECT_NE(msg.find("成功导入 3 人"), std::string::npos) << msg;
  EXPECT_NE(msg.find("未导入 4 行"), std::string::npos) << msg;
  EXPECT_NE(msg.find("第 5 行"), std::string::npos) << msg;  // line numbers count the blank line

  json roster = get(base + "/roster", t).json_body();
  ASSERT_EQ(roster.size(), 3u);
  // Fields left off a line are stored as empty strings. Entries are expected in import order.
  EXPECT_EQ(roster[0]["exam_number"], "202501");
  EXPECT_EQ(roster[0]["passcode"], "8866");
  EXPECT_EQ(roster[1]["student_name"], "李四");
  EXPECT_EQ(roster[1]["school_name"], "");
  EXPECT_EQ(exam_in_list(t, id)["roster_count"], 3);

  // Text that is only blank, a non-string raw_text, or a missing raw_text each give 422.
  expect_error(post(base + "/roster/import", {{"raw_text", "  \n "}}, t), 422);
  expect_error(post(base + "/roster/import", {{"raw_text", 5}}, t), 422);
  expect_error(post(base + "/roster/import", json::object(), t), 422);

  // Entering checks number, name and pass code.
  expect_error(enter(id, {{"exam_number", "202501"}, {"student_name", "张三"}}), 403);  // no pass code
  expect_error(enter(id, {{"exam_number", "202501"}, {"student_name", "李四"}, {"passcode", "8866"}}), 403);
  expect_error(enter(id, {{"exam_number", "209999"}, {"student_name", "张三"}}), 403);
  expect_error(enter(id, {{"student_name", "张三"}}), 422);
  Reply ok = enter(id, {{"exam_number", "202501"}, {"student_name", "张三"}, {"passcode", "8866"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  ASSERT_EQ(submit(id, ok.json_body()["submission_id"], json::object()).status, 200);
  // The roster entry is the student, whatever browser key comes along.
  expect_error(enter(id, {{"student_key", "other-device"}, {"exam_number", "202501"}, {"student_name", "张三"},
                          {"passcode", "8866"}}),
               403);
  // The score row takes its exam number and school from the roster entry.
  json row = get(base + "/scores", t).json_body()["submissions"][0];
  EXPECT_EQ(row["exam_number"], "202501");
  EXPECT_EQ(row["school_name"], "实验小学");

  // Removal.
  int64_t rid = roster[1]["id"];
  ASSERT_EQ(del(base + "/roster/" + std::to_string(rid), t).status, 200);
  expect_error(del(base + "/roster/" + std::to_string(rid), t), 404);
  EXPECT_EQ(get(base + "/roster", t).json_body().size(), 2u);
  expect_error(enter(id, {{"exam_number", "202502"}, {"student_name", "李四"}}), 403);
}

TEST_F(Exams, OpeningTimesAndTimeLimits) {
  std::string t = login();
  Paper p = make_paper(t);
  // An exam that opens in an hour, or one that closed an hour ago, refuses entry with 403.
  expect_error(enter(create_exam(t, p.id, {{"start_time", local_time(3600)}}), json::object()), 403);
  expect_error(enter(create_exam(t, p.id, {{"end_time", local_time(-3600)}}), json::object()), 403);
  // A fixed period that has passed: opened two hours ago for 60 minutes.
  expect_error(enter(create_exam(t, p.id, {{"timing_mode", "fixed"}, {"duration", 60},
                                           {"start_time", local_time(-7200)}}),
                     json::object()),
               403);
  // Fixed period still running: everybody gets the same end.
  Reply fixed = enter(create_exam(t, p.id, {{"timing_mode", "fixed"}, {"duration", 60},
                                            {"start_time", local_time(-1800, "%Y-%m-%dT%H:%M")}}),
                      json::object());
  // The fixed exam started 30 minutes ago, so about 1800 s remain. The 90 s tolerance covers the
  // up to 59 s lost when local_time drops seconds.
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_NEAR(fixed.json_body()["remaining_seconds"].get<double>(), 1800, 90);
  // Flexible, but the closing time comes first.
  Reply closing = enter(create_exam(t, p.id, {{"duration", 60}, {"end_time", local_time(600)}}), json::object());
  ASSERT_EQ(closing.status, 200) << closing.body;
  // A flexible 60-minute limit is capped by the closing time 600 s away. The extra 60 s allow for
  // the dropped seconds.
  EXPECT_LE(closing.json_body()["remaining_seconds"].get<int64_t>(), 660);

  // A hand-in long after the time limit is refused and the attempt closes.
  int64_t id = create_exam(t, p.id);
  Reply in = enter(id, {{"student_key", "late"}});
  ASSERT_EQ(in.status, 200);
  int64_t sid = in.json_body()["submission_id"];
  // A deadline 600 s past refuses the hand-in and closes the attempt, so re-entering with the same
  // key also gives 403.
  set_deadline(sid, -600);
  expect_error(submit(id, sid, json::object()), 403);
  expect_error(enter(id, {{"student_key", "late"}}), 403);
  // Shortly after the limit (network delay) it still counts.
  Reply in2 = enter(id, {{"student_key", "slow"}});
  // A deadline only 30 s past is still accepted.
  set_deadline(in2.json_body()["submission_id"], -30);
  EXPECT_EQ(submit(id, in2.json_body()["submission_id"], json::object()).status, 200);
}

TEST_F(Exams, StudentRequestsAreCheckedAndPagesServed) {
  std::string t = login();
  Paper p = make_paper(t);
  int64_t id = create_exam(t, p.id);
  std::string base = "/api/v1/online-exams/" + std::to_string(id);
  // Malformed or empty bodies give 422, and an unknown submission id gives 404.
  expect_error(send("POST", base + "/enter", "{oops", "application/json"), 422);
  expect_error(send("POST", base + "/submit", "", "application/json"), 422);
  expect_error(post(base + "/submit", {{"submission_id", 424242}, {"answers", json::object()}}), 404);
  Reply in = enter(id, json::object());
  int64_t sid = in.json_body()["submission_id"];
  // answers must be an object, and a nested object as a value is refused. A non-numeric
  // submission_id is refused as well.
  expect_error(post(base + "/submit", {{"submission_id", sid}, {"answers", "A"}}), 422);
  expect_error(post(base + "/submit", {{"submission_id", sid}, {"answers", {{"1", {{"x", 1}}}}}}), 422);
  expect_error(post(base + "/submit", {{"submission_id", "abc"}}), 422);
  // A submission of another exam is not this exam's.
  int64_t other = create_exam(t, p.id);
  // A submission used under another exam's path gives 404.
  expect_error(submit(other, sid, json::object()), 404);
  expect_error(get("/api/v1/online-exams/lookup?code=ZZZZZZ"), 404);
  // An unknown code gives 404, while a code containing punctuation is refused as malformed with
  // 422.
  expect_error(get("/api/v1/online-exams/lookup?code=%27%3B--"), 422);

  // Both student pages are served as HTML without a login. The take page calls the online-exam
  // API.
  Reply portal = get("/static/online-exam.html");
  ASSERT_EQ(portal.status, 200);
  EXPECT_NE(portal.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(portal.body.find("在线考试入口"), std::string::npos);
  Reply take = get("/static/online-exam-take.html?id=" + std::to_string(id));
  ASSERT_EQ(take.status, 200);
  EXPECT_NE(take.body.find("/api/v1/online-exams/"), std::string::npos);
}

}  // namespace lumora::service::testing
