#pragma once
// The system's online report from the Network List Manager: its connectivity
// when the monitor starts, then its ConnectivityChanged events, received on a
// COM (multithreaded apartment) thread of the monitor's own and handed to the
// core executor. Without the manager the machine counts as online.
#include "platform/network_monitor.h"

namespace tallix::platform::windows {

// Online: some IPv4 or IPv6 traffic beyond the link itself (a subnet, the
// local network or the internet). The internet probe is not required: a
// shop's network may block it and still reach the server.
bool isOnlineConnectivity(unsigned long connectivity);

}  // namespace tallix::platform::windows
