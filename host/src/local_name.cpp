#include "local_name.h"

#include <array>
#include <cctype>

namespace lumora {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Windows opens the device, not a file, for these names with any extension
// and trailing blanks or dots ("con", "Nul.txt", "COM1 .log").
bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  const std::string upper = ascii_upper(base);
  static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto f : fixed)
    if (upper == f) return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
      std::isdigit(static_cast<unsigned char>(upper[3])))
    return true;
  // COM¹ COM² COM³ and LPT¹..³ (superscript digits in UTF-8).
  if (upper.size() == 5 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    const std::string_view tail = std::string_view(upper).substr(3);
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

std::string local_file_name(std::string_view filename, std::string_view default_name, bool windows_rules) {
  // Walk the components from the end: skip empty ones and ".".
  size_t end = filename.size();
  std::string_view last;
  while (end > 0) {
    size_t start = end;
    while (start > 0 && !is_separator(filename[start - 1])) --start;
    std::string_view component = filename.substr(start, end - start);
    if (!component.empty() && component != ".") {
      last = component;
      break;
    }
    end = start > 0 ? start - 1 : 0;
  }
  if (last.empty() || last == "..") return std::string(default_name);

  std::string name(last);
  for (char& c : name) {
    if (c == '\0') c = '_';
    if (windows_rules && c == ':') c = '_';
  }
  if (windows_rules) {
    // Windows drops trailing dots and blanks, which could turn "x.." into "x" or ".. " into "..".
    size_t keep = name.size();
    while (keep > 0 && (name[keep - 1] == '.' || name[keep - 1] == ' ')) --keep;
    for (size_t i = keep; i < name.size(); ++i) name[i] = '_';
  }
  if (windows_rules && is_windows_device_name(name)) name = std::string("_").append(name);
  return name;
}

}  // namespace lumora
