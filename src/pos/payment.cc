/*
 * Turns a payment method and its amounts into labels, surcharges and a total to cover, and keeps
 * the state of a dialog that splits one sale over four methods. A split payment goes under kOther
 * together with a breakdown; surchargeMethod reduces that pair to one method, which
 * computeSurcharges then applies to the cart lines. The dialog holds the cart data and the digits
 * typed, and works out total, sum and messages again at each call, so an edit can move the total
 * as well as the sum. Call open before the rest: it supplies the subtotal and lines and clears
 * what an earlier payment left.
 */
#include "pos/payment.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::pos {

std::string methodLabel(const std::string& code) {
  if (code == method::kCash) return "Efectivo";
  if (code == method::kDebit) return "Débito";
  if (code == method::kCredit) return "Crédito";
  if (code == method::kTransfer) return "Transferencia";
  if (code == method::kOther) return "Otro";
  if (code == method::kCard) return "Tarjeta";
  return code;
}

bool isSaleMethod(std::string_view code) {
  return code == method::kCash || code == method::kDebit || code == method::kCredit || code == method::kTransfer ||
         code == method::kOther;
}

std::int64_t positiveWhole(double value) {
  std::int64_t r = wholePesos(value);
  return r > 0 ? r : 0;
}

std::int64_t positiveWhole(const Json& value) { return positiveWhole(numberOr0(value)); }

std::optional<PaymentBreakdown> parseBreakdown(const Json& value) {
  Json obj;
  if (value.is_string()) {
    // Text that fails to parse comes back as a discarded value, not as an exception, hence the
    // test that follows.
    obj = parseJson(value.get<std::string>());
    if (obj.is_discarded()) return std::nullopt;
  } else {
    obj = value;
  }
  // Null, numbers and arrays end here, so the lookups below always work on an object.
  if (!obj.is_object()) return std::nullopt;
  PaymentBreakdown b;
  auto take = [&](const char* key, std::optional<std::int64_t>& slot) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    std::int64_t v = wholePesos(numberOr0(*it));
    // A slot is filled only with an amount above 0. surchargeMethod relies on this, as it tests
    // whether a part is present and not how large it is.
    if (v > 0) slot = v;
  };
  take("efectivo", b.efectivo);
  take("debito", b.debito);
  take("credito", b.credito);
  take("transferencia", b.transferencia);
  if (b.empty()) return std::nullopt;
  return b;
}

std::int64_t breakdownSum(const std::optional<PaymentBreakdown>& breakdown) { return breakdown ? breakdown->sum() : 0; }

std::string surchargeMethod(const std::string& m, const std::optional<PaymentBreakdown>& breakdown) {
  // A kOther payment without parts stays kOther, which carries no surcharge.
  if (m != method::kOther || !breakdown || breakdown->empty()) return m;
  // The order of these tests is the rule, whatever the amounts: 5000 in cash with 1000 on credit
  // counts as credit for the whole sale.
  if (breakdown->credito) return method::kCredit;
  if (breakdown->debito) return method::kDebit;
  if (breakdown->transferencia) return method::kTransfer;
  return method::kCash;
}

std::int64_t lineCardSurcharge(const CartLine& line, const std::string& sm) {
  if (sm != method::kDebit && sm != method::kCredit) return 0;
  // A part of a unit adds nothing: 2.7 units with a surcharge of 150 give 2 * 150 = 300.
  double units = std::floor(line.quantity);
  // Written as a negation so that a NaN quantity also gives 0.
  if (!(units > 0)) return 0;
  // In floating point: a typed quantity is not bounded like a record's.
  return positiveWhole(static_cast<double>(positiveWhole(line.cardSurcharge)) * units);
}

