#include "services/answer_limits.h"

#include <string_view>

namespace tallix::core {
namespace {

// The path without its query, so "/api/categories?x" and "/api/categories" agree.
std::string_view pathOnly(std::string_view path) { return path.substr(0, path.find('?')); }

}  // namespace

std::size_t answerLimit(const std::string& method, const std::string& path) {
  if (method != "GET") return kRecordAnswerBytes;
  const std::string_view p = pathOnly(path);
  // A code lookup answers one product; a search may answer the whole catalog.
  if (p == "/api/products") return path.find("&barcode=") == std::string::npos ? kCatalogAnswerBytes : kRecordAnswerBytes;
  for (std::string_view list : {"/api/sales", "/api/cash-expenses", "/api/online-store/orders", "/api/categories",
                                "/api/branches"})
    if (p == list) return kListAnswerBytes;
  return kRecordAnswerBytes;
}

}  // namespace tallix::core
