/*
 * Claims the acceptor's address exclusively; the acceptor must be open and not yet bound for this
 * to work.
 */
#include "platform/listening_socket.h"

#include <winsock2.h>

namespace tallix::platform {

void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor) {
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusiveAddressUse(true));
}

}  // namespace tallix::platform
