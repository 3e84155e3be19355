/*
 * Sets the address-reuse option on an acceptor that is already open.
 */
#include "platform/listening_socket.h"

namespace tallix::platform {

void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace tallix::platform
