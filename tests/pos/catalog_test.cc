/*
 * Checks how the till finds products and keeps their stock and favourites. Small catalogs are
 * built from JSON, as CatalogProduct reads them, then ranked by text, filtered by category or
 * looked up by barcode. The stock tests turn sales into component quantities, subtract or add
 * them, and derive bundle stock from the result. The favourites tests toggle ids against a
 * Preferences store and read them back, so their steps depend on order.
 */
#include <gtest/gtest.h>

#include "services/preferences.h"
#include "services/catalog_api.h"
#include "pos/catalog_search.h"
#include "domain/stock_arithmetic.h"
#include "runtime/text.h"

namespace tallix::pos {
namespace {

// Optional keys are left out of the JSON when not given, so a product without a barcode differs
// from one whose barcode is the empty string.
CatalogProduct product(const std::string& id, const std::string& name, std::optional<std::string> barcode = std::nullopt,
                       std::optional<std::string> category = std::nullopt) {
  Json j{{"id", id}, {"name", name}};
  if (barcode) j["barcode"] = *barcode;
  if (category) j["categoryId"] = *category;
  return CatalogProduct::fromJson(j);
}

std::vector<std::string> ids(const std::vector<CatalogProduct>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

// The escaped bytes are UTF-8: a no-break space and an ideographic space, both trimmed at the ends
// like plain blanks, and an "e" followed by a combining acute accent, which loses the mark just as
// a precomposed letter does.
TEST(Normalize, TrimsLowersAndDropsMarks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Árbol", "arbol"}, {"  Ñandú ", "nandu"}, {"CAFÉ", "cafe"}, {"Coca-Cola 1.5L", "coca-cola 1.5l"},
               {"\xC2\xA0pingüino\xE3\x80\x80", "pinguino"}, {"", ""}, {"e\xCC\x81", "e"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeSearchText(c.in), c.out) << c.in;
}

// The input is already normalised. The point in "1.5l" is a separator too, so the size becomes the
// two words "1" and "5l".
TEST(NameWords, SplitAtAnythingButLettersAndDigits) {
  auto w = nameWords("coca-cola 1.5l");
  EXPECT_EQ(std::vector<std::string>(w.begin(), w.end()), (std::vector<std::string>{"coca", "cola", "1", "5l"}));
}

// Each token adds the value of its best match, and a bonus for the whole query follows: 400 when
// it equals the name, 80 when the name merely starts with it. "cafe molido" thus gets 920 for the
// first word, 860 for the second and 400 for equality, 2180 in all. No match is nullopt, which is
// distinct from the 0 of a blank query.
TEST(ScoreProduct, GroupValuesAndBonuses) {
  struct Case {
    const char* name;
    std::optional<std::string> barcode;
    const char* query;
    std::optional<int> score;
  } cases[] = {
      {"Coca-Cola 1.5L", std::nullopt, "coca", 880 + 80},
      {"Coca-Cola 1.5L", std::nullopt, "ola", std::nullopt},        // 3 letters inside a word
      {"Coca-Cola 1.5L", std::nullopt, "cola", 860},                // word equals
      {"Coca-Cola 1.5L", std::nullopt, "oca-", 120},                // 4+ letters anywhere
      {"Café Molido", std::nullopt, "cafe", 920 + 80},              // name starts with token and a blank
      {"Café Molido", std::nullopt, "CAFÉ", 920 + 80},
      {"Café", std::nullopt, "cafe", 1000 + 400},
      {"Café Molido", std::nullopt, "mol", 720},
      {"Café Molido", std::nullopt, "cafe molido", 920 + 860 + 400},
      {"Café Molido", std::nullopt, "cafe te", std::nullopt},      // every token must match
      {"Pan", "7801234567890", "7801234567890", 1000},
      {"Pan", "7801234567890", "7801", 750},
      {"Pan", "7801234567890", "4567", 180},
      {"Pan", "7801234567890", "456", std::nullopt},
      {"Pan", "ABC123", "abc", 750},                                // codes are normalised too
      {"Pan", std::nullopt, "", 0},
      {"Pan", std::nullopt, "   ", 0},
      {"Pan Amasado", std::nullopt, "pan", 920 + 80},
      {"Panes", std::nullopt, "pan", 880 + 80},
      {"Leche pan", std::nullopt, "pan", 860},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scoreProduct(product("x", c.name, c.barcode), c.query), c.score) << c.name << " / " << c.query;
  }
}

// Ties follow Spanish order, where ñ is a letter after n: "Nuez" comes before "Ñandú", although
// the normalised "nandu" would sort before "nuez". Lower case precedes upper case for otherwise
// equal names, and the identical names of 2 and 5 stay in catalog order. Product 6 matches nothing
// and is left out.
TEST(SearchCatalog, RanksByScoreThenSpanishNameThenCatalogOrder) {
  std::vector<CatalogProduct> ps = {
      product("1", "Ñandú Peluche"), product("2", "Nuez Peluche"), product("3", "peluche"),
      product("4", "Oso Peluche"),   product("5", "Nuez Peluche"), product("6", "Perro", "999"),
      product("7", "nuez peluche"),
  };
  // peluche: "peluche" itself 1000+400; the rest equal the word (860), ties by name.
  EXPECT_EQ(ids(searchCatalog(ps, "peluche")), (std::vector<std::string>{"3", "7", "2", "5", "1", "4"}));
  // The index answers with positions in the vector rather than ids, so position 2 is the product
  // with id "3".
  CatalogSearchIndex index(ps);
  EXPECT_EQ(index.search("peluche", std::nullopt), (std::vector<size_t>{2, 6, 1, 4, 0, 3}));
}

// A product's category may come as categoryId or as a nested category object, and the filter must
// accept both: products 1 and 3 share "c1" that way. With text, both conditions apply, so "c"
// within "c1" leaves only product 3.
TEST(SearchCatalog, BlankQueryListsTheCategoryInServerOrder) {
  std::vector<CatalogProduct> ps = {product("1", "B", std::nullopt, "c1"), product("2", "A", std::nullopt, "c2"),
                                    CatalogProduct::fromJson(Json::parse(R"({"id":"3","name":"C","category":{"id":"c1"}})"))};
  EXPECT_EQ(ids(searchCatalog(ps, "  ")), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ids(searchCatalog(ps, "", "c1")), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(ids(searchCatalog(ps, "c", "c1")), (std::vector<std::string>{"3"}));
  CatalogSearchIndex index(ps);
  EXPECT_EQ(index.search("", std::string("c1")), (std::vector<size_t>{0, 2}));
}

// The scores are 1000, 750 and 180. Catalog order and name order both run the opposite way, so
// only the score can produce the expected list.
TEST(SearchCatalog, FullBarcodeOutranksPrefixAndInfix) {
  std::vector<CatalogProduct> ps = {product("infix", "A", "0078012345"), product("prefix", "B", "780123456789"),
                                    product("full", "C", "78012345")};
  EXPECT_EQ(ids(searchCatalog(ps, "78012345")), (std::vector<std::string>{"full", "prefix", "infix"}));
}

// Replacing a product at the same position leaves the catalog size at two, so a rebuild that
// compared sizes alone would go on finding "leche". The old word must vanish and the new one must
// appear at position 1.
TEST(SearchIndex, StockChangesKeepTheIndexAndNameChangesRebuildIt) {
  std::vector<CatalogProduct> ps = {product("1", "Pan"), product("2", "Leche")};
  CatalogSearchIndex index(ps);
  ps[1] = ps[1].withStock(3);
  index.rebuild(ps);
  EXPECT_EQ(index.search("leche", std::nullopt), (std::vector<size_t>{1}));
  ps[1] = product("2", "Queso");
  index.rebuild(ps);
  EXPECT_TRUE(index.search("leche", std::nullopt).empty());
  EXPECT_EQ(index.search("queso", std::nullopt), (std::vector<size_t>{1}));
}

// Unlike the text search, this lookup is case-sensitive and takes no prefixes. Where two products
// share a code the first in the catalog wins, and a blank code finds nothing, even when a
// product's barcode is empty.
TEST(FindByBarcode, ExactAfterTrimming) {
  std::vector<CatalogProduct> ps = {product("1", "A", "ABC123"), product("2", "B", "7801"), product("3", "C", "7801")};
  EXPECT_EQ(findByBarcode(ps, "  7801 ")->id, "2");
  EXPECT_FALSE(findByBarcode(ps, "abc123"));
  EXPECT_FALSE(findByBarcode(ps, "780"));
  EXPECT_FALSE(findByBarcode(ps, "   "));
  EXPECT_FALSE(findByBarcode({product("4", "D", "")}, ""));
}

// Both limits are inclusive and are counted after the outer blanks are trimmed; a blank between
// digits disqualifies the text.
TEST(LooksLikeBarcode, EightToEighteenDigits) {
  struct Case {
    const char* text;
    bool yes;
  } cases[] = {{"12345678", true}, {" 123456789012345678 ", true}, {"1234567", false}, {"1234567890123456789", false},
               {"1234 5678", false}, {"12345678a", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(looksLikeBarcode(c.text), c.yes) << c.text;
}

// ------------------------------------------------------------------ stock

std::vector<CatalogProduct> stockCatalog() {
  // K needs three of A, so its stock follows from A whatever its own 99 says. M has a component
  // quantity below one, and X contains another bundle, the two odd cases the sale tests rely on.
  return productsFromJson(Json::parse(R"([
    {"id":"A","name":"A","stockInBranch":10},
    {"id":"B","name":"B","stockInBranch":1.25,"soldByWeight":true},
    {"id":"K","name":"Pack","stockInBranch":99,"bundleItems":[{"componentProductId":"A","quantity":3}]},
    {"id":"M","name":"Mix","bundleItems":[{"componentProductId":"A","quantity":0.5},{"componentProductId":"B","quantity":1}]},
    {"id":"X","name":"Broken","bundleItems":[{"componentProductId":"K","quantity":1}]}
  ])"));
}

// The result for an unknown id is a number that no test expects, so a product lost from the list
// fails the comparison instead of passing as zero stock.
double stockOf(const std::vector<CatalogProduct>& ps, const std::string& id) {
  for (const auto& p : ps)
    if (p.id == id) return p.stockInBranch;
  return -999;
}

TEST(Stock, ConsumptionCountsWholeBundlesThroughTheirComponents) {
  auto ps = stockCatalog();
  // Two packs take 2 * 3 = 6 of A and the single A makes 7. The half pack adds nothing, the
  // negative quantity is ignored, weights round to three decimals, and the unknown Z is kept under
  // its own id.
  auto used = stockConsumption(ps, {{"K", 2}, {"B", 0.1234}, {"A", 1}, {"K", 0.5}, {"A", -3}, {"Z", 2}});
  EXPECT_EQ(used, (std::map<std::string, double>{{"A", 7}, {"B", 0.123}, {"Z", 2}}));
}

// A falls from 10 to 10 - 2 * 3 = 4, which leaves floor(4 / 3) = 1 whole pack. The JSON taken
// beforehand shows whether the call changed its argument.
TEST(Stock, SellingABundleLowersItsComponentsAndItsDerivedStock) {
  const auto ps = stockCatalog();
  const Json before = productsToJson(ps);
  auto after = subtractSoldStock(ps, {{"K", 2}});
  EXPECT_EQ(stockOf(after, "A"), 4);
  EXPECT_EQ(stockOf(after, "K"), 1);
  EXPECT_EQ(stockOf(after, "M"), 1);  // B 1.25 / 1 -> 1; A 4 / 1 (0.5 counts as 1) -> 4
  EXPECT_EQ(stockOf(after, "X"), 0);  // a bundle of a bundle has none
  EXPECT_EQ(productsToJson(ps), before);  // input untouched

  // Only one whole pack counts out of 1.5, so A loses three units.
  auto onePointFive = subtractSoldStock(ps, {{"K", 1.5}});
  EXPECT_EQ(stockOf(onePointFive, "A"), 7);
}

// The 15 units of A sold beyond its stock are not remembered. Putting back starts from 0 and gives
// 40 + 1 * 3 = 43, hence floor(43 / 3) = 14 packs.
TEST(Stock, NeverNegativeOnSaleAndUnboundedOnPutBack) {
  auto ps = stockCatalog();
  auto sold = subtractSoldStock(ps, {{"A", 25}, {"B", 2}});
  EXPECT_EQ(stockOf(sold, "A"), 0);
  EXPECT_EQ(stockOf(sold, "B"), 0);
  EXPECT_EQ(stockOf(sold, "K"), 0);
  auto back = addBackStock(sold, {{"A", 40}, {"K", 1}});
  EXPECT_EQ(stockOf(back, "A"), 43);
  EXPECT_EQ(stockOf(back, "K"), 14);
  EXPECT_EQ(productsToJson(subtractSoldStock(ps, {})), productsToJson(ps));
}

// The scarcest component sets the number: 7 / 2 gives 3 whole bundles. A component absent from the
// catalog counts as no stock, and a negative one yields 0 rather than a negative bundle count.
TEST(Stock, DeriveBundleStock) {
  auto ps = productsFromJson(Json::parse(R"([
    {"id":"C","stockInBranch":7},
    {"id":"N","stockInBranch":-4},
    {"id":"P","bundleItems":[{"componentProductId":"C","quantity":2}]},
    {"id":"Q","bundleItems":[{"componentProductId":"C","quantity":1},{"componentProductId":"missing","quantity":1}]},
    {"id":"R","bundleItems":[{"componentProductId":"N","quantity":1}]}
  ])"));
  auto d = deriveBundleStock(ps);
  EXPECT_EQ(stockOf(d, "P"), 3);
  EXPECT_EQ(stockOf(d, "Q"), 0);
  EXPECT_EQ(stockOf(d, "R"), 0);
  EXPECT_EQ(stockOf(d, "C"), 7);
  // The derived figure must reach the product's JSON as well as its member, or the two would
  // disagree once the catalog is written out.
  EXPECT_EQ(d[2].toJson()["stockInBranch"], 3);
}

// ------------------------------------------------------------------ favourites

struct FavoritesTest : ::testing::Test {
  // Declared before prefs, which runs on its executor: members are destroyed in reverse, so the
  // worker outlives the store.
  Worker worker{"db"};
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open("", worker.executor());
};

TEST_F(FavoritesTest, TwelveAtMostAndUnreadableCountsAsNone) {
  // p0 to p11 fill the list. p12 is then refused and the list stays unchanged; only after toggling
  // p3 off is there room, and p12 joins at the end.
  for (int i = 0; i < 12; ++i) toggleFavorite(*prefs, "b1", "p" + std::to_string(i));
  auto list = toggleFavorite(*prefs, "b1", "p12");
  EXPECT_EQ(list.size(), 12u);
  EXPECT_EQ(list.back(), "p11");
  list = toggleFavorite(*prefs, "b1", "p3");
  EXPECT_EQ(list.size(), 11u);
  list = toggleFavorite(*prefs, "b1", "p12");
  EXPECT_EQ(list.back(), "p12");
  EXPECT_EQ(readFavorites(*prefs, "b1"), list);
  EXPECT_TRUE(readFavorites(*prefs, "b2").empty());
  EXPECT_EQ(*prefs->get("tallix_desktop_favorites_b1"), Json(list).dump());

  // Text that does not parse, or parses to something other than a list, reads as no favourites.
  // The next toggle starts a new list from there instead of failing.
  prefs->set("tallix_desktop_favorites_b2", "{not json");
  EXPECT_TRUE(readFavorites(*prefs, "b2").empty());
  EXPECT_EQ(toggleFavorite(*prefs, "b2", "x"), std::vector<std::string>{"x"});
  prefs->set("tallix_desktop_favorites_b3", R"({"a":1})");
  EXPECT_TRUE(readFavorites(*prefs, "b3").empty());
}

}  // namespace
}  // namespace tallix::pos
