/*
 * Publishes the loading screen under topic "root", once on construction and again when
 * setLoadingText() brings a different text.
 */
#include "core/loading_presenter.h"

#include "runtime/build_settings.h"

namespace tallix::core {

LoadingPresenter::LoadingPresenter(bridge::Bridge& bridge, bool autoUpdatesEnabled) : bridge_(bridge) {
  if (autoUpdatesEnabled) state_.versionLine = std::string("v") + build::kVersion + " · actualizaciones automáticas";
  publish();
}

void LoadingPresenter::setLoadingText(std::string text) {
  if (text == state_.loadingText) return;
  state_.loadingText = std::move(text);
  publish();
}

Json LoadingPresenter::viewState() const {
  Json s{{"screen", "loading"}, {"loadingText", state_.loadingText}};
  // The key is left out, not sent as null, when there is no version line.
  if (state_.versionLine) s["versionLine"] = *state_.versionLine;
  return s;
}

void LoadingPresenter::publish() { bridge_.publish("root", viewState()); }

}  // namespace tallix::core
