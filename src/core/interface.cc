/*
 * Builds the presenters for one interface load: root, web panel and connectivity when the context
 * has both services and updates, otherwise the loading presenter alone. A session change reported
 * by the root leads to sessionChanged(), which swaps the sign-in screen and the frame. Both
 * screens get callbacks that hold the root by raw pointer, so they are destroyed before it.
 */
#include "core/interface.h"

#include <iostream>

#include <boost/asio/post.hpp>

#include "core/core_services.h"

namespace tallix::core {

Interface::Interface(CoreContext& ctx) : ctx_(ctx) {
  if (ctx_.services && ctx_.updates) {
    root_ = std::make_unique<RootPresenter>(RootPresenter::depsFrom(
        ctx_.executor, ctx_.bridge, ctx_.window, *ctx_.services, *ctx_.updates, ctx_.reloadInterface));
    webPanel_ = std::make_unique<WebPanel>(WebPanel::Deps{ctx_.executor, ctx_.services->api(), ctx_.bridge,
                                                          ctx_.isDesktopShell,
                                                          [root = root_.get()] { return root->interfaceOrigin(); }});
    root_->setSessionListener([this](const std::optional<DesktopSession>&) { sessionChanged(); });
    connectivity_ = std::make_unique<ConnectivityPresenter>(ctx_.bridge, ctx_.executor, ctx_.services->connectivity());
  } else {
    loading_ = std::make_unique<LoadingPresenter>(ctx_.bridge, ctx_.isDesktopShell);
  }
}

Interface::~Interface() {
  // Turns still queued by sessionChanged() then see a dead ref and return.
  weak_.invalidate();
  // The screens before the root they report to.
  signIn_.reset();
  frame_.reset();
}

void Interface::sessionChanged() {
  boost::asio::post(ctx_.executor, [this, self = weak_.ref()] {
    // The session is read here, not taken from the listener's argument, so after several changes
    // before this turn only the latest counts. A dead ref means the Interface is gone and no
    // member may be touched.
    if (!self || !root_) return;
    const auto& session = root_->state().session;
    auto* root = root_.get();
    if (!session) {
      frame_.reset();
      if (!signIn_ && ctx_.makeSignIn && !root_->state().booting)
        signIn_ = ctx_.makeSignIn(SignInStart{[root](DesktopSession s) { root->signedIn(std::move(s)); }});
    } else {
      signIn_.reset();
      if (!frame_ && ctx_.makeFrame) {
        auto* panel = webPanel_.get();
        frame_ = ctx_.makeFrame(FrameStart{*session, [root] { root->loggedOut(); }, [root] { root->goFullscreen(); },
                                           ctx_.closeRequests, [panel] { return panel->open(); }});
      }
    }
  });
}

void Interface::unhandledFailure(const std::string& message) {
  if (root_) {
    root_->fail(message);  // writes the console line itself
    return;
  }
  // The developer console of this program is stderr.
  std::cerr << "[Tallix POS] " << message << std::endl;
}

}  // namespace tallix::core
