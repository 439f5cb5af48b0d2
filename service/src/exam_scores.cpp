// Scores, the CSV export and the roster of an online exam (declared in
// exam_runs.h).
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "api_error.h"
#include "csv.h"
#include "exam_grading.h"
#include "exam_runs.h"
#include "lesson_reports.h"

namespace lumora::service {

namespace {

// Any source other than "web" gets the mini-program label, so an unexpected value still shows one
// of the two labels.
std::string source_label(const std::string& source) { return source == "web" ? "网页端" : "小程序"; }

// Only handed-in attempts are listed, newest hand-in first, with ties broken by the later start.
// The score page and the CSV both read from here, so they list the same rows in the same order.
json submitted_rows(Db& db, int64_t exam_id) {
  return db.query(
      "SELECT id, student_name, exam_number, school_name, class_name, source, total_score, max_score,"
      " correct_count, total_questions, time_spent, submitted_at FROM exam_submissions"
      " WHERE exam_id = ? AND status = 'submitted' ORDER BY submitted_unix DESC, started_at DESC",
      {exam_id});
}

// These readers accept whatever the row holds: null or a value of the wrong type reads as 0 or ""
// instead of throwing.
double num(const json& v) { return v.is_number() ? v.get<double>() : 0; }
int64_t whole(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }
std::string str(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// Passes the stored columns through and adds the readable source label; both scores go through
// score_value for display.
json submission_row(const json& r) {
  return json{{"id", r["id"]},
              {"student_name", r["student_name"]},
              {"exam_number", r["exam_number"]},
              {"school_name", r["school_name"]},
              {"class_name", r["class_name"]},
              {"source", r["source"]},
              {"source_label", source_label(str(r["source"]))},
              {"total_score", score_value(num(r["total_score"]))},
              {"max_score", score_value(num(r["max_score"]))},
              {"correct_count", r["correct_count"]},
              {"total_questions", r["total_questions"]},
              {"time_spent", r["time_spent"]},
              {"submitted_at", r["submitted_at"]}};
}

// Rounds to one decimal, e.g. 85.66 becomes 856.6, then 857, then 85.7.
double round1(double v) { return std::round(v * 10) / 10; }

// An exam with no hand-ins reports all zeros, which avoids dividing by zero below. Otherwise the
// figures come from the raw stored scores, not the display values.
json statistics(const json& rows) {
  if (rows.empty())
    return json{{"total_submissions", 0}, {"avg_score", 0}, {"max_score", 0}, {"min_score", 0}, {"pass_rate", 0}};
  // Starting the extremes at plus and minus 1e18 means the first row sets both.
  double sum = 0, hi = -1e18, lo = 1e18;
  size_t passed = 0;
  for (const auto& r : rows) {
    double s = num(r["total_score"]);
    double m = num(r["max_score"]);
    sum += s;
    hi = std::max(hi, s);
    lo = std::min(lo, s);
    // A pass is 60% of that attempt's own maximum; the 1e-9 tolerance keeps 30 of 50 passing
    // despite floating-point error. An attempt whose maximum is 0 always counts as passed.
    if (m > 0 ? s >= 0.6 * m - 1e-9 : true) ++passed;
  }
  double n = static_cast<double>(rows.size());
  // pass_rate is a percentage: 2 passes out of 3 gives 66.666…, reported as 66.7.
  return json{{"total_submissions", rows.size()},
              {"avg_score", score_value(round1(sum / n))},
              {"max_score", score_value(hi)},
              {"min_score", score_value(lo)},
              {"pass_rate", score_value(round1(100.0 * static_cast<double>(passed) / n))}};
}

// ASCII comma, full-width comma or tab (pasted from a spreadsheet).
std::vector<std::string> split_fields(const std::string& line) {
  // The full-width comma is three bytes in UTF-8, hence the three-byte compare and step. Empty
  // fields are kept, so "001,,张三" yields three fields and a trailing separator adds an empty last
  // one.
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

json exam_scores(Db& db, const Exam& exam) {
  json rows = submitted_rows(db, exam.id);
  json subs = json::array();
  for (const auto& r : rows) subs.push_back(submission_row(r));
  return json{{"exam_id", exam.id}, {"exam_title", exam.title}, {"stats", statistics(rows)}, {"submissions", subs}};
}

// The whole student_key is wiped, including any attempt still in progress, not just the chosen
// row.
void reset_submission(Db& db, const Exam& exam, int64_t submission_id) {
  auto sub = find_submission(db, exam.id, submission_id);
  if (!sub) fail(404, "作答记录不存在");
  if (sub->source != "web") fail(403, "小程序端的作答记录不能在此重置");
  db.exec("DELETE FROM exam_submissions WHERE exam_id = ? AND student_key = ?", {exam.id, sub->student_key});
}

std::string scores_csv(Db& db, const Exam& exam) {
  CsvWriter csv;
  csv.row({"序号", "姓名", "学号", "学校", "班级", "来源", "得分", "满分", "答对题数", "题目总数", "用时(秒)", "交卷时间"});
  int n = 0;
  // The running number starts at 1 and follows the newest-first order of the rows.
  for (const auto& r : submitted_rows(db, exam.id)) {
    csv.row({std::to_string(++n), csv_field(str(r["student_name"]), true), csv_field(str(r["exam_number"]), true),
             csv_field(str(r["school_name"]), true), csv_field(str(r["class_name"]), true),
             source_label(str(r["source"])), score_text(num(r["total_score"])), score_text(num(r["max_score"])),
             std::to_string(whole(r["correct_count"])), std::to_string(whole(r["total_questions"])),
             std::to_string(whole(r["time_spent"])), csv_field(str(r["submitted_at"]), false)});
  }
  return csv.str();
}

json roster_of(Db& db, const Exam& exam) {
  return db.query(
      "SELECT id, exam_number, student_name, school_name, class_name, passcode, created_at FROM exam_roster"
      " WHERE exam_id = ? ORDER BY id",
      {exam.id});
}

// Lines are kept with blanks included, so the line numbers quoted in refusals match the pasted
// text, and the 5000-line limit counts blank lines too.
json import_roster(Db& db, const Exam& exam, const std::string& raw) {
  if (trim_text(raw).empty()) fail(422, "请输入学生名单");
  std::vector<std::string> lines;
  std::istringstream in(raw);
  for (std::string line; std::getline(in, line);) {
    // Drops the carriage return left by Windows line endings so it does not end up in the last
    // field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() > kMaxRosterLines) fail(422, "一次最多导入 " + std::to_string(kMaxRosterLines) + " 行");

  int added = 0;
  std::vector<std::string> refused;
  db.transaction([&] {
    // Seeded with the numbers already on the roster, so a number is refused whether it repeats an
    // existing entry or an earlier line of the same paste.
    std::set<std::string> seen;
    for (const auto& r : db.query("SELECT exam_number FROM exam_roster WHERE exam_id = ?", {exam.id}))
      seen.insert(r["exam_number"].get<std::string>());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = trim_text(lines[i]);
      if (line.empty()) continue;
      std::string where = "第 " + std::to_string(i + 1) + " 行";
      auto f = split_fields(line);
      if (f.size() > 5) { refused.push_back(where + "字段过多"); continue; }
      // Pads missing school, class and passcode with "", so a two-field line is accepted.
      f.resize(5);
      if (f[0].empty()) { refused.push_back(where + "缺少学号"); continue; }
      if (f[1].empty()) { refused.push_back(where + "缺少姓名"); continue; }
      // The limits are in bytes, not characters; a Chinese character takes three.
      if (f[0].size() > 64 || f[1].size() > 64 || f[2].size() > 100 || f[3].size() > 64 || f[4].size() > 64) {
        refused.push_back(where + "内容过长");
        continue;
      }
      if (seen.count(f[0])) { refused.push_back(where + "学号 " + f[0] + " 已在名单中"); continue; }
      seen.insert(f[0]);
      db.exec(
          "INSERT INTO exam_roster(exam_id, exam_number, student_name, school_name, class_name, passcode)"
          " VALUES (?,?,?,?,?,?)",
          {exam.id, f[0], f[1], f[2], f[3], f[4]});
      ++added;
    }
  });
  std::string message = "成功导入 " + std::to_string(added) + " 人";
  if (!refused.empty()) {
    message += "，未导入 " + std::to_string(refused.size()) + " 行（";
    // At most five refusal reasons are quoted, and "等" marks that more were cut.
    for (size_t i = 0; i < refused.size() && i < 5; ++i) message += (i ? "；" : "") + refused[i];
    if (refused.size() > 5) message += "；等";
    message += "）";
  }
  // roster_count is read after the transaction, so it includes the rows just added.
  return json{{"message", message}, {"added", added}, {"refused", refused.size()},
              {"roster_count", db.scalar("SELECT COUNT(*) FROM exam_roster WHERE exam_id = ?", {exam.id})}};
}

void remove_roster_entry(Db& db, const Exam& exam, int64_t entry_id) {
  // Matching on exam_id as well keeps an entry id from another exam from being removed through
  // this one; zero changed rows means 404.
  if (db.exec("DELETE FROM exam_roster WHERE id = ? AND exam_id = ?", {entry_id, exam.id}) == 0)
    fail(404, "名单中没有该学生");
}

}  // namespace lumora::service
