#pragma once
// A fake `powershell` for host tests: a command run with `ps.runner()` in its
// context starts host/tests/support/fake-powershell/powershell. Each run
// records its decoded script; the outcome (exit code, output, files
// written, a delay) is what the test set.
//
//   lumora::testing::FakePowerShell ps;
//   ps.set_default(FakeOutcome().out("C:\\deck.pptx\n"));
//   ps.set_outcome(2, FakeOutcome().file(slides / "Slide1.PNG", png).delay(30));  // 2nd run only
//   ... run the command under test ...
//   EXPECT_EQ(ps.scripts(), (std::vector<std::string>{download_script(url, path), ...}));
//
// To test "powershell is missing", use NoPowerShell (its runner looks in an
// empty folder). FakePowerShell tells its script where to record through
// the process environment: use one at a time.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process_runner.h"

namespace lumora::testing {

struct FakeOutcome {
  uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Waited after the output is written and before exiting.
  double delay_seconds = 0;
  // Written, parents created, before anything else happens.
  std::vector<std::pair<std::filesystem::path, std::string>> files;

  FakeOutcome& exit(uint32_t code) {
    exit_code = code;
    return *this;
  }
  FakeOutcome& out(std::string bytes) {
    stdout_bytes = std::move(bytes);
    return *this;
  }
  FakeOutcome& err(std::string bytes) {
    stderr_bytes = std::move(bytes);
    return *this;
  }
  FakeOutcome& delay(double seconds) {
    delay_seconds = seconds;
    return *this;
  }
  FakeOutcome& file(std::filesystem::path path, std::string bytes) {
    files.emplace_back(std::move(path), std::move(bytes));
    return *this;
  }
  // Written to the path the script's "-OutFile '...'" names, like a download.
  std::optional<std::string> outfile_bytes;
  FakeOutcome& outfile(std::string bytes) {
    outfile_bytes = std::move(bytes);
    return *this;
  }
};

class FakePowerShell {
 public:
  FakePowerShell();
  ~FakePowerShell();
  FakePowerShell(const FakePowerShell&) = delete;
  FakePowerShell& operator=(const FakePowerShell&) = delete;

  // The outcome of every run that has no outcome of its own (default: exit 0, no output).
  void set_default(const FakeOutcome& outcome);
  // The outcome of the `call`-th run, counting from 1.
  void set_outcome(int call, const FakeOutcome& outcome);

  // Runs so far, in order.
  size_t calls() const;
  // The decoded script text of each run.
  std::vector<std::string> scripts() const;
  // The arguments of each run (without the program name).
  std::vector<std::vector<std::string>> arguments() const;
  // The process id of each run.
  std::vector<int> pids() const;

  const std::filesystem::path& state_dir() const { return dir_; }

  // Starts the fake in place of `powershell`.
  ProcessRunner runner() const;

 private:
  void write_outcome(const std::filesystem::path& where, const FakeOutcome& outcome);
  std::filesystem::path dir_;
};

class NoPowerShell {
 public:
  NoPowerShell();
  ~NoPowerShell();
  NoPowerShell(const NoPowerShell&) = delete;
  NoPowerShell& operator=(const NoPowerShell&) = delete;

  // Finds no `powershell` to start.
  ProcessRunner runner() const { return ProcessRunner(dir_); }

 private:
  std::filesystem::path dir_;
};

}  // namespace lumora::testing
