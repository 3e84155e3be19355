#include "core/interface.h"

#include <iostream>

namespace tallix::core {

Interface::Interface(CoreContext& ctx) : ctx_(ctx) {
  // Until the update gate exists, updates count as automatic exactly inside the shell.
  loading_ = std::make_unique<LoadingPresenter>(ctx_.bridge, ctx_.isDesktopShell);
}

Interface::~Interface() = default;

void Interface::unhandledFailure(const std::string& message) {
  // The developer console of this program is stderr.
  std::cerr << "[Tallix POS] " << message << std::endl;
}

}  // namespace tallix::core
