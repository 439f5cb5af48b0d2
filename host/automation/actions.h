#pragma once
// What the automation stand-in does for each script form. Each returns the
// process exit code and writes any message to standard error.
#include <string>

namespace lumora::automation {

// HTTP(S) download with redirects and TLS verification, written to a
// temporary name beside `path` and renamed when complete.
int download(const std::string& url, const std::string& path);

// Opens an existing file with xdg-open; refuses dangerous file types.
int open_file(const std::string& path);

// LibreOffice headless to PDF, then pdftoppm to 1280x720 PNG files
// "Slide<n>.PNG" in `slides_dir`. Without an office suite it ends at once
// with no images. Always 0, like the silenced COM script.
int export_slides(const std::string& ppt_path, const std::string& slides_dir);

// Prints the full path of the .pptx open in LibreOffice Impress, else in WPS
// Presentation, or an empty line: from the files the office process holds
// open, else from its command line. `proc_root` is /proc outside tests.
int detect(const std::string& proc_root = "/proc");

// The detection itself, for tests: the path, or empty.
std::string find_open_presentation(const std::string& proc_root);

}  // namespace lumora::automation