// Expects the method that surchargeMethod returned. A raw kOther would yield no surcharge even
// when the breakdown holds a card part.
Surcharges computeSurcharges(const std::vector<CartLine>& lines, double creditSurcharge, const std::string& sm) {
  Surcharges s;
  for (const auto& l : lines) s.cardExtra += lineCardSurcharge(l, sm);
  // Added once per sale, while the card surcharge grows with lines and units.
  s.creditExtra = sm == method::kCredit ? positiveWhole(creditSurcharge) : 0;
  s.totalExtra = s.cardExtra + s.creditExtra;
  return s;
}

std::string paymentLabel(const std::string& m, const std::optional<PaymentBreakdown>& breakdown) {
  // A breakdown with a single part still reads as "Mixto (...)", since only an empty one falls
  // back to the plain label.
  if (m != method::kOther || !breakdown || breakdown->empty()) return methodLabel(m);
  std::string parts;
  auto add = [&](const char* code, const std::optional<std::int64_t>& amount) {
    if (!amount) return;
    if (!parts.empty()) parts += " + ";
    parts += methodLabel(code) + " $" + groupThousands(*amount);
  };
  add(method::kCash, breakdown->efectivo);
  add(method::kDebit, breakdown->debito);
  add(method::kCredit, breakdown->credito);
  add(method::kTransfer, breakdown->transferencia);
  return "Mixto (" + parts + ")";
}

double parseReceivedAmount(std::string_view text) {
  std::string s;
  // Drop white space (any Unicode blank) and thousands points.
  for (auto piece : splitWhiteSpace(text)) {
    for (char c : piece) {
      if (c != '.') s.push_back(c);
    }
  }
  // The points are already gone, so the only one left is the decimal mark: "1.234,5" becomes
  // "1234.5". A second comma stays and ends the number.
  if (auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  // Longest leading decimal number: sign, digits, fraction, exponent.
  size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  size_t digits = 0;
  while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    size_t q = p + 1, frac = 0;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q, ++frac;
    // The mark counts only with a digit on either side, so ",5" reads as 0.5 and a lone comma as
    // 0.
    if (digits + frac > 0) p = q, digits += frac;
  }
  if (digits == 0) return 0;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    size_t exp = 0;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q, ++exp;
    // An "e" without digits after it is left out of the number: "5e" reads as 5.
    if (exp > 0) p = q;
  }
  // strtod gets only the prefix scanned above, so words such as "inf" or "nan" and hexadecimal
  // forms never reach it.
  double v = std::strtod(s.substr(0, p).c_str(), nullptr);
  // Beyond what a record holds is no amount handed over either: it reads as none.
  if (!(v >= 0 && v <= kRecordNumberLimit)) return 0;
  return v;
}

// ------------------------------------------------------------------ dialog

void MixedPaymentDialog::open(double cartSubtotal, std::vector<CartLine> lines, double creditSurcharge,
                              const std::optional<PaymentBreakdown>& initial) {
  subtotal_ = cartSubtotal;
  lines_ = std::move(lines);
  creditSurcharge_ = creditSurcharge;
  error_.clear();
  fields_ = {};
  if (initial) {
    auto put = [&](int s, const std::optional<std::int64_t>& v) {
      // The indexes passed to put follow the order of kFields. An absent part leaves its field
      // blank instead of showing "0".
      if (v && *v > 0) fields_[s] = std::to_string(*v);
    };
    put(0, initial->efectivo);
    put(1, initial->debito);
    put(2, initial->credito);
    put(3, initial->transferencia);
  }
}

int MixedPaymentDialog::slot(std::string_view m) const {
  for (int i = 0; i < 4; ++i) {
    if (m == kFields[i]) return i;
  }
  return -1;
}

const std::string& MixedPaymentDialog::field(std::string_view m) const {
  // Static, so the reference returned for an unknown name stays valid after the call.
  static const std::string none;
  int s = slot(m);
  return s < 0 ? none : fields_[s];
}

