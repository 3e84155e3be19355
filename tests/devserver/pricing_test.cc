/*
 * Prices a table of sales with priceSale and compares the subtotal, the card and credit extras and
 * the total. Each row carries its lines, payment method and expected figures, and its lines name
 * products in the shared kRules. The one test body runs once per row.
 */
#include "pricing.h"

#include <gtest/gtest.h>

namespace tallix::devserver {
namespace {

// creditSurcharge is an input to priceSale; the figures from subtotal on are what it must give
// back.
struct PricingCase {
  const char* name;
  std::vector<SaleLineInput> lines;
  std::string method;
  std::map<std::string, double> breakdown;
  double creditSurcharge;
  double subtotal, cardExtra, creditExtra;
};

// As the cases use them, the values are unit price, sold by weight, card surcharge per unit, pack
// size and pack price.
const std::map<std::string, PriceRule> kRules{
    {"plain", {1000, false, 0, 0, std::nullopt}},
    {"pack3", {390, false, 0, 3, 1000}},
    {"packOfOne", {500, false, 0, 1, 100}},
    {"freePack", {700, false, 0, 2, 0}},
    {"weighed", {4990, true, 100, 0, std::nullopt}},
    {"surcharged", {2000, false, 100, 0, std::nullopt}},
    {"oddSurcharge", {2000, false, 49.5, 0, std::nullopt}},
};

class PricingTest : public ::testing::TestWithParam<PricingCase> {};

TEST_P(PricingTest, PricesLikeTheTill) {
  const auto& c = GetParam();
  PricedSale sale = priceSale(c.lines, kRules, c.method, c.breakdown, c.creditSurcharge);
  EXPECT_DOUBLE_EQ(sale.subtotal, c.subtotal);
  EXPECT_DOUBLE_EQ(sale.cardExtra, c.cardExtra);
  EXPECT_DOUBLE_EQ(sale.creditExtra, c.creditExtra);
  EXPECT_DOUBLE_EQ(sale.total, c.subtotal + c.cardExtra + c.creditExtra);
  // The card extra is spread over the unit prices, while the credit extra is only in the total. A
  // tolerance is needed because a unit price may not divide evenly, as with 2390 over 7 units.
  double lineSum = 0;
  for (const auto& l : sale.lines) lineSum += l.unitPrice * l.quantity;
  EXPECT_NEAR(lineSum, c.subtotal + c.cardExtra, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PricingTest,
    ::testing::Values(
        PricingCase{"plain", {{"plain", 3, {}}}, "efectivo", {}, 500, 3000, 0, 0},
        PricingCase{"packPlusRemainder", {{"pack3", 7, {}}}, "efectivo", {}, 0, 2390, 0, 0},
        PricingCase{"packSizeBelowTwoIsNoPromotion", {{"packOfOne", 4, {}}}, "efectivo", {}, 0, 2000, 0, 0},
        PricingCase{"zeroPackPriceStillApplies", {{"freePack", 5, {}}}, "efectivo", {}, 0, 700, 0, 0},
        PricingCase{"weighedUsesLineAmountHalfUp", {{"weighed", 0.345, 1499.5}}, "efectivo", {}, 0, 1500, 0, 0},
        PricingCase{"weighedCardSurchargePerWholeKilo", {{"weighed", 1.5, 7485}}, "debito", {}, 0, 7485, 100, 0},
        PricingCase{"weighedBelowOneKiloHasNoCardSurcharge", {{"weighed", 0.75, 3743}}, "credito", {}, 300, 3743, 0, 300},
        PricingCase{"creditAddsBoth", {{"surcharged", 2, {}}}, "credito", {}, 500, 4000, 200, 500},
        PricingCase{"transferHasNone", {{"surcharged", 2, {}}}, "transferencia", {}, 500, 4000, 0, 0},
        PricingCase{"surchargeRoundedHalfUp", {{"oddSurcharge", 2, {}}}, "debito", {}, 0, 4000, 100, 0},
        PricingCase{"mixedWithDebitIsDebit", {{"surcharged", 1, {}}}, "otro", {{"efectivo", 1000}, {"debito", 1100}}, 500,
                    2000, 100, 0},
        PricingCase{"mixedWithCreditIsCredit", {{"surcharged", 1, {}}}, "otro", {{"debito", 1000}, {"credito", 1600}}, 500,
                    2000, 100, 500},
        PricingCase{"otherWithoutBreakdownHasNone", {{"surcharged", 1, {}}}, "otro", {}, 500, 2000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallix::devserver
