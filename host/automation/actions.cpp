#include "actions.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dangerous_types.h"

extern char** environ;

namespace lumora::automation {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) {
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

// One line on standard error: what the host shows after its own prefix.
void fail_line(const std::string& message) { std::cerr << message << std::endl; }

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = ::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

// Starts a program with every standard stream on the null device.
std::optional<pid_t> spawn_quiet(const std::vector<std::string>& argv, bool new_session, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = os_error(rc);
    return std::nullopt;
  }
  return pid;
}

// Exit code of a finished child, 128 + signal when it was killed.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::optional<int> run_quiet(const std::vector<std::string>& argv, std::string& error) {
  auto pid = spawn_quiet(argv, false, error);
  if (!pid) return std::nullopt;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = os_error(errno);
      return std::nullopt;
    }
  }
  return exit_code_of(status);
}

// --- download -----------------------------------------------------------

struct Transfer {
  int fd = -1;
  int write_errno = 0;
  std::string status_line;  // of the last response (redirects have their own)
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    const ssize_t n = ::write(t->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return 0;  // makes curl stop with a write error
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    t->status_line = line;
  }
  return size * count;
}

// "HTTP/1.1 404 Not Found" -> "Not Found"; HTTP/2 has no reason phrase.
std::string reason_phrase(const std::string& status_line) {
  const auto first = status_line.find(' ');
  if (first == std::string::npos) return {};
  const auto second = status_line.find(' ', first + 1);
  if (second == std::string::npos) return {};
  return status_line.substr(second + 1);
}

// The temporary file of the download in progress, for the SIGTERM handler:
// a download stopped at its time limit leaves nothing behind.
char g_temp_file[4096];

