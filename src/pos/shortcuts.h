#pragma once
// F1 to F6 on the sale screen: each confirms the sale with a payment and a
// receipt choice of its own, set by the owner on the web panel.
#include <array>
#include <optional>
#include <string>

#include "runtime/json.h"

namespace tallix::pos {

struct ShortcutBinding {
  std::string payment;  // "selected", "efectivo", "debito", "credito", "transferencia"
  std::string print;    // "auto", "print", "no_print"
  bool operator==(const ShortcutBinding&) const = default;
};

// Index 0 is F1.
using ShortcutBindings = std::array<ShortcutBinding, 6>;

std::string shortcutKey(size_t index);  // "F1" …
const ShortcutBindings& defaultShortcuts();
// Complete bindings from whatever the server sent; anything malformed falls back.
ShortcutBindings normalizeShortcuts(const Json& value);
Json shortcutsToJson(const ShortcutBindings& bindings);

// What a key press hands to the sale confirmation: no payment means the
// selected method, no print means the screen's toggle decides.
struct ConfirmOptions {
  std::optional<std::string> payment;
  std::optional<bool> print;
  bool operator==(const ConfirmOptions&) const = default;
};
ConfirmOptions confirmOptions(const ShortcutBinding& binding);
// Index of the key ("F3" -> 2), none for anything else.
std::optional<size_t> shortcutIndex(const std::string& key);

// "Efectivo · F3"; the label alone when no key pays with the method.
std::string paymentButtonLabel(const std::string& method, const ShortcutBindings& bindings);
// The first key, F1 to F6, that pays with the method ("F3"); empty when none.
std::string paymentButtonKey(const std::string& method, const ShortcutBindings& bindings);
// "marcado + ticket", "efectivo", "débito sin ticket" …
std::string bindingLabel(const ShortcutBinding& binding);
// "F1 marcado + ticket · F2 marcado sin ticket · …"
std::string shortcutHint(const ShortcutBindings& bindings);

}  // namespace tallix::pos
