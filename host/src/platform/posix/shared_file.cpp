#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace lumora::platform {

bool path_exists(const std::string& path) {
  struct stat st {};
  // A NUL would cut the name short and name some other file.
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

std::FILE* open_shared_read(const std::string& path, std::string& error) {
  if (path.find('\0') != std::string::npos) {
    error = std::strerror(EINVAL);
    return nullptr;
  }
  // POSIX opens never lock other processes out, so sharing needs nothing extra.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = std::strerror(EISDIR);
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace lumora::platform