void MixedPaymentDialog::setField(std::string_view m, std::string_view typed) {
  int s = slot(m);
  if (s < 0) return;
  std::string digits;
  for (char c : typed) {
    // "5.000" is kept as "5000". A minus sign is dropped too, so no field can hold a negative
    // amount.
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  fields_[s] = std::move(digits);
  error_.clear();
}

std::int64_t MixedPaymentDialog::amountOf(int s) const {
  const auto& f = fields_[s];
  if (f.empty()) return 0;
  // Past 15 digits no till amount is meant; keep the arithmetic exact.
  std::string_view d = f;
  while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
  // Leading zeros don't count towards the 15 digits. With this cap strtoll can't overflow, and
  // four capped fields still add up exactly, even as a double.
  if (d.size() > 15) return 999999999999999;
  return std::strtoll(std::string(d).c_str(), nullptr, 10);
}

std::optional<PaymentBreakdown> MixedPaymentDialog::entered() const {
  PaymentBreakdown b;
  // Same order as kFields, so that index i means the same method here and in fields_.
  std::optional<std::int64_t>* slots[4] = {&b.efectivo, &b.debito, &b.credito, &b.transferencia};
  for (int i = 0; i < 4; ++i) {
    if (auto v = amountOf(i); v > 0) *slots[i] = v;
  }
  if (b.empty()) return std::nullopt;
  return b;
}

std::int64_t MixedPaymentDialog::totalToCover() const {
  // The entered parts decide which surcharges apply, so typing an amount under credit can raise
  // the total. With nothing entered there is no surcharge.
  auto sm = surchargeMethod(method::kOther, entered());
  auto extra = computeSurcharges(lines_, creditSurcharge_, sm);
  return wholePesos(subtotal_ + static_cast<double>(extra.totalExtra));
}

std::int64_t MixedPaymentDialog::sum() const {
  std::int64_t s = 0;
  for (int i = 0; i < 4; ++i) s += amountOf(i);
  return s;
}

void MixedPaymentDialog::fillRest(std::string_view m) {
  int s = slot(m);
  if (s < 0) return;
  std::int64_t others = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != s) others += amountOf(i);
  }
  std::int64_t rest = totalToCover() - others;
  // With a total of 8000 and 5000 in the other fields this writes "3000". When the others already
  // reach the total, the field is cleared.
  fields_[s] = rest > 0 ? std::to_string(rest) : std::string();
  error_.clear();
}

std::optional<PaymentBreakdown> MixedPaymentDialog::confirm() {
  // Must come before the difference: with a total of 0 or 1 and blank fields the tolerance would
  // pass, and the caller would get no breakdown and no error text.
  if (sum() == 0) {
    error_ = "Indica al menos un monto";
    return std::nullopt;
  }
  std::int64_t diff = difference();
  // One peso either way is accepted: for a total of 8000, sums from 7999 to 8001 pass. The
  // breakdown returned keeps the amounts as entered, without evening out that peso.
  if (diff > 1) {
    error_ = "Faltan $" + groupThousands(diff) + " para cubrir el total";
    return std::nullopt;
  }
  if (diff < -1) {
    error_ = "Sobran $" + groupThousands(-diff) + " respecto al total";
    return std::nullopt;
  }
  return entered();
}

std::string MixedPaymentDialog::summary() const {
  std::int64_t diff = difference();
  std::string s = "Suma $" + groupThousands(sum());
  // Same one-peso tolerance as confirm; keep the two in step, or the text would contradict the
  // outcome.
  if (diff > 1) return s + " · faltan $" + groupThousands(diff);
  if (diff < -1) return s + " · sobran $" + groupThousands(-diff);
  return s + " · completo";
}

Json MixedPaymentDialog::viewState() const {
  Json fields = Json::object();
  // Fields go out as the digit strings held, so a blank field stays blank, while the total and the
  // sum are numbers.
  for (int i = 0; i < 4; ++i) fields[kFields[i]] = fields_[i];
  return Json{{"fields", fields},
              {"totalToCover", totalToCover()},
              {"totalToCoverText", formatPesos(static_cast<double>(totalToCover()))},
              {"sum", sum()},
              {"summary", summary()},
              {"error", error_}};
}

}  // namespace tallix::pos
