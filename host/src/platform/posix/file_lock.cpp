#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumora {

std::unique_ptr<FileLock> FileLock::acquire(const std::filesystem::path& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    char buf[256];
    error = strerror_r(errno, buf, sizeof buf);
    return nullptr;
  }
  // flock belongs to this open file, so threads of one process exclude each
  // other as other processes do.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    char buf[256];
    error = strerror_r(errno, buf, sizeof buf);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace lumora
