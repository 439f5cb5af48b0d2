#include "platform/dangerous_types.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace lumora {

namespace {

// Windows' list of file types that are unsafe to open (the attachment
// manager's high-risk types and the shell's "always unsafe" class), plus the
// Linux desktop's launchers, scripts and packages, because the same host runs
// there with xdg-open.
// Grouped by kind, several to a line.
// clang-format off
constexpr std::string_view kDangerous[] = {
    // Windows programs, libraries and installers
    "exe", "com", "scr", "pif", "cpl", "dll", "ocx", "sys", "drv", "msi", "msp", "mst", "msc", "msix",
    "msixbundle", "appx", "appxbundle", "appref-ms", "application", "gadget", "diagcab", "diagcfg", "diagpkg",
    // scripts and script hosts
    "bat", "cmd", "vb", "vbe", "vbs", "js", "jse", "ws", "wsc", "wsf", "wsh", "ps1", "ps1xml", "ps2", "ps2xml",
    "psc1", "psc2", "psd1", "psm1", "msh", "msh1", "msh2", "mshxml", "msh1xml", "msh2xml", "hta", "sct", "jar",
    "py", "pyw", "pl", "rb", "php",
    // shortcuts and shell links
    "lnk", "url", "website", "scf", "shb", "shs", "xnk", "library-ms", "searchconnector-ms", "settingcontent-ms",
    "glk", "appcontent-ms",
    // registry, settings and help that can run code
    "reg", "inf", "ins", "isp", "its", "chm", "hlp", "hpj", "cnt", "crt", "cer", "der", "grp", "fxp", "mcf",
    "prf", "prg", "pst", "ops", "pcd", "plg", "vsmacros", "vsw", "tmp", "mof", "xbap", "xll", "xlam", "ppam",
    // Access and database objects that run macros on open
    "ade", "adp", "mad", "maf", "mag", "mam", "maq", "mar", "mas", "mat", "mau", "mav", "maw", "mda", "mdb",
    "mde", "mdt", "mdw", "mdz", "accde",
    // Linux launchers, scripts and packages
    "desktop", "sh", "bash", "zsh", "csh", "ksh", "run", "bin", "appimage", "deb", "rpm", "snap", "flatpakref",
};
// clang-format on

}  // namespace

bool is_dangerous_file_type(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return std::find(std::begin(kDangerous), std::end(kDangerous), ext) != std::end(kDangerous);
}

}  // namespace lumora
