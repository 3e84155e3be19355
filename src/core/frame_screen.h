#pragma once
// How a screen plugs into one of the frame's six slots.
//
// Slot keys and buttons: "pos" Venta, "orders" Pedidos, "returns" Devoluciones,
// "consumption" Consumo, "expenses" Gastos, "settings" Ajustes.
//
// A screen registers a factory for its key; the app does it for every screen
// in src/app/frame_screens.cc:
//
//   screens.add("returns", [&services](FrameScreenContext& frame) {
//     return holdScreen(std::make_unique<ReturnsPresenter>(ReturnsDeps{
//         frame.executor(), frame.bridge(), frame.session(), ...}));
//   });
//
// - The frame calls every factory once when it starts. "pos" and "expenses"
//   are built anew after every branch switch (the old one is destroyed first,
//   then the factory is called with the new session); the others are kept and
//   hear the new session through sessionChanged().
// - Every screen lives until the frame goes, visible or not.
// - The context stays valid for as long as the screen lives; keep a reference
//   to it to read the current session, receipt info and visibility later.
// - A slot without a factory shows a placeholder card with its name.
// - The screen publishes under its own topic. The view draws a slot with the
//   component registered for its key in ui/src/screens/frame/slots.tsx; the
//   frame's state carries, per slot, a number that changes when the slot's
//   screen was built anew, so the view can key its component on it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/bridge.h"
#include "services/desktop_session.h"
#include "domain/receipt_records.h"

namespace tallix::offline {
class SyncCoordinator;
}

namespace tallix::core {

// The frame as one slot's screen sees it.
class FrameScreenContext {
 public:
  virtual ~FrameScreenContext() = default;
  virtual boost::asio::any_io_executor executor() const = 0;
  virtual bridge::Bridge& bridge() const = 0;
  // The frame's session (a branch switch changes it).
  virtual const DesktopSession& session() const = 0;
  // The receipt header data of the branch; the sale screen may replace it,
  // the settings screen sets its width.
  virtual const pos::ReceiptInfo& receiptInfo() const = 0;
  virtual void replaceReceiptInfo(pos::ReceiptInfo info) = 0;
  virtual void setReceiptWidth(int width) = 0;
  // This slot is the one shown.
  virtual bool visible() const = 0;
  // Shows another slot ("pos" after reviewing failed work, say).
  virtual void show(const std::string& key) = 0;
  // The frame's sync coordinator; nullptr when the frame runs without one.
  virtual offline::SyncCoordinator* coordinator() const = 0;
};

// What a slot holds. Override only the hooks the screen needs.
class FrameScreen {
 public:
  virtual ~FrameScreen() = default;
  virtual void visibilityChanged(bool /*visible*/) {}
  virtual void sessionChanged(const DesktopSession& /*session*/) {}
  virtual void receiptInfoChanged(const pos::ReceiptInfo& /*info*/) {}
};

// A screen that needs none of the hooks: the slot just keeps it alive.
template <class T>
class HeldScreen final : public FrameScreen {
 public:
  explicit HeldScreen(std::unique_ptr<T> held) : held_(std::move(held)) {}
  T& get() { return *held_; }

 private:
  std::unique_ptr<T> held_;
};

template <class T>
std::unique_ptr<FrameScreen> holdScreen(std::unique_ptr<T> held) {
  return std::make_unique<HeldScreen<T>>(std::move(held));
}

using FrameScreenFactory = std::function<std::unique_ptr<FrameScreen>(FrameScreenContext&)>;

// The factories by slot key.
class FrameScreens {
 public:
  FrameScreens& add(const std::string& key, FrameScreenFactory factory) {
    factories_[key] = std::move(factory);
    return *this;
  }
  const FrameScreenFactory* find(const std::string& key) const {
    auto it = factories_.find(key);
    return it == factories_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, FrameScreenFactory> factories_;
};

}  // namespace tallix::core
