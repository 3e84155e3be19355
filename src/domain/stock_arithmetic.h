#pragma once
// Stock on the in-memory catalog after sales, own consumption and discarded
// work. A bundle's stock is never kept: it follows from its components.
// Every operation returns a new list and leaves the one it was given alone.
#include <map>
#include <string>
#include <vector>

#include "domain/product_record.h"

namespace tallix::pos {

// Quantity taken from each product's stock; bundles count whole units only
// and take from their components.
std::map<std::string, double> stockConsumption(const std::vector<CatalogProduct>& products,
                                               const std::vector<StockLevel>& items);

std::vector<CatalogProduct> deriveBundleStock(std::vector<CatalogProduct> products);

// Never below 0.
std::vector<CatalogProduct> subtractSoldStock(std::vector<CatalogProduct> products, const std::vector<StockLevel>& items);

// No limit either way.
std::vector<CatalogProduct> addBackStock(std::vector<CatalogProduct> products, const std::vector<StockLevel>& items);

}  // namespace tallix::pos