void remove_temp_and_end(int sig) {
  if (g_temp_file[0]) ::unlink(g_temp_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Creates the temporary file and arms the handler in one step, with the
// signal held off meanwhile so no file is created that the handler misses.
int make_temp_file(std::string& temp) {
  if (temp.size() >= sizeof g_temp_file) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &term, &old);
  const int fd = ::mkstemp(temp.data());
  if (fd >= 0) {
    std::memcpy(g_temp_file, temp.c_str(), temp.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_end;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
  const int saved = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

// The temporary file is renamed or removed: nothing left for the handler.
void forget_temp_file() {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &term, &old);
  g_temp_file[0] = '\0';
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int download(const std::string& url, const std::string& path) {
  const fs::path target = fs::absolute(fs::path(path));
  std::string temp = (target.parent_path() / ".lumora-download-XXXXXX").string();
  const int fd = make_temp_file(temp);
  if (fd < 0) {
    fail_line("无法写入文件 " + target.string() + ": " + os_error(errno));
    return 1;
  }
  // mkstemp makes the file private; a finished download gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  Transfer transfer;
  transfer.fd = fd;
  char curl_error[CURL_ERROR_SIZE] = {0};
  CURL* curl = curl_easy_init();
  if (!curl) {
    ::close(fd);
    ::unlink(temp.c_str());
    forget_temp_file();
    fail_line("下载失败: 无法初始化网络库");
    return 1;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  // Only web addresses, also after a redirect: a page-supplied address must
  // not read local files or reach other protocols.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls completely for a minute is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Tavessa-Automation/1.0");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  std::string failure;
  if (rc == CURLE_WRITE_ERROR && transfer.write_errno != 0) {
    failure = "无法写入文件 " + target.string() + ": " + os_error(transfer.write_errno);
  } else if (rc != CURLE_OK) {
    failure = std::string("无法连接到远程服务器: ") + (curl_error[0] ? curl_error : curl_easy_strerror(rc));
  } else if (status >= 400) {
    const std::string reason = reason_phrase(transfer.status_line);
    failure = "远程服务器返回错误: (" + std::to_string(status) + ")" + (reason.empty() ? "" : " " + reason) + "。";
  } else if (::fsync(fd) != 0) {
    failure = "无法写入文件 " + target.string() + ": " + os_error(errno);
  }
  if (::close(fd) != 0 && failure.empty()) failure = "无法写入文件 " + target.string() + ": " + os_error(errno);
  if (failure.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
    failure = "无法写入文件 " + target.string() + ": " + os_error(errno);
  if (!failure.empty()) ::unlink(temp.c_str());
  forget_temp_file();
  if (!failure.empty()) {
    // one line, whatever the server or library put into its text
    std::replace(failure.begin(), failure.end(), '\n', ' ');
    std::replace(failure.begin(), failure.end(), '\r', ' ');
    fail_line(failure);
    return 1;
  }
  return 0;
}

// --- open -----------------------------------------------------------------

int open_file(const std::string& path) {
  if (is_dangerous_file_type(path)) {
    fail_line("拒绝打开可能有害的文件类型: " + path);
    return 1;
  }
  std::error_code ec;
  if (!fs::exists(fs::path(path), ec)) {
    fail_line("找不到文件: " + path);
    return 1;
  }
  const std::string absolute = fs::absolute(fs::path(path), ec).string();
  std::string error;
  // Its own session, so the opened program outlives us and never holds the
  // host's pipes.
  auto pid = spawn_quiet({"xdg-open", absolute}, true, error);
  if (!pid) {
    fail_line("无法启动 xdg-open: " + error);
    return 1;
  }
  // xdg-open either fails quickly (no program for the type) or hands over to
  // the program, sometimes waiting for it to close: a few seconds without an
  // answer mean the program is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      const int code = exit_code_of(status);
      if (code == 0) return 0;
      fail_line("没有可打开此文件的程序: " + path + " (xdg-open 退出码 " + std::to_string(code) + ")");
      return 1;
    }
    if (r < 0 && errno != EINTR) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// --- export ---------------------------------------------------------------

namespace {

// Slide number from the digits of a pdftoppm page file name ("p-07.png").
std::optional<unsigned long> page_number(const std::string& stem) {
  std::string digits;
  for (char c : stem)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return std::nullopt;
  return std::stoul(digits);
}

bool move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // The work folder may sit on another file system.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

// Work folders left by an export that was stopped from outside.
void remove_stale_work_dirs(const fs::path& tmp) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("lumora-export-")) continue;
    std::error_code ec2;
    const auto age = now - fs::last_write_time(it->path(), ec2);
    if (!ec2 && age > std::chrono::hours(2)) fs::remove_all(it->path(), ec2);
  }
}

// A LibreOffice profile made by an earlier export and copied into each new
// throw-away profile: a fresh profile costs LibreOffice a second start.
fs::path profile_template() {
  const char* cache = ::getenv("XDG_CACHE_HOME");
  const char* home = ::getenv("HOME");
  if (cache && *cache) return fs::path(cache) / "lumora-automation" / "libreoffice-profile";
  if (home && *home) return fs::path(home) / ".cache" / "lumora-automation" / "libreoffice-profile";
  return {};
}

void seed_profile(const fs::path& profile) {
  const fs::path templ = profile_template();
  std::error_code ec;
  if (templ.empty() || !fs::is_directory(templ / "user", ec)) return;
  fs::copy(templ, profile, fs::copy_options::recursive, ec);
  if (ec) fs::remove_all(profile, ec);  // start fresh rather than from half a copy
}

// Keeps a profile that has just converted a file as the template, published
// by rename so a concurrent export never copies half of it.
void keep_as_template(const fs::path& profile) {
  const fs::path templ = profile_template();
  std::error_code ec;
  if (templ.empty() || fs::exists(templ, ec)) return;
  fs::create_directories(templ.parent_path(), ec);
  std::string staging = (templ.parent_path() / ".profile-XXXXXX").string();
  if (!::mkdtemp(staging.data())) return;
  fs::copy(profile, staging, fs::copy_options::recursive, ec);
  const bool copied = !ec;
  fs::remove(fs::path(staging) / "user" / ".lock", ec);
  if (!copied || ::rename(staging.c_str(), templ.c_str()) != 0) fs::remove_all(staging, ec);
}

}  // namespace

int export_slides(const std::string& ppt_path, const std::string& slides_dir) {
  std::error_code ec;
  const fs::path ppt = fs::absolute(fs::path(ppt_path), ec);
  auto soffice = find_program("soffice");
  if (!soffice) soffice = find_program("libreoffice");
  if (!soffice) {
    fail_line("未找到 LibreOffice，未导出幻灯片");
    return 0;
  }
  auto pdftoppm = find_program("pdftoppm");
  if (!pdftoppm) {
    fail_line("未找到 pdftoppm，未导出幻灯片");
    return 0;
  }
  if (!fs::is_regular_file(ppt, ec)) {
    fail_line("找不到文件: " + ppt_path);
    return 0;
  }
  const fs::path tmp = fs::temp_directory_path(ec);
  remove_stale_work_dirs(tmp);
  std::string work_template = (tmp / "lumora-export-XXXXXX").string();
  if (!::mkdtemp(work_template.data())) {
    fail_line("无法创建临时目录: " + os_error(errno));
    return 0;
  }
  const fs::path work = work_template;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{work};

  // A throw-away profile, so a LibreOffice the teacher has open does not
  // take the conversion over (or block it with its lock).
  seed_profile(work / "profile");
  std::string error;
  auto rc = run_quiet({soffice->string(), "-env:UserInstallation=file://" + (work / "profile").string(), "--headless",
                       "--invisible", "--nologo", "--norestore", "--nolockcheck", "--nodefault", "--convert-to", "pdf",
                       "--outdir", (work / "pdf").string(), ppt.string()},
                      error);
  fs::path pdf;
  for (fs::directory_iterator it(work / "pdf", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".pdf") pdf = it->path();
  if (pdf.empty()) {
    fail_line(rc ? "LibreOffice 未能转换此文件 (退出码 " + std::to_string(*rc) + ")"
                 : "无法启动 LibreOffice: " + error);
    return 0;
  }
  keep_as_template(work / "profile");
  fs::create_directories(work / "png", ec);
  rc = run_quiet({pdftoppm->string(), "-png", "-scale-to-x", "1280", "-scale-to-y", "720", pdf.string(),
                  (work / "png" / "page").string()},
                 error);
  if (!rc || *rc != 0)
    fail_line(rc ? "pdftoppm 失败 (退出码 " + std::to_string(*rc) + ")" : "无法启动 pdftoppm: " + error);
  fs::create_directories(fs::path(slides_dir), ec);
  for (fs::directory_iterator it(work / "png", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".png") continue;
    const auto n = page_number(it->path().stem().string());
    if (!n) continue;
    // Named like the office suites name their exports: only the number matters.
    if (!move_file(it->path(), fs::path(slides_dir) / ("Slide" + std::to_string(*n) + ".PNG")))
      fail_line("无法写入 " + slides_dir);
  }
  return 0;
}

// --- detect ---------------------------------------------------------------

namespace {

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///a/b%20c.pptx -> /a/b c.pptx
std::optional<std::string> file_url_path(const std::string& url) {
  std::string rest;
  if (url.starts_with("file:///")) rest = url.substr(7);
  else if (url.starts_with("file://localhost/")) rest = url.substr(16);
  else return std::nullopt;
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

struct Holder {
  unsigned long long start = 0;  // clock ticks since boot
  int pid = 0;
  std::string path;
};

enum class Suite { none, libreoffice, wps };

Suite suite_of(const std::string& argv0) {
  const std::string name = lower_ascii(fs::path(argv0).filename().string());
  for (const char* n : {"soffice", "soffice.bin", "oosplash", "libreoffice", "simpress", "loimpress", "impress"})
    if (name == n) return Suite::libreoffice;
  if (name == "wpp") return Suite::wps;
  return Suite::none;
}

unsigned long long start_time(const fs::path& proc_dir) {
  const std::string stat = read_whole(proc_dir / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // fields after the name start at 3 (state); the start time is field 22
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

bool is_pptx_name(const std::string& path) { return lower_ascii(path).ends_with(".pptx"); }

// The .pptx the process holds open: LibreOffice keeps each open document's
// file open. With several, the one opened last (its lock file is newest).
std::string open_document(const fs::path& proc_dir) {
  std::string best;
  fs::file_time_type best_time = fs::file_time_type::min();
  long best_fd = -1;
  std::error_code ec;
  for (fs::directory_iterator it(proc_dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    const fs::path target = fs::read_symlink(it->path(), ec2);
    if (ec2 || !target.is_absolute() || !is_pptx_name(target.string())) continue;
    const fs::path lock = target.parent_path() / (".~lock." + target.filename().string() + "#");
    fs::file_time_type when = fs::last_write_time(lock, ec2);
    if (ec2) when = fs::file_time_type::min();
    const long fd = std::strtol(it->path().filename().c_str(), nullptr, 10);
    if (best.empty() || when > best_time || (when == best_time && fd > best_fd)) {
      best = target.string();
      best_time = when;
      best_fd = fd;
    }
  }
  return best;
}

}  // namespace

std::string find_open_presentation(const std::string& proc_root) {
  std::optional<Holder> best[3];
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string raw = read_whole(it->path() / "cmdline");
    std::vector<std::string> args;
    for (size_t start = 0; start < raw.size();) {
      size_t end0 = raw.find('\0', start);
      if (end0 == std::string::npos) end0 = raw.size();
      args.push_back(raw.substr(start, end0 - start));
      start = end0 + 1;
    }
    if (args.empty()) continue;
    const Suite suite = suite_of(args[0]);
    if (suite == Suite::none) continue;
    std::string found = open_document(it->path());
    const bool from_fd = !found.empty();
    bool background = false;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      // conversions (our own export among them) show no presentation to anyone
      if (a == "--headless" || a == "--convert-to" || a == "--print-to-file" || a == "--cat") background = true;
      if (a.empty() || a[0] == '-') continue;
      std::string candidate = a;
      if (auto p = file_url_path(a)) candidate = *p;
      if (!is_pptx_name(candidate)) continue;
      if (candidate[0] != '/') {
        std::error_code ec2;
        const fs::path cwd = fs::read_symlink(it->path() / "cwd", ec2);
        if (ec2) continue;
        candidate = (cwd / candidate).lexically_normal().string();
      }
      // a document open now beats one named at start (it may be closed)
      if (!from_fd) found = candidate;  // the last one named is the one shown in front
    }
    if (background || found.empty()) continue;
    Holder h{start_time(it->path()), std::stoi(name), found};
    auto& slot = best[static_cast<int>(suite)];
    if (!slot || std::tie(h.start, h.pid) > std::tie(slot->start, slot->pid)) slot = h;
  }
  if (best[static_cast<int>(Suite::libreoffice)]) return best[static_cast<int>(Suite::libreoffice)]->path;
  if (best[static_cast<int>(Suite::wps)]) return best[static_cast<int>(Suite::wps)]->path;
  return {};
}

int detect(const std::string& proc_root) {
  std::cout << find_open_presentation(proc_root) << "\n" << std::flush;
  return 0;
}

}  // namespace lumora::automation
