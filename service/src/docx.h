#pragma once
// Word (.docx) files: WordprocessingML parts zipped with libzip.
#include <string>

#include "context.h"

namespace lumora::service {

// A paper as a Word document: the title, an info line, every question with
// its options and sub-questions, then the answers and explanations.
// `questions` are question records (see question_record).
std::string paper_docx(const std::string& title, const std::string& info, const json& questions);

}  // namespace lumora::service
