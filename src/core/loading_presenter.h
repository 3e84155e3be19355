#pragma once
// The loading screen while the interface boots, published under topic "root":
//   {"screen": "loading", "loadingText": "...", "versionLine": "..."?}
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "runtime/json.h"

namespace tallix::core {

inline constexpr const char* kLoadingText = "Cargando Tallix…";

struct LoadingState {
  std::string loadingText = kLoadingText;
  std::optional<std::string> versionLine;
};

class LoadingPresenter {
 public:
  // The version line shows only where updates install themselves.
  LoadingPresenter(bridge::Bridge& bridge, bool autoUpdatesEnabled);

  void setLoadingText(std::string text);
  const LoadingState& state() const { return state_; }
  Json viewState() const;

 private:
  void publish();

  bridge::Bridge& bridge_;
  LoadingState state_;
};

}  // namespace tallix::core
