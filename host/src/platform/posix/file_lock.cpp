#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumora {

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::filesystem::path& path) {
  char buf[256];
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Error{strerror_r(errno, buf, sizeof buf)};
  // flock belongs to this open file, so threads of one process exclude each
  // other as other processes do.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error error{strerror_r(errno, buf, sizeof buf)};
    ::close(fd);
    return error;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace lumora
