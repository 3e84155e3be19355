#pragma once
// The application frame as this program builds it: the frame over the
// process's services, and the screen that goes in each of its slots.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/core_runtime.h"
#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_context.h"
#include "core/frame_screen.h"
#include "runtime/async.h"

namespace tallix::core {
class CoreServices;
class Updates;
}

namespace tallix::app {

struct FrameWiring {
  boost::asio::any_io_executor executor;
  bridge::Bridge& bridge;
  core::CoreServices& services;
  // Inside the shell: ends the process with the code.
  std::function<void(int code)> exitProcess;
  // Inside the shell: "print_ticket_text" (text, printer name or none); empty outside.
  std::function<Task<void>(std::string text, std::optional<std::string> printerName)> printTicketText{};
  // Inside the shell: the installed printers; empty outside.
  std::function<Task<std::vector<std::string>>()> listPrinters{};
  // Writes the text to the clipboard; true when it took it.
  std::function<Task<bool>(std::string text)> setClipboard{};
  // The manual update path of the settings screen.
  core::Updates* updates = nullptr;
  // Inside the shell: one raw job with only the cash drawer's pulse (printer name or none); empty outside.
  std::function<Task<void>(std::optional<std::string> printerName)> kickDrawer{};
};

// Every screen that has a slot in the frame; add yours here.
void registerFrameScreens(core::FrameScreens& screens, const FrameWiring& wiring);

core::FrameFactory frameFactory(FrameWiring wiring);

// Starts the core with the screens every host shows: sign-in while signed
// out, the frame built with `wiring` while signed in.
void startWithScreens(CoreRuntime& core, CoreRuntime::Options options, FrameWiring wiring);

// The intents of the frame, its dialog and its screens.
void registerFrameIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

// Every intent of the interface: the root, the sign-in screen and the frame's.
void registerRootIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

}  // namespace tallix::app
