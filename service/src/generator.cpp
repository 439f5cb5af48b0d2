/*
 * Builds practice questions from slide texts. The texts are cut into short Chinese sentences that
 * serve as true facts, and each sentence gets a false twin made by swapping one word for its
 * opposite. A Pool puts these facts ahead of a fixed set of inquiry facts and hands them out
 * through a cursor that wraps around, while the wrong options are drawn from the facts just ahead
 * of that cursor. Single-choice, true/false and scenario questions all draw from one shared pool
 * per call. A seed of 0 keeps the text order; any other seed shuffles.
 */
#include "generator.h"

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "lesson_reports.h"

namespace lumora::service {

namespace {

// Opposites used to turn a true sentence into a false one. Longer words come
// first so that a word inside a longer one is not hit.
const std::vector<std::pair<std::string, std::string>> kOpposites = {
    {"不能", "能"}, {"不会", "会"}, {"不需要", "需要"}, {"不同", "相同"}, {"增加", "减少"},
    {"升高", "降低"}, {"上升", "下降"}, {"变大", "变小"}, {"变长", "变短"}, {"变快", "变慢"},
    {"吸收", "放出"}, {"吸热", "放热"}, {"加快", "减慢"}, {"绝缘体", "导体"}, {"蒸发", "凝结"},
    {"融化", "凝固"}, {"膨胀", "收缩"}, {"白天", "夜晚"}, {"东方", "西方"}, {"向东", "向西"},
    {"顺时针", "逆时针"}, {"越高", "越低"}, {"越大", "越小"}, {"越多", "越少"}, {"越快", "越慢"},
    {"越长", "越短"}, {"最大", "最小"}, {"最多", "最少"}, {"有利于", "不利于"}, {"可以", "不可以"},
    {"属于", "不属于"}, {"容易", "不容易"}, {"一定", "不一定"},
};

// Inquiry facts used when the texts give too little: {true, false}.
const std::vector<std::pair<std::string, std::string>> kMethodFacts = {
    {"做对比实验时，一次只改变一个条件，其他条件保持相同", "做对比实验时，可以同时改变多个条件，这样更快得出结论"},
    {"实验数据要如实记录，不能随意修改", "实验数据不符合预想时，可以修改成预想的结果"},
    {"重复做几次实验，可以减少偶然因素带来的误差", "实验只需要做一次，结果就一定可靠"},
    {"观察要有目的、有顺序地进行，并及时记录", "观察时只要看一眼，不需要记录"},
    {"科学结论要有事实和证据支持", "科学结论不需要证据，只要大家同意就行"},
    {"使用酒精灯、热水等器材时，要遵守安全规则", "使用酒精灯时可以用一个酒精灯去点燃另一个酒精灯"},
};

struct Fact {
  std::string truth;
  std::string falsehood;  // may be empty
  int page = -1;          // 1-based text index, -1 for inquiry facts
};

// A lead byte from 0xE4 to 0xE9 starts a three-byte UTF-8 character from U+4000 to U+9FFF, the
// block holding the common Chinese characters.
bool has_cjk(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xE4 && c <= 0xE9) return true;
  }
  return false;
}

// Separators are tried in list order at each byte. Adjacent separators produce empty pieces, which
// callers drop. Bytes of 0x80 and above belong to non-ASCII UTF-8 characters.
std::vector<std::string> split_any(const std::string& s, const std::vector<std::string>& seps) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    // Slide paragraphs arrive joined by one space: a space next to Chinese
    // text ends a sentence, a space between Latin words does not.
    if (s[i] == ' ' && ((i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0x80) ||
                        (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80))) {
      out.push_back(s.substr(start, i - start));
      start = ++i;
      continue;
    }
    bool hit = false;
    for (const auto& sep : seps) {
      if (s.compare(i, sep.size(), sep) == 0) {
        out.push_back(s.substr(start, i - start));
        i += sep.size();
        start = i;
        hit = true;
        break;
      }
    }
    if (!hit) ++i;
  }
  out.push_back(s.substr(start));
  return out;
}

bool starts(const std::string& s, size_t pos, const std::string& p) { return s.compare(pos, p.size(), p) == 0; }

