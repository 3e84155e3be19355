/*
 * Asks the server for a panel address and has it opened, by the shell's command or by an event to
 * the page. openDetached() spawns the same open() on the executor and drops its exception. The
 * panel must outlive a running open(), which reads deps_ again after the request resumes.
 */
#include "core/web_panel.h"

#include <boost/asio/co_spawn.hpp>

#include "bridge/bridge.h"
#include "services/api_client.h"

namespace tallix::core {

Task<void> WebPanel::open() {
  ApiOptions options;
  options.method = "POST";
  std::string origin = deps_.interfaceOrigin ? deps_.interfaceOrigin() : std::string();
  options.headers.emplace_back("X-Tallix-Return-Url", origin + "/");
  auto request = deps_.api.apiRequest("/api/auth/desktop-bridge", std::move(options));
  // No answer becomes JSON null, which the check below turns into an exception.
  auto data = (co_await std::move(request)).value_or(Json());
  if (!data.is_object() || !data.contains("url") || !data["url"].is_string())
    throw std::runtime_error("El servidor no entregó la dirección del panel");
  std::string url = data["url"].get<std::string>();
  if (deps_.desktopShell) {
    auto opened = deps_.bridge.commands().invoke("openExternalUrl", Json{{"url", url}});
    co_await std::move(opened);
  } else {
    deps_.bridge.emitEvent("openWindow", Json{{"url", url}});
  }
}

void WebPanel::openDetached() {
  // Nothing is shown for a failure; a failed request is already in the log.
  boost::asio::co_spawn(deps_.executor, open(), [](std::exception_ptr) {});
}

}  // namespace tallix::core
