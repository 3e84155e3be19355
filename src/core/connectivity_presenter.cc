/*
 * Mirrors the process's online state into the view, read once at construction and then on every
 * reported change.
 */
#include "core/connectivity_presenter.h"

namespace tallix::core {

ConnectivityPresenter::ConnectivityPresenter(bridge::Bridge& bridge, asio::any_io_executor executor,
                                             offline::Connectivity& connectivity)
    : Presenter(bridge, executor, "connectivity") {
  edit().online = connectivity.online();
  // own() drops the listener with the presenter, whose `this` it captures.
  own(connectivity.onChange([this](bool online) { edit().online = online; }));
}

Json ConnectivityPresenter::view() const { return Json{{"online", state().online}}; }

}  // namespace tallix::core
