/*
 * Grades exam answers. Each question is sorted into single choice, multiple choice, true-false,
 * fill-in or open from its type name, answer and options, and both the student's and the correct
 * answer are brought into a comparable form. flatten_paper_questions replaces container questions
 * with their sub-questions so each is graded alone. answer_kind picks the comparison grade_answer
 * uses, while option_letters and truth normalise letter sets and true/false spellings. score_value
 * rounds scores to two decimals and keeps whole numbers integral, and score_text prints that
 * value.
 */
#include "exam_grading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "lesson_reports.h"

namespace lumora::service {

namespace {

// Numbers come back as their JSON text, so a numeric answer 3 becomes "3"; null, objects and
// arrays become "".
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

// question_type may be an object carrying a string name or a plain string; otherwise a string
// "type" is used, else "".
std::string type_name(const json& q) {
  if (q.contains("question_type")) {
    const json& t = q["question_type"];
    if (t.is_object() && t.contains("name") && t["name"].is_string()) return t["name"];
    if (t.is_string()) return t;
  }
  if (q.contains("type") && q["type"].is_string()) return q["type"];
  return "";
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A missing, non-numeric or negative score counts as 0 points.
double points_of(const json& q) {
  if (q.contains("score") && q["score"].is_number()) return std::max(0.0, q["score"].get<double>());
  return 0;
}

// Option text for a letter, when the options have it.
std::optional<std::string> option_text(const json& q, const std::string& letter) {
  if (!q.contains("options")) return std::nullopt;
  const json& o = q["options"];
  if (o.is_object() && o.contains(letter)) return text_of(o[letter]);
  // Array options are addressed by position, "A" being index 0 and "B" index 1; a character before
  // 'A' wraps to a huge size_t and fails the bound check.
  if (o.is_array() && letter.size() == 1) {
    size_t i = static_cast<size_t>(letter[0] - 'A');
    if (i < o.size()) return text_of(o[i]);
  }
  return std::nullopt;
}

// true / false / unknown for a true-false answer, through the option text
// when the answer is an option letter.
std::optional<bool> truth(const json& q, const std::string& raw) {
  std::string s = trim_text(raw);
  // A single-letter answer such as "B" is replaced by the text of option B, so a key "A" over
  // options whose first text means true resolves to true.
  if (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))));
    if (auto t = option_text(q, letter)) s = trim_text(*t);
  }
  std::string up = s;
  // Upper-casing lets "true", "True" and "t" match the same set entries.
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  static const std::set<std::string> yes = {"对", "正确", "√", "✓", "✔", "T", "TRUE", "是", "Y", "YES"};
  static const std::set<std::string> no = {"错", "错误", "×", "✗", "✘", "X", "F", "FALSE", "否", "N", "NO"};
  if (yes.count(up)) return true;
  if (no.count(up)) return false;
  return std::nullopt;
}

}  // namespace

// Walks the text byte by byte: letters are collected upper-cased into a set, ASCII separators skip
// one byte, and the three-byte UTF-8 full-width comma, enumeration comma and semicolon skip three.
// Any other character rejects the whole text, so "a、c" gives "AC" but "A1" gives nullopt. The set
// sorts the letters and drops duplicates.
std::optional<std::string> option_letters(const std::string& raw) {
  std::string s = trim_text(raw);
  std::set<char> letters;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isalpha(c)) {
      letters.insert(static_cast<char>(std::toupper(c)));
      ++i;
    } else if (c == ',' || c == ' ' || c == ';' || c == '/' || c == '\t') {
      ++i;
    } else if (s.compare(i, 3, "，") == 0 || s.compare(i, 3, "、") == 0 || s.compare(i, 3, "；") == 0) {
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  // Empty text, or text made only of separators, has no letters and is not a choice answer.
  if (letters.empty()) return std::nullopt;
  return std::string(letters.begin(), letters.end());
}

// Questions without a non-empty sub_questions array pass through unchanged. Each sub-question gets
// the parent stem, a bold "（n）" marker and parent_id; for stem "S" and a second sub "X" the
// content becomes "S\n\n**（2）** X".
json flatten_paper_questions(const json& paper_questions) {
  json out = json::array();
  for (const auto& q : paper_questions) {
    const json subs = q.contains("sub_questions") && q["sub_questions"].is_array() ? q["sub_questions"] : json::array();
    if (subs.empty()) {
      out.push_back(q);
      continue;
    }
    std::string stem = text_of(q.value("content", json("")));
    int n = 0;
    // `s` is a copy, so the paper's own records are left as they were.
    for (json s : subs) {
      ++n;
      std::string own = text_of(s.value("content", json("")));
      s["content"] = (stem.empty() ? "" : stem + "\n\n") + "**（" + std::to_string(n) + "）** " + own;
      s["parent_id"] = q["id"];
      out.push_back(s);
    }
  }
  return out;
}

