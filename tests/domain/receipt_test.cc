/*
 * Compares receipts, laid out as plain text, with the exact lines expected, for paper of 58 mm and
 * 80 mm. Most tests fill a TicketRequest, pass it through buildTicketData and layoutReceipt, and
 * check the text whole or split by linesOf. The rest call the building blocks directly: columns,
 * wrapping, centring, rules, payment names and peso amounts. Expected lines spell out their
 * padding with sp(), so a shift of one space fails.
 */
#include <gtest/gtest.h>

#include "domain/receipt_layout.h"
#include "runtime/build_settings.h"
#include "runtime/text.h"

namespace tallix::pos {
namespace {

std::string sp(size_t n) { return std::string(n, ' '); }

// Running one step past the end pushes the last piece too. A text ending in a newline therefore
// gives a final empty line, and an empty text gives one empty line, so joined() restores the text
// exactly.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
  return s;
}

// 2025-01-05 09:05 in Santiago (summer time, UTC-3).
constexpr std::int64_t kSunday0905 = 1736078700000;

// width is the paper width in millimetres. The total matches the items, 2180 + 1500 = 3680, and
// the 5000 received leaves 1320 of change.
TicketData fullSale(int width) {
  TicketRequest r;
  r.ticketNumber = 1234;
  r.dateMs = kSunday0905;
  r.items = {{"Leche Entera 1L", 2, 1090, 2180}, {"Queso Gauda granel", 0.375, 4000, 1500}};
  r.total = 3680;
  r.branchName = "Casa Matriz";
  r.registerName = "Caja 1";
  r.sellerName = "Ana Pérez";
  r.paymentMethod = "Efectivo";
  r.receivedAmount = 5000;
  r.receiptInfo = ReceiptInfo{"Minimarket Don Pepe", "Comercial Pepe SpA", "76.123.456-7", "Av. Providencia 1234, Santiago",
                              width, 0, Json()};
  return buildTicketData(r);
}

// The web text comes from the build settings, so its padding is computed instead of written out.
// Integer division leaves an odd spare space on the right, as in the other centred lines.
std::string makerLine(size_t w) {
  std::string web = build::kMakerWeb;
  return sp((w - charCount(web)) / 2) + web;
}

// The full cash sale between the heading and the thanks: the same at both widths apart from the
// rule and the gaps before the amounts, which grow with the line.
std::vector<std::string> fullSaleBody(size_t w) {
  const std::string rule(w, '-');
  // 28 is the narrow line, so this is 0 at 58 mm and 14 at 80 mm. The value is unsigned: a width
  // below 28 would wrap round to a huge gap.
  const size_t more = w - 28;
  // ARTICULOS adds up the quantities, 2 + 0.375, and does not count the lines. Each gap brings its
  // row to the full width: 12 characters, 10 spaces and 6 characters make 28.
  return {
      "",
      rule,
      "05-01-25, 09:05",
      "Folio: 1234",
      "Caja: Caja 1",
      "Cajero: Ana Pérez",
      "Pago: Efectivo",
      rule,
      "",
      "Leche Entera 1L",
      "  2 x $1.090" + sp(10 + more) + "$2.180",
      "",
      "Queso Gauda granel",
      "  0.375 x $4.000" + sp(6 + more) + "$1.500",
      "",
      rule,
      "ARTICULOS: 2.375",
      "",
      "TOTAL" + sp(17 + more) + "$3.680",
      "PAGO CON" + sp(14 + more) + "$5.000",
      "VUELTO" + sp(16 + more) + "$1.320",
      "",
      rule,
  };
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The address has 30 characters, so at 28 per line it breaks before "Santiago", and each part is
// centred by itself: (28 - 21) / 2 = 3 spaces for the first.
TEST(ReceiptGolden, FullCashSaleAt58mm) {
  std::vector<std::string> expected = concat({
      {
          sp(4) + "MINIMARKET DON PEPE",
          sp(6) + "RUT 76.123.456-7",
          sp(5) + "Comercial Pepe SpA",
          sp(3) + "Av. Providencia 1234,",
          sp(10) + "Santiago",
          sp(8) + "Casa Matriz",
      },
      fullSaleBody(28),
      {
          sp(3) + "GRACIAS POR SU COMPRA",
          "",
          sp(2) + "DOCUMENTO NO VALIDO COMO",
          sp(4) + "BOLETA ANTE EL SII.",
          "",
          sp(1) + "Gestionado por TALLIX SpA",
          makerLine(28),
          sp(3) + "Inventario, POS y caja",
          "",
          "",
          "",
      },
  });
  EXPECT_EQ(layoutReceipt(fullSale(58)), joined(expected));
}

// With 42 characters the address fits on one line. The notice still breaks, since its first line
// has 39 characters and " SII." would make 44.
TEST(ReceiptGolden, FullCashSaleAt80mm) {
  std::vector<std::string> expected = concat({
      {
          sp(11) + "MINIMARKET DON PEPE",
          sp(13) + "RUT 76.123.456-7",
          sp(12) + "Comercial Pepe SpA",
          sp(6) + "Av. Providencia 1234, Santiago",
          sp(15) + "Casa Matriz",
      },
      fullSaleBody(42),
      {
          sp(10) + "GRACIAS POR SU COMPRA",
          "",
          sp(1) + "DOCUMENTO NO VALIDO COMO BOLETA ANTE EL",
          sp(19) + "SII.",
          "",
          sp(8) + "Gestionado por TALLIX SpA",
          makerLine(42),
          sp(10) + "Inventario, POS y caja",
          "",
          "",
          "",
      },
  });
  auto text = layoutReceipt(fullSale(80));
  EXPECT_EQ(text, joined(expected));
  // The three empty lines at the end come out as three newlines, because the last line has no
  // newline of its own.
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

// With no business data the branch name becomes the heading and the narrow width applies. The
// register and seller lines are left out, as neither name is set.
TEST(ReceiptGolden, ReprintOfAQueuedMixedSaleWithoutBusinessData) {
  TicketRequest r;
  r.ticketNumber = 9000001;
  r.dateMs = 1751729400000;  // 2025-07-05 15:30Z, 11:30 in Santiago (winter, UTC-4)
  // The unit price prints as $833 while the row amount stays $2.500: the amount is taken from the
  // item, not worked out from the rounded price.
  r.items = {{"Pan Amasado", 3, 833.333, 2500}, {"Recargo crédito", 1, 500, 500}};
  r.total = 3000;
  r.branchName = "Sucursal Centro";
  r.paymentMethod = "Mixto (Efectivo $1.000 + Crédito $2.000)";
  r.receivedAmount = 5000;  // not cash: ignored
  r.provisional = true;
  r.reprint = true;
  auto lines = linesOf(layoutReceipt(buildTicketData(r)));
  const std::string rule(28, '-');
  // The first 19 lines end at the empty line before TOTAL. Among them the "Pago:" line is cut at
  // 28 characters, with no second line for the rest.
  std::vector<std::string> head(lines.begin(), lines.begin() + 19);
  EXPECT_EQ(head, (std::vector<std::string>{
                      sp(6) + "SUCURSAL CENTRO", "", rule, "05-07-25, 11:30", "Folio: 9000001",
                      "Pago: Mixto (Efectivo $1.000", "** Pendiente sync **", "(COPIA)", rule, "", "Pan Amasado",
                      "  3 x $833" + sp(12) + "$2.500", "", "Recargo crédito", "  1 x $500" + sp(14) + "$500", "", rule,
                      "ARTICULOS: 4", ""}));
  EXPECT_EQ(lines[19], "TOTAL" + sp(17) + "$3.000");
  // The right part is longer than the line: only its last 28 characters.
  EXPECT_EQ(lines[20], "IVO $1.000 + CRÉDITO $2.000)");
}

TEST(ReceiptHeading, StoreNameAndBranchLabel) {
  // "tallix" in any letter case gives way to the legal name and is printed only when no other name
  // is there. Next come the branch name and then COMPROBANTE. A legal name or branch equal to the
  // heading apart from case is not repeated, but an accent makes a difference: Almacén is printed
  // under ALMACEN.
  struct Case {
    const char* biz;
    const char* legal;
    const char* branch;
    std::vector<std::string> heading;  // lines before the first empty one
  } cases[] = {
      {"tallix", "Comercial Uno SpA", "Centro", {sp(5) + "COMERCIAL UNO SPA", sp(11) + "Centro"}},
      {"TaLLiX", "", "", {sp(11) + "TALLIX"}},
      {"", "", "Sucursal Centro", {sp(6) + "SUCURSAL CENTRO"}},
      {"", "", "", {sp(8) + "COMPROBANTE"}},
      {"Casa Matriz", "", "CASA MATRIZ", {sp(8) + "CASA MATRIZ"}},
      {"Almacen", "", "Almacén", {sp(10) + "ALMACEN", sp(10) + "Almacén"}},
      {"Almacén Lucía", "ALMACÉN LUCÍA", "", {sp(7) + "ALMACÉN LUCÍA"}},
      {"  Botillería 16 c ", "", "", {sp(6) + "BOTILLERÍA 16 C"}},
  };
  for (const auto& c : cases) {
    TicketRequest r;
    r.branchName = c.branch;
    r.receiptInfo.businessName = c.biz;
    r.receiptInfo.legalName = c.legal;
    auto lines = linesOf(layoutReceipt(buildTicketData(r)));
    std::vector<std::string> heading(lines.begin(), std::find(lines.begin(), lines.end(), ""));
    EXPECT_EQ(heading, c.heading) << c.biz << "|" << c.legal << "|" << c.branch;
  }
}

TEST(ReceiptBlocks, ColumnsWrapAndRule) {
  EXPECT_EQ(twoColumns("TOTAL", formatPesos(1234567), 28), "TOTAL" + sp(13) + "$1.234.567");
  // The right part is kept whole with one space before it, leaving 28 - 8 - 1 = 19 characters for
  // the left part, which loses its last one.
  EXPECT_EQ(twoColumns("12345678901234567890", "$1.500.0", 28), "1234567890123456789 $1.500.0");
  // A right part as wide as the line pushes the left part out altogether.
  EXPECT_EQ(twoColumns("PAGO", "0123456789012345678901234567", 28), "0123456789012345678901234567");
  EXPECT_EQ(twoColumns("ÁÉ", "ñ", 4), "ÁÉ ñ");  // counted in characters, not bytes
  EXPECT_EQ(centreLine("abcdefghijklmnopqrstuvwxyz0123", 28), "abcdefghijklmnopqrstuvwxyz01");
  // The rule has a least length: asked for 4, it still gives 8 dashes.
  EXPECT_EQ(ruleLine(4), "--------");

  // With the X added the word has 35 characters. That fits in 42, but at 28 it is cut and the rest
  // is dropped, not carried to the next line.
  const std::string word35 = "Supercalifragilisticoespialidoso35";
  // Runs of spaces shrink to one, yet a text of spaces alone comes back unchanged. "ñandú ñandú"
  // fills a width of 11 only when characters are counted instead of bytes.
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {word35 + "X", 28, {(word35 + "X").substr(0, 28)}},
      {word35 + "X", 42, {word35 + "X"}},
      {"Pan " + word35 + "X mas", 28, {"Pan", (word35 + "X").substr(0, 28), "mas"}},
      {"  a   b  ", 28, {"a b"}},
      {"   ", 28, {"   "}},
      {"", 28, {""}},
      {"ñandú ñandú ñandú ñandú ñandú", 11, {"ñandú ñandú", "ñandú ñandú", "ñandú"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.lines) << c.text;
}

TEST(ReceiptBlocks, PaymentTextAndPesos) {
  // Known method codes get their Spanish name; any other text, such as an already composed mixed
  // payment, passes through unchanged.
  struct PayCase {
    const char* in;
    const char* out;
  } pays[] = {{"efectivo", "Efectivo"}, {"debito", "Débito"}, {"credito", "Crédito"}, {"transferencia", "Transferencia"},
              {"otro", "Otro"},         {"tarjeta", "tarjeta"}, {"Mixto (Efectivo $5.000)", "Mixto (Efectivo $5.000)"},
              {"Débito · F4", "Débito · F4"}};
  for (const auto& c : pays) EXPECT_EQ(receiptPaymentText(c.in), c.out);
  // Amounts are rounded to whole pesos with halves going up, so 1499.5 gives $1.500 and 0.4 gives
  // $0.
  struct PesoCase {
    double in;
    const char* out;
  } pesos[] = {{999, "$999"}, {1500, "$1.500"}, {1234567, "$1.234.567"}, {833.333, "$833"}, {1499.5, "$1.500"},
               {0.4, "$0"},   {0, "$0"},      {100000, "$100.000"}};
  for (const auto& c : pesos) EXPECT_EQ(formatPesos(c.in), c.out) << c.in;
}

// Only cash shows a received amount. Here the 500 is ignored and the payment row carries the
// method name, with the accented letter raised to upper case as well.
TEST(ReceiptBlocks, DebitSaleShowsThePaymentLineInUpperCase) {
  TicketRequest r;
  r.items = {{"X", 1, 100, 100}};
  r.total = 100;
  r.paymentMethod = "debito";
  r.receivedAmount = 500;
  auto lines = linesOf(layoutReceipt(buildTicketData(r)));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Pago: Débito"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PAGO" + sp(18) + "DÉBITO"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "PAGO CON" + sp(16) + "$500"), lines.end());
}

}  // namespace
}  // namespace tallix::pos
