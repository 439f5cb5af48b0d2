#pragma once
// Comma-separated tables for spreadsheet programs (UTF-8 with a BOM, CRLF).
#include <string>
#include <vector>

namespace lumora::service {

// One field, quoted when needed. `text` fields that a spreadsheet would run
// as a formula (=, +, -, @, tab, CR first) are prefixed with ' to stay text.
std::string csv_field(const std::string& raw, bool text);

class CsvWriter {
 public:
  CsvWriter() : out_("\xEF\xBB\xBF") {}  // BOM: spreadsheet programs then read UTF-8
  // Fields already made with csv_field.
  void row(const std::vector<std::string>& fields);
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

}  // namespace lumora::service