// Drops list bullets and numbering such as "•", "1.", "2、", "（3）", "一、".
std::string strip_bullet(std::string s) {
  static const std::vector<std::string> bullets = {"•", "·", "●", "○", "■", "◆", "▶", "-", "*", "—", "√"};
  s = trim_text(s);
  // Repeats until no bullet matches, so "• - 水会蒸发" loses both marks.
  for (bool hit = true; hit;) {
    hit = false;
    for (const auto& b : bullets)
      if (starts(s, 0, b)) {
        s = trim_text(s.substr(b.size()));
        hit = true;
      }
  }
  static const std::vector<std::string> numerals = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "一", "二",
                                                    "三", "四", "五", "六", "七", "八", "九", "十"};
  size_t pos = 0;
  bool paren = false;
  if (starts(s, 0, "(")) pos = 1, paren = true;
  else if (starts(s, 0, "（")) pos = 3, paren = true;
  size_t digits_from = pos;
  // Greedy run of numerals: "十二、" consumes both characters and "12." consumes both digits.
  for (bool hit = true; hit;) {
    hit = false;
    for (const auto& n : numerals)
      if (starts(s, pos, n)) {
        pos += n.size();
        hit = true;
      }
  }
  if (pos == digits_from) return s;
  // Numbering is removed only when the matching closing mark follows. "2020年…" and "（3" without
  // "）" stay as they are.
  for (const char* close : paren ? std::vector<const char*>{")", "）"} : std::vector<const char*>{"、", ".", "．"})
    if (starts(s, pos, close)) return trim_text(s.substr(pos + std::string(close).size()));
  return s;
}

std::vector<Fact> facts_of(const std::vector<std::string>& texts) {
  std::vector<Fact> facts;
  std::set<std::string> seen;
  for (size_t t = 0; t < texts.size(); ++t) {
    for (auto piece : split_any(texts[t], {"。", "！", "？", "；", "!", "?", ";", "\n", "\r", "  ", "\t"})) {
      std::string s = strip_bullet(piece);
      // Pieces without Chinese characters are dropped, such as pure English or numbers.
      if (s.empty() || !has_cjk(s)) continue;
      size_t n = utf8_length(s);
      if (n < 6 || n > 60) continue;
      // A sentence ending in an ASCII or full-width colon introduces a list, not a fact, so it is
      // skipped.
      if (s.size() >= 3 && (s.compare(s.size() - 3, 3, "：") == 0 || s.back() == ':')) continue;
      // Duplicates across all texts are dropped, and the page records the first text (1-based)
      // where the sentence appeared.
      if (!seen.insert(s).second) continue;
      facts.push_back({s, falsify(s), static_cast<int>(t + 1)});
    }
  }
  return facts;
}

std::string letter(size_t i) { return std::string(1, static_cast<char>('A' + i)); }

std::string page_note(const Fact& f) {
  return f.page > 0 ? "第 " + std::to_string(f.page) + " 页" : "科学探究的基本要求";
}

// The pool is never empty because the six inquiry facts are always appended after the text facts.
// Each group is shuffled on its own, so the inquiry facts stay at the end. facts is not changed
// after construction, so references returned by take stay valid.
struct Pool {
  std::vector<Fact> facts;       // from the texts, then inquiry facts
  size_t next = 0;
  std::mt19937 rng;

