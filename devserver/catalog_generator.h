#pragma once
// Large made-up catalogs for performance work: realistic Spanish names, unique
// EAN-13 barcodes, prices and stock that look like a shop's.
#include <string>

#include <nlohmann/json.hpp>

namespace tallix::devserver {

// count products in the seed's product form (with per-branch "stock"), ids and
// barcodes numbered from firstIndex.
nlohmann::ordered_json generateProducts(int count, int firstIndex,
                                        const nlohmann::ordered_json& branches);

// The 12 digits followed by their EAN-13 check digit.
std::string ean13(const std::string& first12);

}  // namespace tallix::devserver
