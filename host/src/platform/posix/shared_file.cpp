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

Result<std::FILE*> open_shared_read(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{std::strerror(EINVAL)};
  // POSIX opens never lock other processes out, so sharing needs nothing extra.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    Error error{std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno)};
    ::close(fd);
    return error;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    Error error{std::strerror(errno)};
    ::close(fd);
    return error;
  }
  return f;
}

}  // namespace lumora::platform
