/*
 * Converts six key bindings between JSON, the options handed to a sale confirmation and the text
 * shown on screen. JSON enters through normalizeShortcuts, which always yields six filled
 * bindings; the other functions read them by position. No mutable state is shared, so the calls
 * need no set order.
 */
#include "pos/shortcuts.h"

#include <algorithm>

#include "pos/payment.h"

namespace tallix::pos {

namespace {

constexpr std::array<const char*, 5> kPayments = {"selected", "efectivo", "debito", "credito", "transferencia"};
// A word added here but not to confirmOptions would leave print unset there, just as "auto" does.
constexpr std::array<const char*, 3> kPrints = {"auto", "print", "no_print"};

template <size_t N>
bool oneOf(const Json& v, const std::array<const char*, N>& allowed) {
  // get_ref throws on a value of another type, so this check must come first.
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return s == a; });
}

}  // namespace

std::string shortcutKey(size_t index) {
  // Appended rather than "F" + …: GCC 12 -O3 warns falsely on that form.
  std::string key = "F";
  key += std::to_string(index + 1);
  return key;
}

const ShortcutBindings& defaultShortcuts() {
  static const ShortcutBindings defaults = {{
      {"selected", "print"},
      {"selected", "no_print"},
      {"efectivo", "auto"},
      {"debito", "auto"},
      {"credito", "auto"},
      {"transferencia", "auto"},
  }};
  return defaults;
}

ShortcutBindings normalizeShortcuts(const Json& value) {
  // Starting from the defaults lets each rejected field keep its own key's default: {"F3":
  // {"payment": "cash", "print": "print"}} gives F3 "efectivo" with "print".
  ShortcutBindings out = defaultShortcuts();
  if (!value.is_object()) return out;
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = value.find(shortcutKey(i));
    if (it == value.end() || !it->is_object()) continue;
    if (auto p = it->find("payment"); p != it->end() && oneOf(*p, kPayments)) out[i].payment = p->get<std::string>();
    if (auto p = it->find("print"); p != it->end() && oneOf(*p, kPrints)) out[i].print = p->get<std::string>();
  }
  return out;
}

Json shortcutsToJson(const ShortcutBindings& bindings) {
  Json j = Json::object();
  for (size_t i = 0; i < bindings.size(); ++i) {
    j[shortcutKey(i)] = Json{{"payment", bindings[i].payment}, {"print", bindings[i].print}};
  }
  return j;
}

ConfirmOptions confirmOptions(const ShortcutBinding& b) {
  ConfirmOptions o;
  if (b.payment != "selected") o.payment = b.payment;
  // "auto" matches neither branch and leaves print empty, which is distinct from false.
  if (b.print == "print") o.print = true;
  else if (b.print == "no_print") o.print = false;
  return o;
}

std::optional<size_t> shortcutIndex(const std::string& key) {
  // The bound repeats the size of ShortcutBindings, so change both together. The match is exact:
  // "f3" gives none.
  for (size_t i = 0; i < 6; ++i) {
    if (key == shortcutKey(i)) return i;
  }
  return std::nullopt;
}

std::string paymentButtonKey(const std::string& method, const ShortcutBindings& bindings) {
  for (size_t i = 0; i < bindings.size(); ++i) {
    // "selected" is compared like any other word, so with the defaults "efectivo" skips F1 and F2
    // and gives "F3".
    if (bindings[i].payment == method) return shortcutKey(i);
  }
  return {};
}

std::string paymentButtonLabel(const std::string& method, const ShortcutBindings& bindings) {
  const std::string key = paymentButtonKey(method, bindings);
  return key.empty() ? methodLabel(method) : methodLabel(method) + " · " + key;
}

std::string bindingLabel(const ShortcutBinding& b) {
  // Words without a case below are shown as stored, and "auto" adds no suffix.
  std::string word = b.payment;
  if (b.payment == "selected") word = "marcado";
  else if (b.payment == "debito") word = "débito";
  else if (b.payment == "credito") word = "crédito";
  if (b.print == "print") return word + " + ticket";
  if (b.print == "no_print") return word + " sin ticket";
  return word;
}

std::string shortcutHint(const ShortcutBindings& bindings) {
  std::string out;
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (i > 0) out += " · ";
    out += shortcutKey(i) + " " + bindingLabel(bindings[i]);
  }
  return out;
}

}  // namespace tallix::pos
