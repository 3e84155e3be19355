/*
 * Builds the catalog GETs for products, a barcode and categories, and keeps the favourites of a
 * branch in the preferences. The requests go out through the caller's ApiGet, and the parsed body
 * is checked for its shape before it is turned into records. Favourites never touch the server:
 * they are a JSON array under a key per branch, read afresh for each toggle and written back
 * whole.
 */
#include "services/catalog_api.h"

#include <algorithm>

#include "services/preferences.h"
#include "runtime/text.h"

namespace tallix::pos {

std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Works on bytes, not characters, so "ñ" in UTF-8 (C3 B1) becomes "%C3%B1". The unsigned type
  // keeps c >> 4 within 0 to 15, a valid index into kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Task<std::vector<CatalogProduct>> fetchBranchProducts(ApiGet api, std::string branchId, std::optional<std::string> query) {
  std::string path = "/api/products?branchId=" + encodeUriComponent(branchId);
  if (query) {
    // A query of blanks alone trims to nothing and sends no q, so it asks for the same list as no
    // query.
    std::string q = trimText(*query);
    if (!q.empty()) path += "&q=" + encodeUriComponent(q);
  }
  auto request = api(path);
  auto body = co_await std::move(request);
  if (!body || !body->is_array()) co_return std::vector<CatalogProduct>{};
  co_return productsFromJson(*body);
}

Task<std::optional<CatalogProduct>> fetchProductByBarcode(ApiGet api, std::string branchId, std::string code) {
  std::optional<Json> body;
  // A failed request and an unknown barcode both end as none; the caller cannot tell them apart.
  try {
    auto request = api("/api/products?branchId=" + encodeUriComponent(branchId) + "&barcode=" + encodeUriComponent(code));
    body = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!body || !body->is_object()) co_return std::nullopt;
  auto id = body->find("id");
  // A null or empty-string id means no product, while a numeric id passes, even 0.
  if (id == body->end() || id->is_null() || (id->is_string() && id->get<std::string>().empty())) co_return std::nullopt;
  co_return CatalogProduct::fromJson(*body);
}

Task<std::vector<Category>> fetchCategories(ApiGet api) {
  auto request = api("/api/categories");
  auto body = co_await std::move(request);
  if (!body || !body->is_array()) co_return std::vector<Category>{};
  co_return categoriesFromJson(*body);
}

std::string favoritesKey(const std::string& branchId) { return std::string(core::keys::kFavoritesPrefix) + "_" + branchId; }

std::vector<std::string> readFavorites(const core::Preferences& prefs, const std::string& branchId) {
  std::vector<std::string> out;
  auto text = prefs.get(favoritesKey(branchId));
  if (!text) return out;
  Json j = parseJson(*text);
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& v : j) {
    // A stored list longer than the limit is cut to its first 12 here, and the next toggle stores
    // it cut.
    if (out.size() == kMaxFavorites) break;
    // Any other entry is kept as its JSON text: 42 becomes "42" and can match a product id.
    if (v.is_string()) out.push_back(v.get<std::string>());
    else out.push_back(v.dump());
  }
  return out;
}

std::vector<std::string> toggleFavorite(core::Preferences& prefs, const std::string& branchId, const std::string& productId) {
  auto list = readFavorites(prefs, branchId);
  if (auto it = std::find(list.begin(), list.end(), productId); it != list.end()) {
    list.erase(it);
  } else if (list.size() < kMaxFavorites) {
    // With 12 already in the list a new id is dropped without notice; the caller sees it missing
    // from the returned list.
    list.push_back(productId);
  }
  Json j = Json::array();
  for (const auto& id : list) j.push_back(id);
  prefs.set(favoritesKey(branchId), j.dump());
  return list;
}

}  // namespace tallix::pos
