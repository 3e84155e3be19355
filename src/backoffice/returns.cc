/*
 * Reads the server's sale records into ListedSale values and builds the calls that list, return
 * and void them. The calls go through the ApiCall they are given and catch no failure, so their
 * caller must handle it. The remaining functions are plain arithmetic on a loaded sale: the
 * refund, the held quantity and the reprint all work from its lines.
 */
#include "backoffice/returns.h"

#include <algorithm>

#include "domain/fields.h"
#include "pos/payment.h"
#include "services/catalog_api.h"
#include "runtime/clock.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::backoffice {

// Anything but an object gives a default sale with an empty id. Items that are not objects are
// skipped, so one bad entry does not cost the rest of the sale.
ListedSale ListedSale::fromJson(const Json& j) {
  ListedSale s;
  if (!j.is_object()) return s;
  s.id = textField(j, "id");
  s.ticketNumber = numberField(j, "ticketNumber");
  s.total = numberField(j, "total");
  s.effectiveTotal = optNumberField(j, "effectiveTotal");
  // A missing or empty method keeps the struct's default, "efectivo".
  if (auto m = textField(j, "paymentMethod"); !m.empty()) s.paymentMethod = m;
  if (auto b = j.find("paymentBreakdown"); b != j.end()) s.paymentBreakdown = pos::parseBreakdown(*b);
  s.createdAt = textField(j, "createdAt");
  // Only the presence of a non-null time counts; the time itself is not kept.
  if (auto it = j.find("voidedAt"); it != j.end() && !it->is_null()) s.voided = true;
  for (const auto& i : listField(j, "items")) {
    if (!i.is_object()) continue;
    const Json& product = objectField(i, "product");
    s.items.push_back(SoldLine{textField(i, "id"), textField(i, "productId"), textField(product, "name"), textField(product, "barcode"),
                               numberField(i, "quantity"), numberField(i, "returnedQuantity"), numberField(i, "unitPrice")});
  }
  s.sellerName = nestedTextField(j, "user", "fullName").value_or("");
  s.registerName = nestedTextField(j, "register", "name");
  s.branchName = nestedTextField(j, "branch", "name").value_or("");
  return s;
}

// The first line that holds the product sets its price, and the break keeps a product sold on two
// lines from being paid twice. Returning 2 of a product whose first line cost 1500 gives 3000. A
// product the sale lacks adds nothing.
double refundOf(const ListedSale& sale, const std::vector<pos::StockLevel>& items) {
  double amount = 0;
  for (const auto& item : items) {
    for (const auto& line : sale.items) {
      if (line.productId != item.productId) continue;
      amount += line.unitPrice * item.quantity;
      break;
    }
  }
  return amount;
}

std::string recentSalesPath(const std::string& branchId, int days, const std::string& search, std::int64_t nowMs) {
  std::string path = "/api/sales?branchId=" + pos::encodeUriComponent(branchId) +
                     "&from=" + utcDateKey(localDaysBefore(nowMs, days)) + "&to=" + utcDateKey(nowMs);
  std::string q = trimText(search);
  // Escaping keeps a "&" or a space in the search inside q.
  if (!q.empty()) path += "&q=" + pos::encodeUriComponent(q);
  return path;
}

Task<std::vector<ListedSale>> listRecentSales(core::ApiCall api, std::string branchId, int days, std::string search) {
  auto request = api(recentSalesPath(branchId, days, search, Clock::wallNowMs()), core::ApiOptions{});
  auto answer = co_await std::move(request);
  std::vector<ListedSale> sales;
  if (answer && answer->is_array())
    for (const auto& s : *answer) sales.push_back(ListedSale::fromJson(s));
  co_return sales;
}

Task<void> postReturn(core::ApiCall api, std::string saleId, std::vector<pos::StockLevel> items) {
  Json list = Json::array();
  // Goods are named by product, not by sale line.
  for (const auto& i : items) list.push_back({{"productId", i.productId}, {"quantity", i.quantity}});
  core::ApiOptions options;
  options.method = "POST";
  options.body = Json{{"saleId", saleId}, {"items", list}}.dump();
  auto request = api("/api/returns", std::move(options));
  co_await std::move(request);
}

Task<void> voidSale(core::ApiCall api, std::string saleId) {
  core::ApiOptions options;
  options.method = "POST";
  options.body = "{}";
  // Escaped so that an id can only ever name a sale, never another path.
  auto request = api("/api/sales/" + pos::encodeUriComponent(saleId) + "/void", std::move(options));
  co_await std::move(request);
}

// The lower bound applies first, so the returnable quantity has the last word: with 3 left, 0
// gives 1 and 5 gives 3; with 0.4 left, 1 gives 0.4.
double heldReturnQuantity(double chosen, double returnable) {
  // A line with less than one unit left (weighed goods) returns what is left.
  return std::min(std::max(chosen, 1.0), returnable);
}

pos::TicketData reprintTicket(const ListedSale& sale, const pos::ReceiptInfo& info) {
  pos::TicketRequest r;
  r.ticketNumber = sale.ticketNumber;
  std::int64_t createdMs = 0;
  // dateMs is set only when createdAt can be read.
  if (parseIsoUtc(sale.createdAt, createdMs)) r.dateMs = createdMs;
  for (const auto& line : sale.items) {
    double left = line.returnable();
    if (left <= 0) continue;
    r.items.push_back(pos::TicketItem{line.name, left, line.unitPrice, line.unitPrice * left});
    // The total is summed anew from what is left: 3 sold at 1000 with 1 returned adds 2000.
    r.total += line.unitPrice * left;
  }
  r.branchName = sale.branchName;
  r.registerName = sale.registerName;
  r.sellerName = sale.sellerName;
  r.paymentMethod = sale.paymentMethod;
  r.receiptInfo = info;
  r.reprint = true;
  return pos::buildTicketData(r);
}

}  // namespace tallix::backoffice
