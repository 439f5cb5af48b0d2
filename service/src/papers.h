#pragma once
// Questions, papers and the online exam row a paper is published as.
// Shared by the bank, papers, quiz and online-exam modules.
#include <optional>
#include <string>
#include <vector>

#include "context.h"

namespace lumora::service {

// Question types as stored in questions.question_type.
inline constexpr const char* kSingleChoice = "选择题";    // answer: one letter
inline constexpr const char* kMultiChoice = "多选题";     // answer: letters, e.g. "AC"
inline constexpr const char* kTrueFalse = "判断题";       // options {"A":"正确","B":"错误"}, answer "A"/"B"
inline constexpr const char* kFillBlank = "填空题";       // answer: text, compared trimmed
inline constexpr const char* kScenario = "情境题";        // container: its sub-questions are answered
inline constexpr const char* kExperiment = "实验题";      // container: its sub-questions are answered

// A question to insert (options: JSON object key -> text, or null).
struct NewQuestion {
  std::string type = kSingleChoice;
  std::string title;
  std::string content;
  json options = nullptr;
  std::string answer;
  std::string analysis;
  double score = 5;
  std::vector<NewQuestion> subs;
};

struct Scope {
  std::optional<int64_t> textbook_id, unit_id, lesson_id;
};

// Inserts a question with its sub-questions. owner: nullopt = public.
int64_t insert_question(Db& db, const NewQuestion& q, std::optional<int64_t> owner, const Scope& scope,
                        const std::string& origin);

// The full question record the pages read: id, title, content, options
// (object), answer, analysis, question_type {name}, question_type_name, type,
// score, sub_questions (same shape), textbook_id, unit_id, lesson_id.
json question_record(Db& db, int64_t question_id);

// Can this user (nullopt = anonymous) read the question? Public questions
// (bank, generated) are readable by all; copies only by their owner.
bool question_visible(Db& db, int64_t question_id, std::optional<int64_t> user_id);

// Makes an owned deep copy of a question (with sub-questions); returns its id.
int64_t copy_question(Db& db, int64_t question_id, int64_t owner);

struct NewPaper {
  std::string title;
  std::string paper_type = "exam";  // "exam" | "practice"
  std::string description;
  int64_t duration = 30;
  Scope scope;
  std::optional<int64_t> ppt_id;
  std::string source = "manual";    // manual | existing_bank | linked_paper | local_rule_generator
  std::string lesson_topic;
};

// Creates a paper owned by `owner` with owned copies of `question_ids` (in
// order) and a fresh unique six-character paper_code. Returns the paper id.
// Unknown or invisible question ids answer 404 (ApiError).
int64_t create_paper(Db& db, int64_t owner, const NewPaper& paper, const std::vector<int64_t>& question_ids);

// The paper's top-level question records in order, each with sub_questions.
json paper_questions(Db& db, int64_t paper_id);

// The paper list record: id, title, paper_code, paper_type, description,
// question_count, total_score, duration, created_at, source, lesson_topic.
json paper_record(Db& db, int64_t paper_id);

// Owned paper row or 404 "试卷不存在".
json owned_paper(Db& db, int64_t paper_id, int64_t owner);

// Publishes a paper as an online exam (status 1 = published). `settings` may
// hold any of: title, exam_type, access_mode, timing_mode, duration,
// start_time, end_time, question_order, allow_retake, show_answer; missing
// ones take the paper's values or the defaults. Returns the exam id.
int64_t publish_paper_as_exam(Db& db, int64_t owner, int64_t paper_id, const json& settings = json::object());

// A fresh six-character paper code (upper-case letters and digits, no 0/O/1/I).
std::string new_paper_code(Db& db);

}  // namespace lumora::service
