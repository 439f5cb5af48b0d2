#pragma once
// An advisory lock on a file that holds across processes: two programs (or
// two threads, each with its own lock object) never hold one file's lock at
// once. The Win32 version uses LockFileEx on its own handle.
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

namespace lumora {

class FileLock {
 public:
  // Waits until the lock on `path` (created when missing, never removed) is
  // ours, or the operating system's error text when it cannot be taken.
  static Result<std::unique_ptr<FileLock>> acquire(const std::filesystem::path& path);
  ~FileLock();  // releases it
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace lumora