// Order matters: an explicit multiple-choice type wins. A true-false type counts as TrueFalse only
// when its key resolves to true or false, otherwise Open. A fill-in needs a non-blank key. Any
// other question is a choice question when its type contains "选" or it has options and its key is
// pure letters; "A,C" then gives Multiple and "B" Single.
AnswerKind answer_kind(const json& q) {
  std::string t = type_name(q);
  std::string answer = text_of(q.value("answer", json("")));
  if (contains(t, "多选")) return AnswerKind::Multiple;
  if (contains(t, "判断")) return truth(q, answer) ? AnswerKind::TrueFalse : AnswerKind::Open;
  if (contains(t, "填空")) return trim_text(answer).empty() ? AnswerKind::Open : AnswerKind::FillBlank;
  bool has_options = q.contains("options") && (q["options"].is_object() || q["options"].is_array()) &&
                     !q["options"].empty();
  auto letters = option_letters(answer);
  if ((contains(t, "选") || has_options) && letters) {
    return letters->size() > 1 ? AnswerKind::Multiple : AnswerKind::Single;
  }
  return AnswerKind::Open;
}

// Without a type name the type shown is "练习题"; missing options and image_url become null, and the
// answer and analysis are not included.
json student_question(const json& q) {
  std::string t = type_name(q);
  return json{{"question_id", q["id"]},
              {"question_type", t.empty() ? "练习题" : t},
              {"content", text_of(q.value("content", json("")))},
              {"options", q.contains("options") ? q["options"] : json(nullptr)},
              {"score", score_value(points_of(q))},
              {"image_url", q.contains("image_url") ? q["image_url"] : json(nullptr)}};
}

// By default both answers are shown as written and is_correct stays empty, which is how Open
// questions end up unscored with nothing earned.
Graded grade_answer(const json& q, const std::string& raw) {
  Graded g;
  g.points = points_of(q);
  std::string answer = text_of(q.value("answer", json("")));
  std::string given = trim_text(raw);
  g.student_answer = given;
  g.correct_answer = answer;
  auto join = [](const std::string& letters) {
    std::string out;
    for (char c : letters) {
      if (!out.empty()) out += ",";
      out.push_back(c);
    }
    return out;
  };
  switch (answer_kind(q)) {
    case AnswerKind::Single:
    case AnswerKind::Multiple: {
      auto want = option_letters(answer);
      auto got = option_letters(given);
      // Both sides are reduced to sorted letters and shown comma-joined, so "ca" against the key
      // "A,C" compares "AC" with "AC" and displays "A,C"; a key that is not pure letters is shown
      // as written and never matches.
      g.correct_answer = want ? join(*want) : answer;
      if (got) g.student_answer = join(*got);
      g.is_correct = want && got && *want == *got;
      break;
    }
    case AnswerKind::TrueFalse: {
      // answer_kind returns TrueFalse only when the key resolves, so `want` always has a value
      // here.
      auto want = truth(q, answer);
      auto got = truth(q, given);
      g.correct_answer = *want ? "对" : "错";
      if (got) g.student_answer = *got ? "对" : "错";
      // An unrecognised student answer is wrong and is shown back as typed.
      g.is_correct = got && *got == *want;
      break;
    }
    case AnswerKind::FillBlank:
      g.correct_answer = trim_text(answer);
      // Exact match after trimming both sides, with no case folding; a blank answer is never
      // correct.
      g.is_correct = !given.empty() && given == g.correct_answer;
      break;
    case AnswerKind::Open:
      break;
  }
  // Scoring is all-or-nothing: full points when correct, 0 otherwise.
  if (g.is_correct && *g.is_correct) g.earned = g.points;
  return g;
}

json score_value(double v) {
  double r = std::round(v * 100) / 100;
  if (r == std::floor(r) && std::fabs(r) < 1e15) return json(static_cast<int64_t>(r));
  return json(r);
}

// Non-integers print with two decimals and lose trailing zeros: 7.5 gives "7.50" then "7.5"; 10
// gives "10".
std::string score_text(double v) {
  json j = score_value(v);
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", j.get<double>());
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace lumora::service
