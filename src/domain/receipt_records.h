#pragma once
// What a receipt is made of: the business data the server gives, and the
// ticket as printed, stored for «Reimprimir» and read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/fields.h"
#include "runtime/json.h"

namespace tallix::pos {

// Dates read as epoch milliseconds are clamped to 1970-01-01 .. 9999-12-31.
inline constexpr std::int64_t kRecordDateLimitMs = 253402300799999;

struct ReceiptInfo {
  std::string businessName;
  std::string legalName;
  std::string rut;
  std::string address;
  int receiptWidth = 58;  // 58 or 80
  double creditSurcharge = 0;
  Json posShortcuts;  // as received; null when absent

  static ReceiptInfo fromJson(const Json& j);
  Json toJson() const;
};

struct TicketItem {
  std::string name;
  double quantity = 0;
  double unitPrice = 0;
  double subtotal = 0;
  static TicketItem fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const TicketItem&) const = default;
};

struct TicketData {
  double ticketNumber = 0;
  std::int64_t dateMs = 0;  // epoch milliseconds; stored as ISO-8601 UTC text
  std::string branchName;
  std::optional<std::string> registerName;
  std::optional<std::string> sellerName;
  std::optional<std::string> paymentMethod;  // code or display text
  std::optional<bool> reprint;
  std::optional<bool> provisional;
  std::vector<TicketItem> items;
  double total = 0;
  std::optional<double> receivedAmount;  // only together with change
  std::optional<double> change;
  std::optional<std::string> businessName;
  std::optional<std::string> legalName;
  std::optional<std::string> rut;
  std::optional<std::string> address;
  int receiptWidth = 58;

  Json toJson() const;
  // Accepts the stored form (ISO text) and epoch milliseconds for `date`.
  static TicketData fromJson(const Json& j);
};

struct TicketRequest {
  double ticketNumber = 0;
  std::optional<std::int64_t> dateMs;
  std::vector<TicketItem> items;
  double total = 0;
  std::string branchName;
  std::optional<std::string> registerName;
  std::optional<std::string> sellerName;
  std::optional<std::string> paymentMethod;
  std::optional<double> receivedAmount;
  ReceiptInfo receiptInfo;
  std::optional<bool> reprint;
  std::optional<bool> provisional;
};

// The only way a TicketData is made: works out the change of a cash sale and
// drops empty business fields.
TicketData buildTicketData(const TicketRequest& request);

}  // namespace tallix::pos
