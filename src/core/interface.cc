#include "core/interface.h"

#include <iostream>

namespace tallix::core {

Interface::Interface(CoreContext& ctx) : ctx_(ctx) {
  if (ctx_.services && ctx_.updates) {
    root_ = std::make_unique<RootPresenter>(RootPresenter::depsFrom(
        ctx_.executor, ctx_.bridge, ctx_.window, *ctx_.services, *ctx_.updates, ctx_.reloadInterface));
  } else {
    loading_ = std::make_unique<LoadingPresenter>(ctx_.bridge, ctx_.isDesktopShell);
  }
}

Interface::~Interface() = default;

void Interface::unhandledFailure(const std::string& message) {
  if (root_) {
    root_->fail(message);  // writes the console line itself
    return;
  }
  // The developer console of this program is stderr.
  std::cerr << "[Tallix POS] " << message << std::endl;
}

}  // namespace tallix::core
