#pragma once
// The local rule-based question generator standing in for the AI: questions
// are built from sentences of the given texts (slide texts or a lesson's key
// points). A true statement is the text's own sentence; false ones are the
// same sentences with one science word turned into its opposite.
#include <string>
#include <vector>

#include "papers.h"

namespace lumora::service {

// Sentences worth asking about, in text order, de-duplicated.
std::vector<std::string> candidate_sentences(const std::vector<std::string>& texts);

// The sentence with one word swapped for its opposite, or "" when no known
// word occurs.
std::string falsify(const std::string& sentence);

// `count` questions: choice and true/false alternate (choice first). Every
// analysis says that the local rule-based generator made it.
std::vector<NewQuestion> generate_quiz(const std::vector<std::string>& texts, const std::string& topic, int count);

// `count` choice questions only.
std::vector<NewQuestion> generate_choice(const std::vector<std::string>& texts, const std::string& topic, int count,
                                         int seed = 0);

// Scenario ("情境题") or experiment ("实验题") questions with `subs` choice
// sub-questions each.
std::vector<NewQuestion> generate_scenarios(const std::vector<std::string>& texts, const std::string& topic,
                                            const std::string& type, int count, int subs, int seed = 0);

// The lesson topic of a presentation title: the title without a final
// ".pptx"/".ppt" (any case), trimmed.
std::string topic_from_title(const std::string& title);

size_t utf8_length(const std::string& s);

inline constexpr const char* kGeneratorNote = "本题由本地规则出题器生成（非大模型）";

}  // namespace lumora::service
