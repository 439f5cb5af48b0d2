#pragma once
// Small files made in the tests.
#include <string>
#include <vector>

namespace lumora::service::testing {

// A minimal .pptx whose slides hold the given paragraphs (one vector per slide).
std::string make_pptx(const std::vector<std::vector<std::string>>& slides);

// Names and sizes of the entries of a ZIP held in memory ({} when unreadable).
std::vector<std::string> zip_entries(const std::string& bytes);
// One entry's text ("" when absent).
std::string zip_entry(const std::string& bytes, const std::string& name);

}  // namespace lumora::service::testing
