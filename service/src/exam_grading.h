#pragma once
// Serving and scoring the questions of an online exam. A paper's container
// questions (scenario, experiment) are answered through their sub-questions,
// so the exam works on the flattened list.
#include <optional>
#include <string>

#include "db.h"

namespace lumora::service {

enum class AnswerKind { Single, Multiple, TrueFalse, FillBlank, Open };

// One answerable question of the flattened paper: the sub-question records
// carry their container's stem in `content`.
json flatten_paper_questions(const json& paper_questions);

AnswerKind answer_kind(const json& question);

// What a student sees: question_id, question_type, content, options, score, image_url.
json student_question(const json& question);

struct Graded {
  std::optional<bool> is_correct;  // nullopt: not scored automatically
  double earned = 0;
  double points = 0;
  std::string student_answer;      // as shown back (letters "A,C", "对", text)
  std::string correct_answer;      // as shown back
};

// Scores one answer (the raw value the page sent, "" when unanswered).
Graded grade_answer(const json& question, const std::string& answer);

// Chosen option letters of "A,C", "AC", "a、c" (sorted, unique); nullopt when
// the text is not only letters and separators.
std::optional<std::string> option_letters(const std::string& s);

// 10 -> 10, 7.5 -> 7.5 (integers stay integers in JSON and CSV).
json score_value(double v);
std::string score_text(double v);

}  // namespace lumora::service
