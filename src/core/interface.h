#pragma once
// The interface of one document load: it owns the presenters. The host's
// "reload the interface" destroys it (cancelling what its presenters run)
// and builds a new one. Below the root it keeps the screen the root shows:
// the sign-in screen while signed out, the frame while signed in.
#include <memory>
#include <string>

#include "core/connectivity_presenter.h"
#include "core/core_context.h"
#include "core/loading_presenter.h"
#include "core/root_presenter.h"
#include "core/web_panel.h"
#include "runtime/weak_ref.h"

namespace tallix::core {

class Interface {
 public:
  explicit Interface(CoreContext& ctx);
  ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  // A failure nothing else handled: an intent that threw, a failed publish,
  // a render failure of the view. The root turns it into the error screen.
  void unhandledFailure(const std::string& message);

  // nullptr when the host gave no services (host tests): then only the
  // loading screen exists.
  RootPresenter* root() { return root_.get(); }
  LoadingPresenter* loading() { return loading_.get(); }
  // The application frame while a session is signed in (and a factory given).
  bridge::PresenterBase* frame() { return frame_.get(); }
  // The sign-in screen while signed out (and a factory given).
  bridge::PresenterBase* signIn() { return signIn_.get(); }

 private:
  // Builds or drops the frame and the sign-in screen to match the root's
  // session, one loop turn later: the change may come from inside either.
  void sessionChanged();

  CoreContext& ctx_;
  std::unique_ptr<RootPresenter> root_;
  std::unique_ptr<LoadingPresenter> loading_;
  std::unique_ptr<WebPanel> webPanel_;
  std::unique_ptr<bridge::PresenterBase> frame_;
  std::unique_ptr<bridge::PresenterBase> signIn_;
  std::unique_ptr<ConnectivityPresenter> connectivity_;
  WeakRefFactory<Interface> weak_{this};
};

}  // namespace tallix::core
