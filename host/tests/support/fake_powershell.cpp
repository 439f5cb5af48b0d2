/*
 * Drives a fake powershell through a private state directory whose path goes to the child
 * processes in LUMORA_FAKE_POWERSHELL_DIR. Tests first write outcome directories, "outcome" as the
 * default and "outcome-N" for the Nth run, each holding small files the fake reads. After the
 * runs, the accessors read the numbered call-N directories in that state directory. Because the
 * environment variable is process-wide, only one instance works at a time. NoPowerShell only
 * supplies an empty directory for a runner to search.
 */
#include "support/fake_powershell.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumora::testing {

namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir(const char* stem) {
  std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A file that is missing or cannot be opened reads as an empty string rather than throwing.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

// Overwrites any existing value; the destructor unsets it again.
FakePowerShell::FakePowerShell() : dir_(make_temp_dir("lumora-fake-ps")) {
  ::setenv("LUMORA_FAKE_POWERSHELL_DIR", dir_.c_str(), 1);
}

ProcessRunner FakePowerShell::runner() const {
  return ProcessRunner(fs::path(LUMORA_TEST_SUPPORT_DIR) / "fake-powershell");
}

FakePowerShell::~FakePowerShell() {
  ::unsetenv("LUMORA_FAKE_POWERSHELL_DIR");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Removes the old directory first so files from an earlier outcome, such as a stale stdout, cannot
// carry over. exit_code and the files directory are always written; stdout, stderr and delay are
// written only when non-empty or positive.
void FakePowerShell::write_outcome(const fs::path& where, const FakeOutcome& outcome) {
  std::error_code ec;
  fs::remove_all(where, ec);
  fs::create_directories(where / "files");
  write_file(where / "exit_code", std::to_string(outcome.exit_code));
  if (!outcome.stdout_bytes.empty()) write_file(where / "stdout", outcome.stdout_bytes);
  if (!outcome.stderr_bytes.empty()) write_file(where / "stderr", outcome.stderr_bytes);
  if (outcome.outfile_bytes) write_file(where / "outfile", *outcome.outfile_bytes);
  if (outcome.delay_seconds > 0) write_file(where / "delay", std::to_string(outcome.delay_seconds));
  // Files are stored as pairs numbered from 1, so the second file becomes files/2.path and
  // files/2.data.
  int k = 0;
  for (const auto& [path, data] : outcome.files) {
    ++k;
    write_file(where / "files" / (std::to_string(k) + ".path"), path.string());
    write_file(where / "files" / (std::to_string(k) + ".data"), data);
  }
}

void FakePowerShell::set_default(const FakeOutcome& outcome) { write_outcome(dir_ / "outcome", outcome); }

void FakePowerShell::set_outcome(int call, const FakeOutcome& outcome) {
  write_outcome(dir_ / ("outcome-" + std::to_string(call)), outcome);
}

// Counts call-1, call-2, and so on up to the first missing number, so a gap ends the count.
size_t FakePowerShell::calls() const {
  size_t n = 0;
  while (fs::exists(dir_ / ("call-" + std::to_string(n + 1)))) ++n;
  return n;
}

std::vector<std::string> FakePowerShell::scripts() const {
  std::vector<std::string> out;
  for (size_t i = 1; i <= calls(); ++i) out.push_back(read_file(dir_ / ("call-" + std::to_string(i)) / "script.ps1"));
  return out;
}

std::vector<std::vector<std::string>> FakePowerShell::arguments() const {
  std::vector<std::vector<std::string>> out;
  for (size_t i = 1; i <= calls(); ++i) {
    const std::string raw = read_file(dir_ / ("call-" + std::to_string(i)) / "argv");
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends with a NUL: "-NoProfile\0-Command\0" gives {"-NoProfile", "-Command"},
    // and bytes after the last NUL are dropped.
    for (size_t j = 0; j < raw.size(); ++j) {
      if (raw[j] == '\0') {
        args.push_back(raw.substr(start, j - start));
        start = j + 1;
      }
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<int> FakePowerShell::pids() const {
  std::vector<int> out;
  for (size_t i = 1; i <= calls(); ++i) {
    const std::string s = read_file(dir_ / ("call-" + std::to_string(i)) / "pid");
    // A missing or empty pid file gives -1.
    out.push_back(s.empty() ? -1 : std::stoi(s));
  }
  return out;
}

// The directory stays empty, so a runner searching it finds no program.
NoPowerShell::NoPowerShell() : dir_(make_temp_dir("lumora-no-ps")) {}

NoPowerShell::~NoPowerShell() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace lumora::testing
