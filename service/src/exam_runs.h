#pragma once
// Online exam rules, apart from HTTP: typed exam and submission records read
// from the database, the teacher's settings, entering (access modes, retakes,
// deadlines) and handing in (grace period, grading), scores, the CSV export
// and the roster. Every rule that depends on time takes `now` (unix seconds).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db.h"

namespace lumora::service {

// A hand-in this late after its deadline still counts (slow networks).
constexpr int64_t kSubmitGraceSeconds = 120;
constexpr size_t kMaxRosterLines = 5000;

// A row of `online_exams`.
struct Exam {
  int64_t id = 0;
  int64_t owner_id = 0;
  int64_t paper_id = 0;
  std::string title;
  std::string exam_type = "exam";         // exam | practice
  std::string access_mode = "direct";     // direct | fill_info | login_verify
  std::string timing_mode = "flexible";   // fixed | flexible
  int64_t duration = 0;                   // minutes; 0: untimed
  std::optional<std::string> start_time;  // local "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string> end_time;
  std::string question_order = "sequential";  // sequential | random
  bool allow_retake = false;
  bool show_answer = true;
  int64_t status = 1;                     // 1 published, else hidden
  std::string created_at;
};

// A row of `exam_submissions`: one attempt, a hand-in once submitted.
struct Submission {
  int64_t id = 0;
  int64_t exam_id = 0;
  std::string student_key;
  std::string student_name, school_name, class_name, exam_number;
  std::optional<int64_t> roster_id;
  std::string source = "web";             // web | miniprogram
  std::string status = "in_progress";     // in_progress | submitted | expired
  std::vector<int64_t> question_ids;      // in the order served
  int64_t started_at = 0;
  std::optional<int64_t> deadline;        // unix seconds; nullopt: untimed
  std::string submitted_at;
  int64_t submitted_unix = 0;
  double total_score = 0, max_score = 0;
  int64_t correct_count = 0, total_questions = 0, time_spent = 0;
};

// What a student fills in to enter.
struct EntryForm {
  std::string student_name, school_name, class_name, exam_number, passcode;
  std::string student_key;  // the device's key from an earlier entry ("" for none)
};

std::vector<std::string> exam_runs_schema();

std::optional<Exam> find_exam(Db& db, int64_t exam_id);
// The owner's exam, or 404 (another teacher's exam looks absent).
Exam owned_exam(Db& db, int64_t exam_id, int64_t owner);
std::vector<Exam> exams_of(Db& db, int64_t owner);
std::optional<Submission> find_submission(Db& db, int64_t exam_id, int64_t submission_id);

// ---- the teacher's settings ----
// Checks an exam body; only the members present are returned (PATCH), with
// start/end times normalised. 422 for wrong values or an end before the start.
json checked_exam_settings(const json& body, bool creating);
int64_t create_exam(Db& db, int64_t owner, int64_t paper_id, const json& body);
void update_exam(Db& db, const Exam& exam, const json& body);
int64_t toggle_exam_status(Db& db, const Exam& exam);
void delete_exam(Db& db, const Exam& exam);
// The list record the pages read (counts, question count, total score...).
json exam_record(Db& db, const Exam& exam);

// ---- students ----
// Why the exam cannot be entered at `now`, or "".
std::string closed_reason(const Exam& exam, int64_t now);
// When an attempt started at `now` must be handed in (nullopt: no limit).
std::optional<int64_t> deadline_for(const Exam& exam, int64_t now);
EntryForm entry_form(const json& body);
// What the answer page shows before entering.
json exam_info(Db& db, const Exam& exam, int64_t now);
// Enters (or resumes) an attempt: the answer page's questions without
// answers, submission_id (an unguessable 53-bit number), student_key,
// deadline and remaining_seconds. Web entries are always source "web".
// 403 with the reason when closed, used up or not on the roster.
json enter_exam(Db& db, int64_t exam_id, const EntryForm& form, int64_t now);
// Hands in an attempt: grades it in one transaction. The reply carries the
// details only when the exam shows answers. 404/409/403 as the attempt's
// state requires.
json submit_exam(Db& db, int64_t exam_id, int64_t submission_id, const json& answers, int64_t now);

// ---- scores and roster ----
json exam_scores(Db& db, const Exam& exam);
// 404 when not there; 403 for a mini-program hand-in. Every attempt of the
// student goes, so they may answer again.
void reset_submission(Db& db, const Exam& exam, int64_t submission_id);
std::string scores_csv(Db& db, const Exam& exam);
json roster_of(Db& db, const Exam& exam);
// Imports pasted lines "number, name[, school, class, passcode]"; the reply
// has message, added, refused, roster_count.
json import_roster(Db& db, const Exam& exam, const std::string& raw_text);
void remove_roster_entry(Db& db, const Exam& exam, int64_t entry_id);

}  // namespace lumora::service
