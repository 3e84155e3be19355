/*
 * Moves receipt data between JSON and structs, and builds a ticket from a sale. buildTicketData()
 * combines the request with the business data in its ReceiptInfo; toJson() then gives the form to
 * store, and fromJson() reads it back for another print. Readers do not reject bad input: a value
 * that is not an object gives a default record, and optional fields stay empty when absent.
 */
#include "domain/receipt_records.h"

#include <algorithm>

#include "domain/sale_records.h"
#include "runtime/checked_integer.h"
#include "runtime/clock.h"

namespace tallix::pos {

ReceiptInfo ReceiptInfo::fromJson(const Json& j) {
  ReceiptInfo r;
  if (!j.is_object()) return r;
  r.businessName = textField(j, "businessName");
  r.legalName = textField(j, "legalName");
  r.rut = textField(j, "rut");
  r.address = textField(j, "address");
  // Exactly 80 selects the wide paper; a missing width or one such as 76 gives 58, so later code
  // meets just these two values.
  r.receiptWidth = numberField(j, "receiptWidth") == 80 ? 80 : 58;
  r.creditSurcharge = numberField(j, "creditSurcharge");
  if (auto it = j.find("posShortcuts"); it != j.end()) r.posShortcuts = *it;
  return r;
}

Json ReceiptInfo::toJson() const {
  Json j{{"businessName", businessName},
         {"legalName", legalName},
         {"rut", rut},
         {"address", address},
         {"receiptWidth", receiptWidth},
         {"creditSurcharge", jsonNumber(creditSurcharge)}};
  if (!posShortcuts.is_null()) j["posShortcuts"] = posShortcuts;
  return j;
}

TicketItem TicketItem::fromJson(const Json& j) {
  TicketItem t;
  if (!j.is_object()) return t;
  t.name = textField(j, "name");
  t.quantity = numberField(j, "quantity");
  t.unitPrice = numberField(j, "unitPrice");
  t.subtotal = numberField(j, "subtotal");
  return t;
}

Json TicketItem::toJson() const {
  return Json{{"name", name},
              {"quantity", jsonNumber(quantity)},
              {"unitPrice", jsonNumber(unitPrice)},
              {"subtotal", jsonNumber(subtotal)}};
}

Json TicketData::toJson() const {
  Json j = Json::object();
  j["ticketNumber"] = jsonNumber(ticketNumber);
  j["date"] = formatIsoUtc(dateMs);
  j["branchName"] = branchName;
  if (registerName) j["registerName"] = *registerName;
  if (sellerName) j["sellerName"] = *sellerName;
  if (paymentMethod) j["paymentMethod"] = *paymentMethod;
  // An unset flag is left out while an explicit false is written, so reading the ticket back keeps
  // the difference.
  if (reprint) j["reprint"] = *reprint;
  if (provisional) j["provisional"] = *provisional;
  Json items_ = Json::array();
  for (const auto& i : items) items_.push_back(i.toJson());
  j["items"] = std::move(items_);
  j["total"] = jsonNumber(total);
  if (receivedAmount) j["receivedAmount"] = jsonNumber(*receivedAmount);
  if (change) j["change"] = jsonNumber(*change);
  if (businessName) j["businessName"] = *businessName;
  if (legalName) j["legalName"] = *legalName;
  if (rut) j["rut"] = *rut;
  if (address) j["address"] = *address;
  j["receiptWidth"] = receiptWidth;
  return j;
}

TicketData TicketData::fromJson(const Json& j) {
  TicketData t;
  if (!j.is_object()) return t;
  t.ticketNumber = numberField(j, "ticketNumber");
  // Text that does not parse leaves the date at 0. Numbers must be finite before the clamp,
  // because NaN would pass through it; a negative number such as -5 becomes 0.
  if (auto it = j.find("date"); it != j.end()) {
    std::int64_t ms = 0;
    if (it->is_string() && parseIsoUtc(it->get<std::string>(), ms)) t.dateMs = ms;
    else if (it->is_number() && std::isfinite(it->get<double>()))
      t.dateMs = toInteger<std::int64_t>(std::clamp(it->get<double>(), 0.0, double(kRecordDateLimitMs))).value_or(0);
  }
  t.branchName = textField(j, "branchName");
  t.registerName = optTextField(j, "registerName");
  t.sellerName = optTextField(j, "sellerName");
  t.paymentMethod = optTextField(j, "paymentMethod");
  t.reprint = optBoolField(j, "reprint");
  t.provisional = optBoolField(j, "provisional");
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) t.items.push_back(TicketItem::fromJson(e));
  }
  t.total = numberField(j, "total");
  t.receivedAmount = optNumberField(j, "receivedAmount");
  t.change = optNumberField(j, "change");
  t.businessName = optTextField(j, "businessName");
  t.legalName = optTextField(j, "legalName");
  t.rut = optTextField(j, "rut");
  t.address = optTextField(j, "address");
  t.receiptWidth = numberField(j, "receiptWidth") == 80 ? 80 : 58;
  return t;
}

TicketData buildTicketData(const TicketRequest& r) {
  TicketData t;
  // The payment method may arrive as the code or as its display label, and both must count as cash
  // for the change to be worked out.
  const bool cash = r.paymentMethod && (*r.paymentMethod == method::kCash || *r.paymentMethod == "Efectivo");
  if (cash && r.receivedAmount && *r.receivedAmount > 0) {
    t.receivedAmount = *r.receivedAmount;
    // Paying 10000 for a total of 7500 gives 2500; an amount below the total gives 0, not negative
    // change.
    t.change = std::max(0.0, *r.receivedAmount - r.total);
  }
  t.dateMs = r.dateMs ? *r.dateMs : Clock::wallNowMs();
  t.ticketNumber = r.ticketNumber;
  t.branchName = r.branchName;
  t.registerName = r.registerName;
  t.sellerName = r.sellerName;
  t.paymentMethod = r.paymentMethod;
  t.reprint = r.reprint;
  t.provisional = r.provisional;
  t.items = r.items;
  t.total = r.total;
  // The trade name is copied even when empty, and receiptStoreName() passes over a blank one. The
  // three fields below stay unset when empty, so toJson() leaves out their keys.
  t.businessName = r.receiptInfo.businessName;
  if (!r.receiptInfo.legalName.empty()) t.legalName = r.receiptInfo.legalName;
  if (!r.receiptInfo.rut.empty()) t.rut = r.receiptInfo.rut;
  if (!r.receiptInfo.address.empty()) t.address = r.receiptInfo.address;
  t.receiptWidth = r.receiptInfo.receiptWidth;
  return t;
}

}  // namespace tallix::pos
