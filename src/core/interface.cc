#include "core/interface.h"

#include <iostream>

#include <boost/asio/post.hpp>

namespace tallix::core {

Interface::Interface(CoreContext& ctx) : ctx_(ctx) {
  if (ctx_.services && ctx_.updates) {
    root_ = std::make_unique<RootPresenter>(RootPresenter::depsFrom(
        ctx_.executor, ctx_.bridge, ctx_.window, *ctx_.services, *ctx_.updates, ctx_.reloadInterface));
    root_->setSessionListener([this](const std::optional<DesktopSession>&) { sessionChanged(); });
  } else {
    loading_ = std::make_unique<LoadingPresenter>(ctx_.bridge, ctx_.isDesktopShell);
  }
}

Interface::~Interface() {
  *alive_ = false;
  // The frame before the root it reports to.
  frame_.reset();
}

void Interface::sessionChanged() {
  boost::asio::post(ctx_.executor, [this, alive = alive_] {
    if (!*alive || !root_) return;
    const auto& session = root_->state().session;
    if (!session) {
      frame_.reset();
    } else if (!frame_ && ctx_.makeFrame) {
      auto* root = root_.get();
      frame_ = ctx_.makeFrame(FrameStart{*session, [root] { root->loggedOut(); }, [root] { root->goFullscreen(); },
                                         ctx_.closeRequests});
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
