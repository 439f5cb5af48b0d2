/*
 * Builds spreadsheet tables: csv_field quotes and guards single fields, and CsvWriter::row joins
 * already-quoted fields with commas into CRLF rows.
 */
#include "csv.h"

namespace lumora::service {

std::string csv_field(const std::string& raw, bool text) {
  std::string s = raw;
  if (text && !s.empty() && std::string("=+-@\t\r").find(s[0]) != std::string::npos) s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside becomes two: a"b turns into "a""b".
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

void CsvWriter::row(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out_ += ',';
    out_ += fields[i];
  }
  out_ += "\r\n";
}

}  // namespace lumora::service
