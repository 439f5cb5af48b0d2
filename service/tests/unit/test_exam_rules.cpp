// Exam rules in process, with the clock as an argument: opening and closing
// times, fixed and flexible deadlines, the hand-in grace period, retakes,
// showing answers, unguessable attempt ids and the web source.
#include <functional>
#include <set>

#include "api_error.h"
#include "exam_fixture.h"
#include "exam_runs.h"

namespace lumora::service::testing {

namespace {

// Reports a call's outcome as a status: the one carried by a thrown ApiError, or 200 if the call
// returns. Any other exception escapes and fails the test.
int status_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    return e.status;
  }
  return 200;
}

// Only name and key are set; tests reuse a key to make later entries count as the same student,
// which is what resuming and retakes depend on.
EntryForm student(const std::string& key, const std::string& name = "小明") {
  EntryForm f;
  f.student_name = name;
  f.student_key = key;
  return f;
}

}  // namespace

TEST_F(ExamRules, OpeningAndClosingTimes) {
  int64_t id = publish({{"start_time", "2025-03-01 09:00:00"}, {"end_time", "2025-03-01 10:00:00"}, {"duration", 30}});
  Exam exam = *find_exam(*db_, id);
  // nine is the 09:00 opening. The 10:00 closing is nine + 3600, and the test expects that exact
  // second to be closed already.
  const int64_t nine = t0() + 3600;
  EXPECT_NE(closed_reason(exam, nine - 1).find("尚未开始"), std::string::npos);
  EXPECT_EQ(closed_reason(exam, nine), "");
  EXPECT_NE(closed_reason(exam, nine + 3600).find("已截止"), std::string::npos);
  EXPECT_EQ(status_of([&] { enter_exam(*db_, id, student("k1"), nine - 1); }), 403);
  EXPECT_EQ(status_of([&] { enter_exam(*db_, id, student("k1"), nine + 3600); }), 403);
  // Status 0 closes the exam even inside its time window, with a different reason.
  db_->exec("UPDATE online_exams SET status = 0 WHERE id = ?", {id});
  EXPECT_NE(closed_reason(*find_exam(*db_, id), nine).find("隐藏"), std::string::npos);
}

TEST_F(ExamRules, DeadlinesOfBothTimingModes) {
  struct Case {
    const char* what;
    json settings;
    int64_t now;
    std::optional<int64_t> deadline;
  };
  const int64_t nine = t0() + 3600;
  // Worked cases: flexible 30 min from t0 ends at t0+1800. Fixed with a 09:00 opening, entered at
  // 09:10, still ends at 09:30 (nine+1800). Fixed with only a 12:00 closing ends at t0+4h.
  // Flexible 60 min with an 08:20 closing is cut to t0+1200.
  const std::vector<Case> cases = {
      {"flexible: from the student's own start", {{"timing_mode", "flexible"}, {"duration", 30}}, t0(), t0() + 1800},
      {"fixed: from the opening time",
       {{"timing_mode", "fixed"}, {"duration", 30}, {"start_time", "2025-03-01 09:00:00"}},
       nine + 600,
       nine + 1800},
      {"fixed without opening: the closing time",
       {{"timing_mode", "fixed"}, {"duration", 30}, {"end_time", "2025-03-01 12:00:00"}},
       t0(),
       t0() + 4 * 3600},
      {"the closing time cuts a flexible period short",
       {{"timing_mode", "flexible"}, {"duration", 60}, {"end_time", "2025-03-01 08:20:00"}},
       t0(),
       t0() + 1200},
  };
  for (const auto& c : cases) {
    Exam exam = *find_exam(*db_, publish(c.settings));
    EXPECT_EQ(deadline_for(exam, c.now), c.deadline) << c.what;
  }
}

TEST_F(ExamRules, HandInWithinTheGracePeriodCountsAfterItIsRefused) {
  int64_t id = publish({{"duration", 10}, {"allow_retake", true}});
  json on_time = enter_exam(*db_, id, student("a"), t0());
  // A 10-minute duration gives 600 seconds at entry.
  EXPECT_EQ(on_time["remaining_seconds"], 600);
  json late = enter_exam(*db_, id, student("b"), t0());
  int64_t deadline = t0() + 600;

  // A hand-in at exactly deadline + kSubmitGraceSeconds is accepted and one second later is
  // refused with 403, so the grace bound is inclusive.
  json graded = submit_exam(*db_, id, on_time["submission_id"].get<int64_t>(), json::object(),
                            deadline + kSubmitGraceSeconds);
  EXPECT_EQ(graded["message"], "交卷成功");
  EXPECT_EQ(graded["time_spent"], 600);  // counted up to the deadline, not the late arrival
  EXPECT_EQ(status_of([&] {
              submit_exam(*db_, id, late["submission_id"].get<int64_t>(), json::object(),
                          deadline + kSubmitGraceSeconds + 1);
            }),
            403);
  // The refused attempt stays refused.
  EXPECT_EQ(status_of([&] { submit_exam(*db_, id, late["submission_id"].get<int64_t>(), json::object(), t0()); }), 403);
  // A second hand-in of the same attempt is a conflict.
  EXPECT_EQ(status_of([&] { submit_exam(*db_, id, on_time["submission_id"].get<int64_t>(), json::object(), t0()); }),
            409);
}

