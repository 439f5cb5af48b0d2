#pragma once
// Who sent a request: the teacher's own computer (a loopback address, or an
// address named with --local-peer) or a stranger on the school network.
#include <string>
#include <vector>

namespace lumora::service {

// 127.0.0.0/8, ::1 and their IPv4-mapped IPv6 forms.
bool is_loopback_address(const std::string& addr);

// With `local_peers` empty, the loopback addresses are this computer;
// otherwise exactly the listed addresses are.
bool is_local_peer(const std::string& addr, const std::vector<std::string>& local_peers);

}  // namespace lumora::service
