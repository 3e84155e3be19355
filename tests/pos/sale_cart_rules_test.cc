// The sale screen's cart rules, case by case.
#include "pos/sale_cart_rules.h"

#include <gtest/gtest.h>

namespace tallix::pos {
namespace {

// Entries in extra are written last, so they can add a field or replace one of the basic ones.
CatalogProduct item(const std::string& id, double price, double stock, Json extra = Json::object()) {
  Json j{{"id", id}, {"name", "P " + id}, {"salePrice", price}, {"stockInBranch", stock}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return CatalogProduct::fromJson(j);
}

// Each case fills a cart, adds once more and compares both the answer and the resulting line. A
// refusal must leave the cart as it was, which is why the expected quantity and subtotal are given
// even where a notice is expected.
TEST(SaleCartRules, AddingAProduct) {
  const auto loose = item("a", 1000, 3);
  const auto weighed = item("k", 4000, 2, {{"soldByWeight", true}});
  const auto unpriced = item("u", 0, 2, {{"soldByWeight", true}});
  const auto packs = item("j", 1000, 50, {{"promoMinQuantity", 3}, {"promoPackPrice", 2500}});
  struct Case {
    const char* what;
    CatalogProduct product;
    double inCart;  // units already in the cart
    double quantity;
    std::optional<double> amount;
    CartAdd expected;
    double quantityAfter;  // of the product's line; 0: no line
    double subtotalAfter;
  };
  // Worked figures: four units with packs of 3 at 2500 cost 2500 + 1000 = 3500. For weighed goods
  // the amount divided by the price per kilo gives the quantity, so 2000 / 4000 = 0.5 kg, and
  // 12000 / 4000 = 3 kg exceeds the 2 kg in stock. An amount of 1999.6 is first rounded to 2000.
  // With all 3 units already in the cart, one more still counts as taken up, but only the notice
  // results.
  const std::vector<Case> cases = {
      {"a first unit", loose, 0, 1, std::nullopt, {false, true, std::nullopt}, 1, 1000},
      {"one more", loose, 2, 1, std::nullopt, {false, true, std::nullopt}, 3, 3000},
      {"more than the stock in all", loose, 3, 1, std::nullopt,
       {false, true, CartNotice{"Stock insuficiente: P a", std::nullopt}}, 3, 3000},
      {"more than the stock at once", loose, 0, 4, std::nullopt,
       {false, false, CartNotice{"Stock insuficiente: P a (3)", kShortMessage}}, 0, 0},
      {"whole packs at the pack price", packs, 3, 1, std::nullopt, {false, true, std::nullopt}, 4, 3500},
      {"weighed without an amount asks for it", weighed, 0, 1, std::nullopt, {true, false, std::nullopt}, 0, 0},
      {"weighed: the amount buys kilos", weighed, 0, 1, 2000, {false, true, std::nullopt}, 0.5, 2000},
      {"weighed: the amount rounds to whole pesos", weighed, 0, 1, 1999.6, {false, true, std::nullopt}, 0.5, 2000},
      {"weighed: more kilos than the stock", weighed, 0, 1, 12000,
       {false, false, CartNotice{"Stock insuficiente: P k (necesita 3 kg, hay 2 kg)", kLongMessage}}, 0, 0},
      {"weighed without a price per kilo", unpriced, 0, 1, 1000,
       {false, false, CartNotice{"Define el precio por kilo de P u", kShortMessage}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CartLine> cart;
    // The starting units go in one at a time through addProduct itself, so the line under test has
    // a subtotal made by the same rules.
    for (int i = 0; i < c.inCart; ++i) addProduct(cart, c.product, 1, std::nullopt);
    const auto got = addProduct(cart, c.product, c.quantity, c.amount);
    EXPECT_EQ(got.askWeight, c.expected.askWeight);
    EXPECT_EQ(got.takenUp, c.expected.takenUp);
    EXPECT_EQ(got.notice, c.expected.notice);
    const auto* line = findLine(cart, c.product.id);
    // A missing line reads as 0, which lets one pair of expectations cover both a refused first
    // unit and a changed line.
    EXPECT_EQ(line ? line->quantity : 0, c.quantityAfter);
    EXPECT_EQ(line ? line->subtotal : 0, c.subtotalAfter);
  }
}

// The line starts at 1 unit with 4 in stock. Exactly 4 is still accepted; 5 is refused, and 0 or
// less only asks for removal, so in those cases the line keeps its 1 unit.
TEST(SaleCartRules, SettingALinesQuantity) {
  const auto p = item("a", 500, 4);
  struct Case {
    double quantity;
    bool hasLine;
    QuantityChange expected;
    double after;
  };
  const std::vector<Case> cases = {
      {3, true, QuantityChange::Set, 3},        {4, true, QuantityChange::Set, 4},
      {5, true, QuantityChange::TooMuch, 1},    {0, true, QuantityChange::AskRemoval, 1},
      {-1, true, QuantityChange::AskRemoval, 1}, {2, false, QuantityChange::NoLine, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    std::vector<CartLine> cart;
    if (c.hasLine) addProduct(cart, p, 1, std::nullopt);
    EXPECT_EQ(setQuantity(cart, p, c.quantity), c.expected);
    const auto* line = findLine(cart, "a");
    EXPECT_EQ(line ? line->quantity : 0, c.after);
    // The subtotal must follow the quantity that was kept, not the one asked for: after a refused
    // 5 it is still 500.
    if (line) {
      EXPECT_EQ(line->subtotal, 500 * c.after);
    }
  }
}

// Stock falls by the quantity sold but stops at zero: a goes from 5 to 3, b from 2 to 0 although 3
// were sold, and c, which was not sold, stays at 9.
TEST(SaleCartRules, AQueuedSaleLowersTheSoldFiguresOnly) {
  const std::vector<CatalogProduct> before = {item("a", 1, 5), item("b", 1, 2), item("c", 1, 9)};
  std::vector<SaleItem> sold(2);
  sold[0].productId = "a";
  sold[0].quantity = 2;
  sold[1].productId = "b";
  sold[1].quantity = 3;  // more than there is: down to 0
  const auto after = lowerQueuedStock(before, sold);
  EXPECT_EQ(after[0].stockInBranch, 3);
  EXPECT_EQ(after[1].stockInBranch, 0);
  EXPECT_EQ(after[2].stockInBranch, 9);
  const auto changed = changedProducts(before, after);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->size(), 2u);
  // The list is shorter than before, so the result is empty even though the stock of a differs, 3
  // against 5.
  EXPECT_FALSE(changedProducts(before, {after[0]})) << "another list is no change of figures";
}

// Dots and commas are both dropped, not read as separators, so "1.990,5" becomes 19905 and not
// 1990.5. Text without digits counts as 0.
TEST(SaleCartRules, TheScaleAmountKeepsDigitsOnly) {
  EXPECT_EQ(onlyDigits("$ 1.990,5"), "19905");
  EXPECT_EQ(wholeNumber(onlyDigits("2.500")), 2500);
  EXPECT_EQ(wholeNumber(""), 0);
}

}  // namespace
}  // namespace tallix::pos
