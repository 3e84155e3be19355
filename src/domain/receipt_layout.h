#pragma once
// A TicketData as the plain text a 58 mm or 80 mm thermal printer prints.
#include <string>
#include <string_view>
#include <vector>

#include "domain/receipt_records.h"
#include "runtime/es_format.h"

namespace tallix::pos {

// 42 characters for 80 mm paper, 28 otherwise.
int receiptLineWidth(int receiptWidth);

// The lines joined with line feeds; the text ends with three empty lines.
std::string layoutReceipt(const TicketData& ticket);

// The store's lines on top of every paper the till prints: name, RUT, legal
// name, address and branch, each centred.
std::vector<std::string> receiptHeading(const TicketData& ticket);
// Lines joined with line feeds, none after the last.
std::string joinLines(const std::vector<std::string>& lines);

// Building blocks, by characters (not bytes).
std::string centreLine(std::string_view text, int width);
std::string ruleLine(int width);
std::string twoColumns(std::string_view left, std::string_view right, int width);
std::vector<std::string> wrapText(std::string_view text, int width);
// Method codes become labels; mixed texts and anything else stay as they are.
std::string receiptPaymentText(const std::string& paymentMethod);
// The name printed on top: the trade name, else the legal name, else the branch.
std::string receiptStoreName(const TicketData& ticket);

}  // namespace tallix::pos
