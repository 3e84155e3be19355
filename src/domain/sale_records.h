#pragma once
// The records of a sale as queued and sent, with their exact JSON keys: cart
// lines, payment methods and breakdown, sale items and the sale body, and the
// register the sale is made on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/fields.h"
#include "runtime/json.h"

namespace tallix::pos {

struct CartLine {
  std::string productId;
  std::string name;
  double quantity = 0;
  double unitPrice = 0;
  double subtotal = 0;
  double cardSurcharge = 0;
  bool customPrice = false;  // weighed line: subtotal is the entered amount

  static CartLine fromJson(const Json& j);
  Json toJson() const;
};

namespace method {
inline constexpr const char* kCash = "efectivo";
inline constexpr const char* kDebit = "debito";
inline constexpr const char* kCredit = "credito";
inline constexpr const char* kTransfer = "transferencia";
inline constexpr const char* kOther = "otro";
inline constexpr const char* kCard = "tarjeta";
}  // namespace method

// Amounts of a mixed payment, whole pesos; a missing amount is left out.
struct PaymentBreakdown {
  std::optional<std::int64_t> efectivo;
  std::optional<std::int64_t> debito;
  std::optional<std::int64_t> credito;
  std::optional<std::int64_t> transferencia;

  bool empty() const { return !efectivo && !debito && !credito && !transferencia; }
  std::int64_t sum() const;
  Json toJson() const;  // keys in the order efectivo, debito, credito, transferencia
  bool operator==(const PaymentBreakdown&) const = default;
};

struct SaleItem {
  std::string productId;
  double quantity = 0;
  std::optional<double> unitPrice;  // weighed lines only: the rounded line amount
  Json toJson() const;
  static SaleItem fromCartLine(const CartLine& line);
};

struct SalePayload {
  std::string clientSaleId;
  std::string client = "desktop";
  std::string branchId;
  std::optional<std::string> registerId;
  std::string paymentMethod;
  std::optional<PaymentBreakdown> paymentBreakdown;  // only with "otro"
  std::vector<SaleItem> items;
  std::string createdAt;  // ISO-8601 UTC with milliseconds

  Json toJson() const;  // keys in the fixed order of the sale body
  static SalePayload fromJson(const Json& j);
};

struct RegisterAssignment {
  std::string id;
  std::string name;
  static RegisterAssignment fromJson(const Json& j);
  Json toJson() const;
};

}  // namespace tallix::pos
