/*
 * Test fixtures that undo their own effects when destroyed. TempDir creates a folder under the
 * system temp directory, named from the process id and a random number, and deletes it with
 * everything in it. ScopedEnv records each environment variable's earlier value the first time it
 * is touched, so its destructor can restore it. Both types are non-copyable, so each cleanup runs
 * exactly once.
 */
#pragma once
// Test helpers: a temporary folder removed afterwards, and environment
// variables set for one test and restored after it.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace lumora::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("lumora-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so that a folder a test made read-only or unlistable
    // can still be removed. Errors go into ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      // A variable that existed before the test gets its old value back, and one that did not
      // exist is removed again.
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first change records a value. After set("X","1") and then set("X","2"), the
    // destructor restores what X was before the test, not "1".
    if (saved_.count(name)) return;
    const char* old = ::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace lumora::testing
