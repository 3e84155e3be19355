/*
 * Compares the printed end-of-shift report, its log line and the cash arithmetic with text written
 * out by hand. One made-up day from dayOfWork goes through summarizeShift inside report, which
 * adds the opening float, the counted cash, the names and the paper size. The two golden tests put
 * a heading for their paper size in front of the shared reportBody. A changed amount in dayOfWork
 * therefore has to be followed through in reportBody and in the log line test.
 */
#include <gtest/gtest.h>

#include "domain/shift_report.h"

namespace tallix::pos {
namespace {

std::string sp(size_t n) { return std::string(n, ' '); }

// Newlines go between lines and not after the last, so the three empty strings that end reportBody
// become three newlines after the signature name.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
  return s;
}

// 2025-01-05 in Santiago (summer time, UTC-3): 09:05 and 18:15.
constexpr std::int64_t kOpened = 1736078700000;
constexpr std::int64_t kClosed = 1736111700000;

ShiftEntry entry(const std::string& key, const std::string& kind, std::int64_t amount, std::int64_t cash,
                 const std::string& method = "") {
  ShiftEntry e;
  e.key = key;
  e.kind = kind;
  e.amount = amount;
  e.cash = cash;
  e.method = method;
  return e;
}

// The expected figures follow from these rows: sales are 12500 + 3000 + 8990 + 10000 = 34490, and
// cash sales are 12500 + 3000 + 4000 = 19500, because the mixed sale adds just its cash part.
std::vector<ShiftEntry> dayOfWork() {
  PaymentBreakdown mixed;
  mixed.efectivo = 4000;
  mixed.debito = 6000;
  auto consumption = entry("consumption:c1", shift_kind::kConsumption, 2, 0);
  // The report prints these units as "3 u."; the (1) beside the label counts entries.
  consumption.units = 3;
  return {shiftSaleEntry("s1", "efectivo", std::nullopt, 12500),
          shiftSaleEntry("s2", "efectivo", std::nullopt, 3000),
          shiftSaleEntry("s3", "debito", std::nullopt, 8990),
          shiftSaleEntry("s4", "otro", mixed, 10000),
          shiftSaleEntry("s1", "efectivo", std::nullopt, 12500),  // the same sale written twice counts once
          shiftRefundEntry(shift_kind::kReturn, "r1", 1, 2000, "efectivo", std::nullopt),
          shiftRefundEntry(shift_kind::kVoid, "v1", 3, 8990, "debito", std::nullopt),
          entry("expense:e1", shift_kind::kExpense, 1500, 1500),
          consumption};
}

ShiftReport report(int width) {
  ShiftReport r;
  r.figures = summarizeShift(dayOfWork());
  r.openingFloat = 20000;
  // Expected cash is 20000 + 19500 - 2000 - 1500 = 36000, so this count is 500 short. The debit
  // void does not touch the drawer.
  r.counted = 35500;
  r.sellerName = "Ana Pérez";
  r.registerName = "Caja 1";
  r.branchName = "Casa Matriz";
  r.openedMs = kOpened;
  r.closedMs = kClosed;
  r.receiptInfo = ReceiptInfo{"Minimarket Don Pepe", "Comercial Pepe SpA", "76.123.456-7",
                              "Av. Providencia 1234, Santiago", width, 0, Json()};
  return r;
}

// Everything below the heading; the gaps before the amounts grow with the line.
std::vector<std::string> reportBody(size_t w) {
  const std::string rule(w, '-');
  // The gaps below are written for 28 columns. At 42 columns this is 14, so "VENTAS (4)" is
  // followed by 25 spaces instead of 11. Columns are characters, not bytes: the é in Débito fills
  // one.
  const size_t more = w - 28;
  return {
      "",
      sp((w - 16) / 2) + "RESUMEN DE TURNO",
      rule,
      "Cajero: Ana Pérez",
      "Caja: Caja 1",
      "Sucursal: Casa Matriz",
      "Apertura: 05-01-25, 09:05",
      "Cierre: 05-01-25, 18:15",
      rule,
      "VENTAS (4)" + sp(11 + more) + "$34.490",
      "  Efectivo (2)" + sp(7 + more) + "$15.500",
      "  Débito (1)" + sp(10 + more) + "$8.990",
      "  Mixto (1)" + sp(10 + more) + "$10.000",
      "DEVOLUCIONES (1)" + sp(6 + more) + "$2.000",
      "  en efectivo" + sp(9 + more) + "$2.000",
      "ANULACIONES (1)" + sp(7 + more) + "$8.990",
      "GASTOS DE CAJA (1)" + sp(4 + more) + "$1.500",
      "CONSUMO PROPIO (1)" + sp(6 + more) + "3 u.",
      rule,
      "Fondo inicial" + sp(8 + more) + "$20.000",
      "+ Ventas efectivo" + sp(4 + more) + "$19.500",
      "- Reembolsos" + sp(10 + more) + "$2.000",
      "- Gastos de caja" + sp(6 + more) + "$1.500",
      "EFECTIVO ESPERADO" + sp(4 + more) + "$36.000",
      "Efectivo contado" + sp(5 + more) + "$35.500",
      "DIFERENCIA" + sp(8 + more) + "Falta $500",
      rule,
      "",
      "",
      "Firma: " + std::string(w - 7, '_'),
      sp((w - 9) / 2) + "Ana Pérez",
      "",
      "",
      "",
  };
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 58 mm paper gives 28 columns. The 30-character address breaks at a space, and the heading is
// centred with rounding down: (28 - 19) / 2 = 4 spaces before the shop name.
TEST(ShiftReportGolden, At58mm) {
  auto expected = concat(
      {
          sp(4) + "MINIMARKET DON PEPE",
          sp(6) + "RUT 76.123.456-7",
          sp(5) + "Comercial Pepe SpA",
          sp(3) + "Av. Providencia 1234,",
          sp(10) + "Santiago",
          sp(8) + "Casa Matriz",
      },
      reportBody(28));
  EXPECT_EQ(layoutShiftReport(report(58)), joined(expected));
}

TEST(ShiftReportGolden, At80mm) {
  auto expected = concat(
      {
          sp(11) + "MINIMARKET DON PEPE",
          sp(13) + "RUT 76.123.456-7",
          sp(12) + "Comercial Pepe SpA",
          sp(6) + "Av. Providencia 1234, Santiago",
          sp(15) + "Casa Matriz",
      },
      reportBody(42));
  EXPECT_EQ(layoutShiftReport(report(80)), joined(expected));
}

// The sign comes from counted minus expected. In the last row that is 0 - (-500) = 500, a surplus.
TEST(ShiftReport, DifferenceOfTheCount) {
  struct Case {
    std::int64_t expected, counted;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {36000, 35500, "Falta $500"}, {36000, 37250, "Sobra $1.250"}, {36000, 36000, "Cuadrado"}, {-500, 0, "Sobra $500"}})
    EXPECT_EQ(cashDifferenceText(c.expected, c.counted), c.text) << c.expected << " " << c.counted;
}

// A refund takes cash up to the sale's cash part: 2000 fits within 3000, while 10000 is capped at
// 3000. Without a breakdown, "otro" gives back no cash.
TEST(ShiftReport, RefundsOfMixedPaymentsGiveBackCashFirst) {
  PaymentBreakdown mixed;
  mixed.efectivo = 3000;
  mixed.credito = 7000;
  EXPECT_EQ(shiftRefundEntry(shift_kind::kReturn, "r", 1, 2000, "otro", mixed).cash, 2000);
  EXPECT_EQ(shiftRefundEntry(shift_kind::kVoid, "v", 1, 10000, "otro", mixed).cash, 3000);
  EXPECT_EQ(shiftRefundEntry(shift_kind::kVoid, "v", 1, 10000, "otro", std::nullopt).cash, 0);
}

TEST(ShiftReport, TheLogLineCarriesTheCountOnOneLine) {
  auto line = shiftLogLine(report(58));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("Ana Pérez"), std::string::npos);
  EXPECT_NE(line.find("efectivo esperado $36.000"), std::string::npos) << line;
  EXPECT_NE(line.find("contado $35.500: Falta $500"), std::string::npos) << line;
}

}  // namespace
}  // namespace tallix::pos
