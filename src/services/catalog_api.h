#pragma once
// Catalog requests to the server and the favourites of a branch.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/product_record.h"
#include "runtime/async.h"

namespace tallix::core {
class Preferences;
}

namespace tallix::pos {

// A GET through the API client (ApiClient::apiRequest): the parsed body, none
// for an empty one; failures arrive as ApiError.
using ApiGet = std::function<Task<std::optional<Json>>(std::string path)>;

// encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is escaped.
std::string encodeUriComponent(std::string_view text);

// A non-list answer is an empty list; request failures reach the caller.
Task<std::vector<CatalogProduct>> fetchBranchProducts(ApiGet api, std::string branchId,
                                                      std::optional<std::string> query = std::nullopt);
// The product when the answer has an `id`; none otherwise, also on any failure.
Task<std::optional<CatalogProduct>> fetchProductByBarcode(ApiGet api, std::string branchId, std::string code);
// A non-list answer is an empty list; request failures reach the caller.
Task<std::vector<Category>> fetchCategories(ApiGet api);

inline constexpr size_t kMaxFavorites = 12;
std::string favoritesKey(const std::string& branchId);
std::vector<std::string> readFavorites(const core::Preferences& prefs, const std::string& branchId);
// Removes a favourite or appends one (never past 12); stores and returns the list.
std::vector<std::string> toggleFavorite(core::Preferences& prefs, const std::string& branchId, const std::string& productId);

}  // namespace tallix::pos
