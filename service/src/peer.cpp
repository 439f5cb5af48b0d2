/*
 * Decides from a textual IP address whether a request came from this computer, by loopback rules
 * or by an explicit list.
 */
#include "peer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace lumora::service {

bool is_loopback_address(const std::string& addr) {
  in_addr v4{};
  if (inet_pton(AF_INET, addr.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, addr.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In the form ::ffff:a.b.c.d, byte 12 is a, so 127.x.y.z qualifies.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool is_local_peer(const std::string& addr, const std::vector<std::string>& local_peers) {
  if (local_peers.empty()) return is_loopback_address(addr);
  // Exact string comparison, so another spelling of a listed address does not match.
  return std::find(local_peers.begin(), local_peers.end(), addr) != local_peers.end();
}

}  // namespace lumora::service
