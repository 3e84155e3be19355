/*
 * Carries the records of a sale between their structs and JSON. Reading is lenient: input that is
 * not an object gives a record with its defaults, and the payload passes over items that are not
 * objects. On the way out a cart line is narrowed to a SaleItem, and the payload nests its items
 * and breakdown through their own toJson.
 */
#include "domain/sale_records.h"

#include <cmath>

#include "runtime/checked_integer.h"

namespace tallix::pos {

CartLine CartLine::fromJson(const Json& j) {
  CartLine l;
  if (!j.is_object()) return l;
  if (auto it = j.find("productId"); it != j.end()) l.productId = idText(*it);
  l.name = textField(j, "name");
  l.quantity = numberField(j, "quantity");
  l.unitPrice = numberField(j, "unitPrice");
  l.subtotal = numberField(j, "subtotal");
  l.cardSurcharge = numberField(j, "cardSurcharge");
  l.customPrice = optBoolField(j, "customPrice").value_or(false);
  return l;
}

Json CartLine::toJson() const {
  Json j{{"productId", productId},
         {"name", name},
         {"quantity", jsonNumber(quantity)},
         {"unitPrice", jsonNumber(unitPrice)},
         {"subtotal", jsonNumber(subtotal)},
         {"cardSurcharge", jsonNumber(cardSurcharge)}};
  // Written only when true; fromJson reads a missing flag as false, so an ordinary line survives
  // the round trip.
  if (customPrice) j["customPrice"] = true;
  return j;
}

std::int64_t PaymentBreakdown::sum() const {
  return efectivo.value_or(0) + debito.value_or(0) + credito.value_or(0) + transferencia.value_or(0);
}

Json PaymentBreakdown::toJson() const {
  Json j = Json::object();
  if (efectivo) j["efectivo"] = *efectivo;
  if (debito) j["debito"] = *debito;
  if (credito) j["credito"] = *credito;
  if (transferencia) j["transferencia"] = *transferencia;
  return j;
}

Json SaleItem::toJson() const {
  Json j{{"productId", productId}, {"quantity", jsonNumber(quantity)}};
  if (unitPrice) j["unitPrice"] = jsonNumber(*unitPrice);
  return j;
}

SaleItem SaleItem::fromCartLine(const CartLine& line) {
  // An ordinary line sends no price at all. A weighed one sends its whole amount, not a price per
  // unit: a subtotal of 1234.5 goes out as 1235.
  SaleItem item{line.productId, line.quantity, std::nullopt};
  // Halves up, as every whole-peso amount of the till.
  if (line.customPrice) item.unitPrice = std::floor(line.subtotal + 0.5);
  return item;
}

Json SalePayload::toJson() const {
  Json j = Json::object();
  j["clientSaleId"] = clientSaleId;
  j["client"] = client;
  j["branchId"] = branchId;
  if (registerId) j["registerId"] = *registerId;
  j["paymentMethod"] = paymentMethod;
  // The method decides: a breakdown left on a sale paid another way stays in the struct but is not
  // written.
  if (paymentBreakdown && paymentMethod == method::kOther) j["paymentBreakdown"] = paymentBreakdown->toJson();
  Json items_ = Json::array();
  for (const auto& i : items) items_.push_back(i.toJson());
  j["items"] = std::move(items_);
  j["createdAt"] = createdAt;
  return j;
}

SalePayload SalePayload::fromJson(const Json& j) {
  SalePayload p;
  if (!j.is_object()) return p;
  p.clientSaleId = textField(j, "clientSaleId");
  p.client = textField(j, "client", "desktop");
  p.branchId = textField(j, "branchId");
  p.registerId = optTextField(j, "registerId");
  p.paymentMethod = textField(j, "paymentMethod");
  if (auto it = j.find("paymentBreakdown"); it != j.end() && it->is_object()) {
    PaymentBreakdown b;
    auto take = [&](const char* k, std::optional<std::int64_t>& slot) {
      auto v = it->find(k);
      if (v == it->end()) return;
      // Rounds halves up before the integer conversion, whose result may be none. Only amounts of
      // at least 1 after rounding fill the slot: 999.5 becomes 1000, while 0.4 becomes 0 and
      // counts as missing.
      auto d = toInteger<std::int64_t>(std::floor(numberOr0(*v) + 0.5));
      if (d && *d > 0) slot = *d;
    };
    take("efectivo", b.efectivo);
    take("debito", b.debito);
    take("credito", b.credito);
    take("transferencia", b.transferencia);
    // A breakdown with no usable amount is the same as none, so toJson will not write an empty
    // object for it.
    if (!b.empty()) p.paymentBreakdown = b;
  }
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      SaleItem item;
      if (auto pid = e.find("productId"); pid != e.end()) item.productId = idText(*pid);
      item.quantity = numberField(e, "quantity");
      item.unitPrice = optNumberField(e, "unitPrice");
      p.items.push_back(std::move(item));
    }
  }
  p.createdAt = textField(j, "createdAt");
  return p;
}

RegisterAssignment RegisterAssignment::fromJson(const Json& j) {
  RegisterAssignment r;
  if (!j.is_object()) return r;
  if (auto it = j.find("id"); it != j.end()) r.id = idText(*it);
  r.name = textField(j, "name");
  return r;
}

Json RegisterAssignment::toJson() const { return Json{{"id", id}, {"name", name}}; }

}  // namespace tallix::pos
