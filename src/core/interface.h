#pragma once
// The interface of one document load: it owns the presenters. The host's
// "reload the interface" destroys it (cancelling what its presenters run)
// and builds a new one.
#include <memory>
#include <string>

#include "core/core_context.h"
#include "core/loading_presenter.h"

namespace tallix::core {

class Interface {
 public:
  explicit Interface(CoreContext& ctx);
  ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  // A failure nothing else handled: an intent that threw, a failed publish,
  // a render failure of the view.
  void unhandledFailure(const std::string& message);

  LoadingPresenter& loading() { return *loading_; }

 private:
  CoreContext& ctx_;
  std::unique_ptr<LoadingPresenter> loading_;
};

}  // namespace tallix::core
