#pragma once
// The connectivity state of the process for the view, published under topic
// "connectivity": {"online": bool}. It follows the state (not the raw report),
// so it changes 800 ms after an "online" signal and 120 ms after an "offline" one.
#include "bridge/presenter.h"
#include "offline/connectivity.h"

namespace tallix::core {

struct ConnectivityViewState {
  bool online = true;
};

class ConnectivityPresenter : public bridge::Presenter<ConnectivityViewState> {
 public:
  ConnectivityPresenter(bridge::Bridge& bridge, asio::any_io_executor executor, offline::Connectivity& connectivity);
  Json view() const override;
};

}  // namespace tallix::core