  Pool(const std::vector<std::string>& texts, int seed) : rng(static_cast<unsigned>(seed)) {
    facts = facts_of(texts);
    std::vector<Fact> method;
    for (const auto& m : kMethodFacts) method.push_back({m.first, m.second, -1});
    if (seed != 0) {
      std::shuffle(facts.begin(), facts.end(), rng);
      std::shuffle(method.begin(), method.end(), rng);
    }
    facts.insert(facts.end(), method.begin(), method.end());
  }
  // The cursor wraps modulo the size, so asking for more questions than facts reuses facts in the
  // same order.
  const Fact& take() { return facts[next++ % facts.size()]; }
  // Up to n false statements not taken from `except`.
  std::vector<std::string> falsehoods(const Fact& except, size_t n) {
    std::vector<std::string> out;
    // The scan starts at the cursor, which is just past the fact take returned. It skips facts
    // with the same truth and repeated falsehoods, and can return fewer than n.
    for (size_t k = 0; k < facts.size() && out.size() < n; ++k) {
      const Fact& f = facts[(next + k) % facts.size()];
      if (f.truth == except.truth || f.falsehood.empty()) continue;
      if (std::find(out.begin(), out.end(), f.falsehood) == out.end()) out.push_back(f.falsehood);
    }
    // The fact's own false twin is used only as a last resort, so a choice question does not
    // usually pair a sentence with its reworded copy.
    if (out.size() < n && !except.falsehood.empty() &&
        std::find(out.begin(), out.end(), except.falsehood) == out.end())
      out.push_back(except.falsehood);
    return out;
  }
};

NewQuestion choice_from(Pool& pool, const std::string& topic, const std::string& stem) {
  const Fact& f = pool.take();
  std::vector<std::string> wrong = pool.falsehoods(f, 3);
  std::vector<std::string> opts = wrong;
  // The right answer's position is random over all options: with three wrong options it lands on
  // A–D, and with none the question has only option A.
  size_t correct = pool.rng() % (wrong.size() + 1);
  opts.insert(opts.begin() + static_cast<long>(correct), f.truth);
  NewQuestion q;
  q.type = kSingleChoice;
  q.title = topic.empty() ? "课堂练习" : topic + " · 选择题";
  q.content = stem;
  q.options = json::object();
  for (size_t i = 0; i < opts.size(); ++i) q.options[letter(i)] = opts[i];
  q.answer = letter(correct);
  q.analysis = "正确的说法来自" + page_note(f) + "：「" + f.truth + "」。其余选项改动了关键词，说法不成立。" + kGeneratorNote + "。";
  return q;
}

NewQuestion true_false_from(Pool& pool, const std::string& topic, bool want_false) {
  const Fact& f = pool.take();
  // A false statement is asked for but is only used when the fact has a false twin; otherwise the
  // true sentence is shown and the answer is A.
  bool is_false = want_false && !f.falsehood.empty();
  NewQuestion q;
  q.type = kTrueFalse;
  q.title = topic.empty() ? "课堂练习" : topic + " · 判断题";
  q.content = "判断：" + (is_false ? f.falsehood : f.truth) + "。";
  q.options = json{{"A", "正确"}, {"B", "错误"}};
  q.answer = is_false ? "B" : "A";
  q.analysis = (is_false ? "说法错误。" + page_note(f) + "的原句是：「" + f.truth + "」。"
                         : "说法正确，见" + page_note(f) + "。") +
               kGeneratorNote + "。";
  return q;
}

std::string choice_stem(const std::string& topic) {
  return topic.empty() ? "下列说法正确的是（　）" : "根据「" + topic + "」的学习内容，下列说法正确的是（　）";
}

}  // namespace

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string> candidate_sentences(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (auto& f : facts_of(texts)) out.push_back(f.truth);
  return out;
}

// Across all pairs, the earliest occurrence of either word wins and is swapped for its partner.
// Because the comparison is strict, the pair listed first wins a tie at the same position.
std::string falsify(const std::string& sentence) {
  size_t best = std::string::npos;
  const std::pair<std::string, std::string>* hit = nullptr;
  bool forward = true;
  for (const auto& p : kOpposites) {
    size_t a = sentence.find(p.first);
    size_t b = sentence.find(p.second);
    // "能" inside "不能" is not a separate hit.
    if (b != std::string::npos && p.first.find(p.second) != std::string::npos) {
      while (b != std::string::npos && b >= p.first.size() - p.second.size() &&
             sentence.compare(b - (p.first.size() - p.second.size()), p.first.size(), p.first) == 0)
        b = sentence.find(p.second, b + p.second.size());
    }
    if (a != std::string::npos && (best == std::string::npos || a < best)) {
      best = a;
      hit = &p;
      forward = true;
    }
    if (b != std::string::npos && (best == std::string::npos || b < best)) {
      best = b;
      hit = &p;
      forward = false;
    }
  }
  if (!hit) return "";
  const std::string& from = forward ? hit->first : hit->second;
  const std::string& to = forward ? hit->second : hit->first;
  std::string out = sentence;
  out.replace(best, from.size(), to);
  // An empty result means no opposite applies; callers treat this as a fact without a false twin.
  return out == sentence ? "" : out;
}

