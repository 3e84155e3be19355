#pragma once
// The cart's arithmetic and the texts of money and weight on the sale screen.
#include <string>

#include "domain/product_record.h"

namespace tallix::pos {

// Whole units only; a pack promotion prices each full pack at its pack price.
double linePrice(const CatalogProduct& product, double quantity);

// Kilograms that an amount buys at a price per kilogram, halves up to grams;
// 0 when either is not above 0.
double kilosFromAmount(double amount, double pricePerKilo);

// 1.2345 -> "1,235", 12 -> "12".
std::string formatKilos(double kilograms);

// "$" and the es-CL number with up to three decimals, not rounded to pesos.
std::string moneyText(double amount);

}  // namespace tallix::pos
