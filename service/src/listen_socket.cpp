/*
 * Takes over a listening socket passed in by systemd socket activation and reports the address it
 * is bound to. sd_listen_fds says whether anything was passed. Exactly one descriptor is accepted,
 * and it must be a listening stream socket. getsockname then supplies the host text and port that
 * the caller uses in place of its own settings.
 */
#include "listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumora::service {

std::optional<InheritedSocket> inherited_listen_socket() {
  // Unsets LISTEN_FDS so programs we start do not take the socket for theirs.
  const int n = sd_listen_fds(1);
  // A negative result is a negated errno, hence strerror(-n).
  if (n < 0) throw std::runtime_error(std::string("cannot read the passed sockets: ") + std::strerror(-n));
  if (n == 0) return std::nullopt;
  if (n > 1) throw std::runtime_error("expected one passed socket, got " + std::to_string(n));
  // Passed descriptors are numbered from SD_LISTEN_FDS_START, so with n == 1 this is the only one.
  const int fd = SD_LISTEN_FDS_START;
  // The final 1 requires a listening socket; sd_is_socket gives 0 on a mismatch and a negative
  // errno on error, and both are refused.
  if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0)
    throw std::runtime_error("the passed socket is not a listening stream socket");

  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("cannot read the passed socket's address: ") + std::strerror(errno));
  InheritedSocket s;
  s.fd = fd;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    s.host = text;
    s.port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    // An IPv6 host is bracketed so that host:port stays unambiguous, e.g. [::1]:8750.
    s.host = std::string("[") + text + "]";
    s.port = ntohs(a.sin6_port);
  } else {
    throw std::runtime_error("the passed socket is not a TCP socket");
  }
  return s;
}

}  // namespace lumora::service