TEST_F(ExamRules, RetakeOnlyWhenAllowed) {
  // The same sequence runs once with retakes off and once with them on.
  for (bool allowed : {false, true}) {
    int64_t id = publish({{"duration", 10}, {"allow_retake", allowed}});
    json first = enter_exam(*db_, id, student("k"), t0());
    // Entering again before handing in continues the same attempt.
    json again = enter_exam(*db_, id, student("k"), t0() + 60);
    EXPECT_EQ(again["submission_id"], first["submission_id"]);
    EXPECT_EQ(again["resumed"], true);
    // 600 - 60 = 540: resuming keeps the original start time rather than restarting the clock.
    EXPECT_EQ(again["remaining_seconds"], 540);
    submit_exam(*db_, id, first["submission_id"].get<int64_t>(), json::object(), t0() + 120);
    // The inner expectation only runs when entry succeeds. With retakes off the entry throws and
    // status_of reports 403.
    int status = status_of([&] {
      json next = enter_exam(*db_, id, student("k"), t0() + 180);
      EXPECT_NE(next["submission_id"], first["submission_id"]);
    });
    EXPECT_EQ(status, allowed ? 200 : 403) << "retake allowed: " << allowed;
  }
  // Without retakes, an attempt whose time ran out used up the one try.
  int64_t id = publish({{"duration", 10}});
  enter_exam(*db_, id, student("slow"), t0());
  // At t0+601 the 600-second attempt has run out, and that expired attempt blocks a new one.
  EXPECT_EQ(status_of([&] { enter_exam(*db_, id, student("slow"), t0() + 601); }), 403);
}

TEST_F(ExamRules, AnswersShownOnlyWhenTheExamSaysSo) {
  for (bool show : {true, false}) {
    int64_t id = publish({{"show_answer", show}});
    json entered = enter_exam(*db_, id, student("s"), t0());
    // Questions are served without their answers either way.
    for (const auto& q : entered["questions"]) {
      EXPECT_FALSE(q.contains("answer")) << q.dump();
      EXPECT_FALSE(q.contains("analysis")) << q.dump();
    }
    // Worked score: q0 answered A is correct (4). q1 answered B against key A earns 0. q2's padded
    // " 根 " matches after trimming (3). That totals 7 of 10 with 2 correct.
    json answers = {{std::to_string(questions_[0]), "A"}, {std::to_string(questions_[1]), "B"},
                    {std::to_string(questions_[2]), " 根 "}};
    json r = submit_exam(*db_, id, entered["submission_id"].get<int64_t>(), answers, t0() + 30);
    EXPECT_EQ(r["total_score"], 7);
    EXPECT_EQ(r["max_score"], 10);
    EXPECT_EQ(r["correct_count"], 2);
    EXPECT_EQ(r["show_answer"], show);
    // Per-question details come back only when the exam shows answers.
    EXPECT_EQ(r["details"].size(), show ? 3u : 0u);
  }
}

TEST_F(ExamRules, AttemptIdsAreUnguessableAndEntriesAreWeb) {
  int64_t id = publish({});
  std::set<int64_t> ids;
  for (int i = 0; i < 20; ++i) {
    json e = enter_exam(*db_, id, student("k" + std::to_string(i)), t0());
    int64_t sid = e["submission_id"].get<int64_t>();
    // Every id must be at least 2^32 and below 2^53, and the set checks that all 20 are distinct.
    EXPECT_GE(sid, int64_t{1} << 32);
    EXPECT_LT(sid, int64_t{1} << 53);  // exact in a page's JSON number
    ids.insert(sid);
  }
  EXPECT_EQ(ids.size(), 20u);
  // Every entry is recorded with source 'web'.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM exam_submissions WHERE source <> 'web'"), 0);
  // Another exam's attempt id is not this exam's.
  int64_t other = publish({});
  // An attempt id from the first exam, submitted under the second, gives 404 rather than a
  // hand-in.
  EXPECT_EQ(status_of([&] { submit_exam(*db_, other, *ids.begin(), json::object(), t0()); }), 404);
}

TEST_F(ExamRules, RosterCheckedEntry) {
  int64_t id = publish({{"access_mode", "login_verify"}});
  Exam exam = *find_exam(*db_, id);
  // Five lines give 2 added and 2 refused, so the empty line counts as neither.
  json imported = import_roster(*db_, exam, "001,张三,实验小学,三(2)班,1234\n002，李四\n\n003\n001,重复");
  EXPECT_EQ(imported["added"], 2);
  EXPECT_EQ(imported["refused"], 2);
  EntryForm f;
  f.exam_number = "001";
  f.student_name = "张三";
  EXPECT_EQ(status_of([&] { enter_exam(*db_, id, f, t0()); }), 403);  // pass code missing
  f.passcode = "1234";
  json e = enter_exam(*db_, id, f, t0());
  // The expected key is "roster:" followed by the id of the first roster row.
  EXPECT_EQ(e["student_key"], "roster:" + std::to_string(roster_of(*db_, exam)[0]["id"].get<int64_t>()));
  // The right number and pass code with a different name are still refused.
  f.student_name = "王五";
  EXPECT_EQ(status_of([&] { enter_exam(*db_, id, f, t0()); }), 403);
}

}  // namespace lumora::service::testing