std::string topic_from_title(const std::string& title) {
  std::string t = title;
  for (const char* ext : {".pptx", ".PPTX", ".ppt", ".PPT", ".Pptx", ".Ppt"}) {
    std::string e = ext;
    // The title must be longer than the extension, so a bare ".pptx" is kept. Only one extension
    // is removed.
    if (t.size() > e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0) {
      t.resize(t.size() - e.size());
      break;
    }
  }
  return trim_text(t);
}

std::vector<NewQuestion> generate_quiz(const std::vector<std::string>& texts, const std::string& topic, int count) {
  std::random_device rd;
  // OR-ing with 1 makes the seed nonzero, so quizzes are always shuffled.
  Pool pool(texts, static_cast<int>(rd() | 1u));
  std::vector<NewQuestion> out;
  for (int i = 0; i < count; ++i) {
    // Even positions get choice questions and odd positions get true/false. Among the true/false
    // questions, positions 1, 5, 9… ask for a false statement and 3, 7, 11… for a true one.
    if (i % 2 == 0) out.push_back(choice_from(pool, topic, choice_stem(topic)));
    else out.push_back(true_false_from(pool, topic, (i / 2) % 2 == 0));
  }
  return out;
}

std::vector<NewQuestion> generate_choice(const std::vector<std::string>& texts, const std::string& topic, int count,
                                         int seed) {
  Pool pool(texts, seed);
  std::vector<NewQuestion> out;
  for (int i = 0; i < count; ++i) out.push_back(choice_from(pool, topic, choice_stem(topic)));
  return out;
}

std::vector<NewQuestion> generate_scenarios(const std::vector<std::string>& texts, const std::string& topic,
                                            const std::string& type, int count, int subs, int seed) {
  Pool pool(texts, seed);
  std::vector<NewQuestion> out;
  bool experiment = type == kExperiment;
  for (int i = 0; i < count; ++i) {
    NewQuestion parent;
    parent.type = experiment ? kExperiment : kScenario;
    parent.title = (topic.empty() ? std::string("科学") : topic) + (experiment ? " · 实验探究" : " · 生活情境");
    std::string records;
    for (int k = 0; k < 3; ++k) {
      // The three records look ahead without moving the cursor. The first sub-question's take then
      // returns the first record, so its correct option is a sentence the student can see.
      const Fact& f = pool.facts[(pool.next + static_cast<size_t>(k)) % pool.facts.size()];
      records += std::to_string(k + 1) + ". " + f.truth + "。\n";
    }
    parent.content = experiment
                         ? "**实验探究**：为了研究「" + (topic.empty() ? std::string("本课问题") : topic) +
                               "」，同学们分组做了实验，并把观察到的现象整理如下：\n\n" + records +
                               "\n请根据实验记录回答下面的小题。"
                         : "**生活情境**：学习「" + (topic.empty() ? std::string("本课内容") : topic) +
                               "」后，小明在生活中留意到相关现象，并和同学一起整理了下面的记录：\n\n" + records +
                               "\n请结合记录回答下面的小题。";
    parent.answer = "见各小题";
    parent.analysis = std::string(kGeneratorNote) + "，小题由记录中的原句和改动后的说法组成。";
    // The parent carries no points of its own; the sub-questions hold them.
    parent.score = 0;
    for (int s = 0; s < subs; ++s) {
      std::string stem = s == 0 && experiment ? "关于这个实验，下列说法正确的是（　）" : choice_stem(topic);
      NewQuestion sub = choice_from(pool, topic, stem);
      // The title is cleared so sub-questions appear under the parent's title.
      sub.title = "";
      parent.subs.push_back(std::move(sub));
    }
    out.push_back(std::move(parent));
  }
  return out;
}

}  // namespace lumora::service
