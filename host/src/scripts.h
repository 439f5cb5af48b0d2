#pragma once
// The PowerShell scripts the host runs, built in one place so that the
// commands, the Linux automation stand-in and the tests all use the same text.
//
// Every value is inserted with quote_for_powershell() between the single
// quotes each template writes itself, so no value can end its quoted string.
// Paths are passed as UTF-8 text (unrepresentable characters already replaced
// by U+FFFD by the caller).
#include <string>
#include <string_view>

namespace lumora {

// Cloud slide rendering: one line, no line end. Run with a 45-second limit.
std::string download_script(std::string_view url, std::string_view path);

// Cloud slide rendering: PowerPoint, else WPS, exports every slide of
// `ppt_path` as a 1280x720 PNG into `slides_dir`. Begins with a line feed and
// ends every line with one. Run with a 25-second limit.
std::string export_slides_script(std::string_view ppt_path, std::string_view slides_dir);

// Opens a file with its associated program: one line, no line end.
std::string open_script(std::string_view path);

// Downloads `url` to `local_path`, then opens it (two lines joined by a line
// feed, no line end after the second). The opening line is left out when
// `local_path` has a file type that is dangerous to open
// (platform/dangerous_types.h); the file is then only downloaded.
std::string download_and_open_script(std::string_view url, std::string_view local_path);

// Writes the full name of the presentation open in PowerPoint, else WPS,
// or an empty line. Fixed text, no input.
std::string detect_script();

}  // namespace lumora
