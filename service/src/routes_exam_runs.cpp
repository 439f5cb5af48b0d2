// Online exams published from papers: the teacher's list, settings, status,
// removal, scores and roster; students finding, entering and handing in
// (no login). The rules live in exam_runs.h; these handlers only read the
// request, check the teacher and answer.
#include <algorithm>
#include <cctype>
#include <regex>

#include "context.h"
#include "exam_runs.h"
#include "lesson_reports.h"
#include "local_time.h"

namespace lumora::service {

// The exam tables and their steps come from exam_runs_schema, so this module's migration list
// follows that function.
std::vector<std::string> schema_exam_runs() { return exam_runs_schema(); }

void register_exam_runs_routes(ServiceContext& ctx) {
  // ---- teacher: exams ----

  ctx.get(R"(/api/v1/online-exams/my-list)", [](Call& c) {
    // Teacher routes start with c.user(). Single-exam routes then look the exam up through
    // owned_exam with the caller's id.
    User me = c.user();
    json out = json::array();
    for (const Exam& e : exams_of(c.ctx.db, me.id)) out.push_back(exam_record(c.ctx.db, e));
    c.reply(out);
  });

  ctx.post(R"(/api/v1/online-exams/create)", [](Call& c) {
    User me = c.user();
    json body = c.body();
    int64_t id = create_exam(c.ctx.db, me.id, req_int(body, "paper_id"), body);
    // The exam is read back through owned_exam so the reply carries the stored settings; a message
    // is then added.
    json rec = exam_record(c.ctx.db, owned_exam(c.ctx.db, id, me.id));
    rec["message"] = "在线考试创建成功";
    c.reply(rec);
  });

  ctx.get(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    c.reply(exam_record(c.ctx.db, owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id)));
  });

  ctx.patch(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    Exam exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    update_exam(c.ctx.db, exam, c.body());
    json rec = exam_record(c.ctx.db, owned_exam(c.ctx.db, exam.id, me.id));
    rec["message"] = "考试设置已更新";
    c.reply(rec);
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/toggle-status)", [](Call& c) {
    User me = c.user();
    Exam exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    // toggle_exam_status returns the new status. Status 1 means published, which is the state the
    // lookup route searches for.
    int64_t status = toggle_exam_status(c.ctx.db, exam);
    c.reply(json{{"id", exam.id}, {"status", status}, {"message", status == 1 ? "考试已发布" : "考试已隐藏"}});
  });

  ctx.del(R"(/api/v1/online-exams/(\d+))", [](Call& c) {
    User me = c.user();
    delete_exam(c.ctx.db, owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id));
    c.reply(json{{"message", "在线考试已删除"}});
  });

  // ---- students: find, enter, hand in (no login) ----

  ctx.get(R"(/api/v1/online-exams/lookup)", [](Call& c) {
    std::string code = trim_text(c.query("code"));
    // The code is trimmed and uppercased before matching, so " ab12cd " becomes AB12CD. The
    // pattern admits 4 to 12 letters or digits.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char ch) { return std::toupper(ch); });
    static const std::regex ok(R"(^[A-Z0-9]{4,12}$)");
    if (!std::regex_match(code, ok)) fail(422, "请输入正确的 6 位试卷码");
    // Several exams can share one paper code. Only published ones (status 1) are listed, newest
    // first, and finding none answers 404.
    json out = c.ctx.db.query(
        "SELECT e.id, e.title, e.exam_type, e.duration FROM online_exams e JOIN papers p ON p.id = e.paper_id"
        " WHERE p.paper_code = ? AND e.status = 1 ORDER BY e.id DESC",
        {code});
    if (out.empty()) fail(404, "没有找到该试卷码对应的已发布考试，请核对试卷码");
    c.reply(json{{"paper_code", code}, {"exams", out}});
  });

  ctx.get(R"(/api/v1/online-exams/(\d+)/info)", [](Call& c) {
    auto exam = find_exam(c.ctx.db, c.id(1, "考试"));
    if (!exam) fail(404, "考试不存在或已被删除");
    // The clock is read here and passed in, so the exam rules take time as an argument.
    c.reply(exam_info(c.ctx.db, *exam, unix_now()));
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/enter)", [](Call& c) {
    int64_t id = c.id(1, "考试");
    // Entering is rate-limited per caller after the id is parsed and before the body is read.
    // Handing in, below, is not rate-limited.
    c.ctx.limit_rate(c, WriteKind::ExamEntry);
    c.reply(enter_exam(c.ctx.db, id, entry_form(c.body()), unix_now()));
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/submit)", [](Call& c) {
    int64_t id = c.id(1, "考试");
    json body = c.body();
    // submission_id is required and comes from the enter reply; answers is read with opt_object.
    c.reply(submit_exam(c.ctx.db, id, req_int(body, "submission_id"), opt_object(body, "answers"), unix_now()));
  });

  // ---- teacher: scores ----

  ctx.get(R"(/api/v1/online-exams/(\d+)/scores)", [](Call& c) {
    User me = c.user();
    c.reply(exam_scores(c.ctx.db, owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id)));
  });

  ctx.del(R"(/api/v1/online-exams/(\d+)/submissions/(\d+))", [](Call& c) {
    User me = c.user();
    Exam exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    // Ownership of the exam is checked before the submission id is used.
    reset_submission(c.ctx.db, exam, c.id(2, "作答记录"));
    c.reply(json{{"message", "已重置作答记录"}});
  });

  ctx.get(R"(/api/v1/online-exams/(\d+)/export-scores)", [](Call& c) {
    User me = c.user();
    Exam exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    // Replies with raw CSV bytes under a download name containing the exam id; exam 12, for
    // example, gets a name ending in _12.csv.
    c.reply_bytes(scores_csv(c.ctx.db, exam), "text/csv; charset=utf-8",
                  "在线考试成绩_" + std::to_string(exam.id) + ".csv");
  });

  // ---- teacher: roster ----

  ctx.get(R"(/api/v1/online-exams/(\d+)/roster)", [](Call& c) {
    User me = c.user();
    c.reply(roster_of(c.ctx.db, owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id)));
  });

  ctx.post(R"(/api/v1/online-exams/(\d+)/roster/import)", [](Call& c) {
    User me = c.user();
    int64_t id = c.id(1, "在线考试");
    json body = c.body();
    // raw_text is required, and ownership is checked after it is read.
    std::string raw = req_string(body, "raw_text");
    c.reply(import_roster(c.ctx.db, owned_exam(c.ctx.db, id, me.id), raw));
  });

  ctx.del(R"(/api/v1/online-exams/(\d+)/roster/(\d+))", [](Call& c) {
    User me = c.user();
    Exam exam = owned_exam(c.ctx.db, c.id(1, "在线考试"), me.id);
    // As with submissions, the exam's ownership is checked before the roster entry id is used.
    remove_roster_entry(c.ctx.db, exam, c.id(2, "名单记录"));
    c.reply(json{{"message", "已移除学生"}});
  });
}

}  // namespace lumora::service
