#pragma once
// Past sales of the branch as the returns screen reads them, and the server
// calls that return goods or void a sale. Nothing here is queued: these act
// on sales the server holds, whichever register made them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/api_client.h"
#include "domain/product_record.h"
#include "domain/receipt_records.h"
#include "domain/sale_records.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::backoffice {

struct SoldLine {
  std::string id;
  std::string productId;
  std::string name;
  std::string barcode;  // empty when the product has none
  double quantity = 0;
  double returnedQuantity = 0;
  double unitPrice = 0;
  double returnable() const { return quantity - returnedQuantity; }
};

struct ListedSale {
  std::string id;
  double ticketNumber = 0;
  double total = 0;
  std::optional<double> effectiveTotal;  // the server's current count, shown instead of total
  std::string paymentMethod = "efectivo";
  std::optional<pos::PaymentBreakdown> paymentBreakdown;  // of a mixed payment
  std::string createdAt;
  bool voided = false;
  std::vector<SoldLine> items;
  std::string sellerName;
  std::optional<std::string> registerName;
  std::string branchName;

  double shownTotal() const { return effectiveTotal.value_or(total); }
  static ListedSale fromJson(const Json& j);
};

// "/api/sales?branchId=…&from=…&to=…[&q=…]": from is the UTC date of the moment
// `days` local calendar days before nowMs, to the UTC date of nowMs; q only
// when the trimmed search is not empty.
std::string recentSalesPath(const std::string& branchId, int days, const std::string& search, std::int64_t nowMs);

// An answer that is not a list is an empty list.
Task<std::vector<ListedSale>> listRecentSales(core::ApiCall api, std::string branchId, int days, std::string search);
Task<void> postReturn(core::ApiCall api, std::string saleId, std::vector<pos::StockLevel> items);
Task<void> voidSale(core::ApiCall api, std::string saleId);

// What a return of these products gives back, at the prices they were sold for.
double refundOf(const ListedSale& sale, const std::vector<pos::StockLevel>& items);

// The quantity a single-line return sends: held between 1 and the returnable quantity.
double heldReturnQuantity(double chosen, double returnable);

// The copy of a sale's receipt: only what is still returnable, totalled,
// dated with the sale's time, marked as a reprint, no cash received.
pos::TicketData reprintTicket(const ListedSale& sale, const pos::ReceiptInfo& info);

}  // namespace tallix::backoffice
