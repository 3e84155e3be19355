/*
 * Turns a ticket into plain text lines for a receipt of fixed character width. layoutReceipt()
 * derives the width from the paper size, starts with the heading lines, appends sale details,
 * items, totals and footer, and joins everything at the end. The helpers before it cut, centre,
 * wrap and align by characters, so the é in Débito takes one column, not two.
 */
#include "domain/receipt_layout.h"

#include <cmath>

#include "runtime/build_settings.h"
#include "runtime/text.h"

namespace tallix::pos {

namespace {

// A negative width counts as 0, since the cast to size_t would otherwise turn it into a huge
// count.
std::string cut(std::string_view text, int width) { return std::string(firstChars(text, static_cast<size_t>(std::max(0, width)))); }

// Folding ASCII letters is enough because the word compared against is plain ASCII. The text must
// come trimmed, or the length test fails.
bool isProductWord(std::string_view s) {
  if (s.size() != 6) return false;
  static constexpr std::string_view kWord = "tallix";
  for (size_t i = 0; i < 6; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

int receiptLineWidth(int receiptWidth) { return receiptWidth == 80 ? 42 : 28; }

std::string centreLine(std::string_view text, int width) {
  std::string body = cut(text, width);
  // Only the left side is padded, and an odd remainder is halved downwards: 21 characters in a
  // width of 28 leave 7, so 3 spaces go in front.
  int room = width - static_cast<int>(charCount(body));
  return std::string(static_cast<size_t>(std::max(0, room / 2)), ' ') + body;
}

std::string ruleLine(int width) { return std::string(static_cast<size_t>(std::max(8, width)), '-'); }

// The right column takes priority when both do not fit with a space between. With width 28, a left
// text of 20 and a right text of 10, the left is cut to 17, giving 17 + 1 + 10 = 28. If the right
// text alone fills the width, its last characters are kept and the left is dropped.
std::string twoColumns(std::string_view left, std::string_view right, int width) {
  int l = static_cast<int>(charCount(left));
  int r = static_cast<int>(charCount(right));
  int gap = width - l - r;
  if (gap >= 1) return std::string(left) + std::string(static_cast<size_t>(gap), ' ') + std::string(right);
  if (r >= width) return std::string(lastChars(right, static_cast<size_t>(width)));
  return cut(left, width - r - 1) + " " + std::string(right);
}

// Fills lines greedily with whole words, shrinking runs of white space to one space. A word longer
// than the width is cut to it and its remainder is not carried on. Text without words still gives
// one line.
std::vector<std::string> wrapText(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string current;
  for (auto word : splitWhiteSpace(text)) {
    std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
    if (static_cast<int>(charCount(candidate)) <= width) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) lines.push_back(current);
    current = cut(word, width);
  }
  if (!current.empty()) lines.push_back(current);
  if (lines.empty()) lines.push_back(cut(text, width));
  return lines;
}

std::string receiptPaymentText(const std::string& pm) {
  if (pm.find(" · ") != std::string::npos || pm.rfind("Mixto", 0) == 0) return pm;
  if (pm == "efectivo") return "Efectivo";
  if (pm == "debito") return "Débito";
  if (pm == "credito") return "Crédito";
  if (pm == "transferencia") return "Transferencia";
  if (pm == "otro") return "Otro";
  return pm;
}

// A trade name that is just the product word gives way to the legal name or the branch, yet still
// comes before the generic title when both of those are blank.
std::string receiptStoreName(const TicketData& t) {
  std::string biz = trimText(t.businessName.value_or(""));
  std::string legal = trimText(t.legalName.value_or(""));
  std::string branch = trimText(t.branchName);
  if (!biz.empty() && !isProductWord(biz)) return biz;
  if (!legal.empty()) return legal;
  if (!branch.empty()) return branch;
  if (!biz.empty()) return biz;
  return "Comprobante";
}

std::vector<std::string> receiptHeading(const TicketData& t) {
  const int w = receiptLineWidth(t.receiptWidth);
  std::vector<std::string> out;
  auto centredWrap = [&](std::string_view text) {
    for (const auto& line : wrapText(text, w)) out.push_back(centreLine(line, w));
  };
  const std::string store = receiptStoreName(t);
  const std::string legal = trimText(t.legalName.value_or(""));
  const std::string branch = trimText(t.branchName);
  const std::string address = trimText(t.address.value_or(""));
  const bool showBranch = !branch.empty() && !spanishEqualsIgnoringCase(branch, store);

  out.push_back(centreLine(upperCase(store), w));
  // A non-empty trimmed text proves that rut holds a value, so it can be dereferenced here.
  if (!trimText(t.rut.value_or("")).empty()) out.push_back(centreLine(cut("RUT " + *t.rut, w), w));
  if (!legal.empty() && !spanishEqualsIgnoringCase(legal, store)) centredWrap(legal);
  if (!address.empty()) centredWrap(address);
  if (showBranch) centredWrap(branch);
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  return text;
}

std::string layoutReceipt(const TicketData& t) {
  const int w = receiptLineWidth(t.receiptWidth);
  std::vector<std::string> out = receiptHeading(t);
  auto centredWrap = [&](std::string_view text) {
    for (const auto& line : wrapText(text, w)) out.push_back(centreLine(line, w));
  };
  out.emplace_back();
  out.push_back(ruleLine(w));
  out.push_back(cut(formatReceiptDate(t.dateMs), w));
  out.push_back(cut("Folio: " + plainDecimal(t.ticketNumber), w));
  if (t.registerName && !t.registerName->empty()) out.push_back(cut("Caja: " + *t.registerName, w));
  if (t.sellerName && !t.sellerName->empty()) out.push_back(cut("Cajero: " + *t.sellerName, w));
  const std::string payText = t.paymentMethod ? receiptPaymentText(*t.paymentMethod) : std::string();
  const bool hasPayment = t.paymentMethod && !t.paymentMethod->empty();
  if (hasPayment) out.push_back(cut("Pago: " + payText, w));
  if (t.provisional.value_or(false)) out.push_back("** Pendiente sync **");
  if (t.reprint.value_or(false)) out.push_back("(COPIA)");
  out.push_back(ruleLine(w));
  out.emplace_back();

  double articles = 0;
  for (const auto& item : t.items) {
    for (auto& line : wrapText(item.name, w)) out.push_back(std::move(line));
    out.push_back(twoColumns("  " + plainDecimal(item.quantity) + " x " + formatPesos(item.unitPrice),
                             formatPesos(item.subtotal), w));
    out.emplace_back();
    // Weighed goods add fractions: 0.1 + 0.2 gives 0.30000000000000004, which the rounding below
    // brings back to 0.3.
    articles += item.quantity;
  }
  out.push_back(ruleLine(w));
  // Quantities carry at most three decimals; the sum must not show float noise.
  out.push_back(cut("ARTICULOS: " + plainDecimal(std::round(articles * 1000) / 1000), w));
  out.emplace_back();
  out.push_back(twoColumns("TOTAL", formatPesos(t.total), w));
  // buildTicketData() fills receivedAmount for cash sales alone, so its tickets for other methods
  // take the PAGO line instead.
  if (t.receivedAmount && *t.receivedAmount > 0) {
    out.push_back(twoColumns("PAGO CON", formatPesos(*t.receivedAmount), w));
    if (t.change) out.push_back(twoColumns("VUELTO", formatPesos(*t.change), w));
  } else if (hasPayment) {
    out.push_back(twoColumns("PAGO", upperCase(payText), w));
  }
  out.emplace_back();
  out.push_back(ruleLine(w));
  out.push_back(centreLine("GRACIAS POR SU COMPRA", w));
  out.emplace_back();
  // At 44 characters this notice wraps on both papers; at width 28 it breaks after COMO.
  centredWrap("DOCUMENTO NO VALIDO COMO BOLETA ANTE EL SII.");
  out.emplace_back();
  centredWrap("Gestionado por TALLIX SpA");
  centredWrap(build::kMakerWeb);
  centredWrap("Inventario, POS y caja");
  // These three entries become three line feeds after the last text, as joinLines() adds none
  // after the final entry.
  out.emplace_back();
  out.emplace_back();
  out.emplace_back();

  return joinLines(out);
}

}  // namespace tallix::pos
