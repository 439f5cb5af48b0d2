#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "text/utf8.h"

namespace fs = std::filesystem;

namespace lumora {

namespace {

constexpr const char* kUserDirError = "获取用户目录失败";

// An environment value that can stand for a folder: set, not empty, valid text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// XDG base directories must be absolute; relative values are to be ignored.
std::optional<fs::path> env_absolute_dir(const char* name) {
  auto text = env_text(name);
  if (!text || (*text)[0] != '/') return std::nullopt;
  return fs::path(*text);
}

// The XDG_DOWNLOAD_DIR entry of user-dirs.dirs: "$HOME/sub" or "/abs/path",
// in double quotes, with backslash escapes.
std::optional<fs::path> download_dir_from_user_dirs(const fs::path& home) {
  fs::path config = env_absolute_dir("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() != '"') continue;
    l.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\\' && i + 1 < l.size()) {
        value += l[++i];
      } else if (l[i] == '"') {
        closed = true;
        break;
      } else {
        value += l[i];
      }
    }
    if (!closed || !is_valid_utf8(value)) continue;
    fs::path dir;
    if (value.starts_with("$HOME")) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      // "$HOME" alone means the folder is disabled.
      if (rest.empty()) continue;
      dir = home / rest;
    } else if (!value.empty() && value[0] == '/') {
      dir = value;
    } else {
      continue;
    }
    if (dir.lexically_normal() == home.lexically_normal()) continue;
    found = dir;  // the last entry wins, as when the file is sourced by a shell
  }
  return found;
}

}  // namespace

Result<fs::path> app_data_dir() {
  if (auto data_home = env_absolute_dir("XDG_DATA_HOME")) return *data_home / kBundleIdentifier;
  auto home = env_text("HOME");
  if (!home || (*home)[0] != '/') return Error{"无法确定用户主目录（HOME 未设置或无效）"};
  return fs::path(*home) / ".local" / "share" / kBundleIdentifier;
}

Result<fs::path> downloads_dir() {
  auto home_text = env_text("HOME");
  if (!home_text || (*home_text)[0] != '/') return Error{kUserDirError};
  const fs::path home(*home_text);
  if (auto dir = env_absolute_dir("XDG_DOWNLOAD_DIR")) return *dir;
  if (auto dir = download_dir_from_user_dirs(home)) return *dir;
  return home / "Downloads";
}

std::string path_to_text(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace lumora
