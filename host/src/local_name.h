#pragma once
// The name under which a page-supplied file name is stored: only its final
// component, so nothing a page sends can place a file outside its folder.
#include <string>
#include <string_view>

namespace lumora {

#ifdef _WIN32
inline constexpr bool kWindowsNameRules = true;
#else
inline constexpr bool kWindowsNameRules = false;
#endif

// Final component of `filename` ("/" and "\" both separate; "." components
// are skipped); `default_name` when there is none or it is "..". A NUL
// becomes "_". With Windows rules a ":" (drive or stream marker) becomes "_"
// and a device name (CON, NUL, COM1, ...) gets a "_" prefix; elsewhere such
// names are ordinary files.
std::string local_file_name(std::string_view filename, std::string_view default_name,
                            bool windows_rules = kWindowsNameRules);

}  // namespace lumora
