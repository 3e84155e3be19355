#pragma once
// A loopback listener that owns its port. Called after open(), before bind().
//   Linux: SO_REUSEADDR, so a restart binds the port again while the last
//   run's connections linger in TIME_WAIT (Linux never lets another socket
//   take a port that is listening).
//   Windows: SO_EXCLUSIVEADDRUSE; there SO_REUSEADDR would let another
//   program bind the same port and take its connections.
#include <boost/asio/ip/tcp.hpp>

namespace tallix::platform {

void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tallix::platform
