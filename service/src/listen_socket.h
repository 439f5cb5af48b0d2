#pragma once
// A listening socket handed over by the service manager (systemd socket
// activation), so the port is open from login and the service starts on the
// first connection.
#include <optional>
#include <string>

namespace lumora::service {

struct InheritedSocket {
  int fd = -1;
  std::string host;  // the address it is bound to, for links built without a Host header
  int port = 0;
};

// The one listening TCP socket passed in LISTEN_FDS, nothing when none was
// passed; throws when what was passed cannot serve HTTP.
std::optional<InheritedSocket> inherited_listen_socket();

}  // namespace lumora::service
