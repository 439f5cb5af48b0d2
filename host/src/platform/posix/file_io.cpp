/*
 * Reads and writes whole files through raw POSIX descriptors held by Fd, so every early return
 * closes them. Errors carry the system's message for errno. replace_file_atomically writes a
 * uniquely named sibling with write_whole_file, then renames it over the target, removing the
 * sibling on failure.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace lumora {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Loops because write may take only part of the bytes; EINTR retries with nothing written.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error{errno_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{errno_text(errno)};
  if (S_ISDIR(st.st_mode)) return Error{errno_text(EISDIR)};
  std::string data;
  // One byte more than fstat reports, so the read that finds the end needs no
  // growth (and no copy); keep reading in case the file grew meanwhile.
  data.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
  size_t filled = 0;
  for (;;) {
    // For a 10-byte file the buffer holds 11; if the file grew, filling all 11 doubles it to 22. A
    // reported size of 0, as many /proc files give, starts at 4096.
    if (filled == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  return data;
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Error{errno_text(errno)};
  if (auto written = write_all(fd.get(), bytes); !written.ok()) return written;
  // Closing through release keeps the destructor from closing again and reports a failed close.
  if (::close(fd.release()) != 0) return Error{errno_text(errno)};
  return {};
}

Status replace_file_atomically(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  // The process id and counter give concurrent writers, here or in other processes, distinct
  // temporary names.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (auto written = write_whole_file(temp, bytes); !written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  // rename replaces the target in one step, so readers see the old or new bytes, never a partial
  // file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error{errno_text(err)};
  }
  return {};
}

void remove_file_only(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace lumora
