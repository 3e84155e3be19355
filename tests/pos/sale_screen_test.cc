// The sale screen's cart, keys, messages and draft on virtual time.
#include "pos/sale_screen_fixture.h"

#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include "domain/receipt_layout.h"
#include "offline/draft_autosave.h"
#include "runtime/es_format.h"

namespace tallix::pos::testing {
namespace {

// Drives a sale screen through direct calls, keys and bridge intents, and checks the state, view
// JSON, published topics, server requests and local database that result. A test first sets up
// `catalog`, the server's answers and stored records, then calls open(), because the screen reads
// them while opening. Time moves only by loop.advance, and loop.settle lets pending work finish,
// so timers and background steps run in a known order. SaleCart brings a small catalog with one
// product for each pricing or stock case, and SaleLongList brings one too long to be ranked in one
// go. HeldStates keeps the last message of each topic, so that states worked out ahead of a key
// can be compared with those published after it.
struct SaleCart : SaleScreenTest {
  void SetUp() override {
    SaleScreenTest::SetUp();
    // Position matters here: tests reach into this array by index (5 is p-leche, 6 is p-lechec),
    // and a blank search lists the products in this order. A product appended here would keep the
    // indexes but change the last row, which the arrow test expects to be p-lechec. A test that
    // needs one more product pushes it in its own body, before open().
    catalog = Json::array({
        product("p-cero", "Agua", 700, 0, {{"barcode", "7800000000001"}}),
        product("p-dos", "Pan amasado", 150, 2),
        product("p-promo", "Jugo en polvo", 1000, 50, {{"promoMinQuantity", 3}, {"promoPackPrice", 2500}}),
        product("p-kilo", "Queso mantecoso", 4000, 10, {{"soldByWeight", true}}),
        product("p-kilo5", "Jamón pierna", 5000, 10, {{"soldByWeight", true}}),
        product("p-leche", "Leche entera", 990, 20, {{"barcode", "7801111111111"}}),
        product("p-lechec", "Leche semidescremada", 1090, 20),
    });
  }
};

TEST_F(SaleCart, StockMessagesLeaveTheCartAndClearOnTheirOwnTimers) {
  auto& s = open();
  s.addToCart(find("p-cero"));
  EXPECT_EQ(s.state().message, "Stock insuficiente: Agua (0)");
  EXPECT_TRUE(s.state().cart.empty());

  // The second message comes up at 1000 ms, so the 1999 ms and 1 ms steps below end at 2999 and
  // 3000 on the clock. The text goes when it has been shown for only 2000 ms.
  loop.advance(1000ms);
  // Three adds against a stock of 2: the third is refused and the line stays at 2.
  for (int i = 0; i < 3; ++i) s.addToCart(find("p-dos"));
  EXPECT_EQ(s.state().message, "Stock insuficiente: Pan amasado");
  ASSERT_NE(cartLine("p-dos"), nullptr);
  EXPECT_EQ(cartLine("p-dos")->quantity, 2);

  // The first message's 3000 ms clear whatever is shown when they run out.
  loop.advance(1999ms);
  EXPECT_EQ(s.state().message, "Stock insuficiente: Pan amasado");
  loop.advance(1ms);
  EXPECT_EQ(s.state().message, "");

  // A set quantity above stock keeps its message without a timer.
  s.setLineQuantity("p-dos", 5);
  // Ten seconds is well past the 3000 ms that cleared the earlier message, so a timer of that
  // length would have emptied this one.
  loop.advance(10000ms);
  EXPECT_EQ(s.state().message, "Stock insuficiente: Pan amasado");
  EXPECT_EQ(cartLine("p-dos")->quantity, 2);
}

TEST_F(SaleCart, PackPromotionPricesWholePacks) {
  struct Case {
    int quantity;
    double subtotal;
    std::string detail;
  };
  // Three units make a pack at 2500 and a unit left over costs the plain 1000, so 4 units are 2500
  // + 1000 = 3500. The detail shows the average price of a unit, 2500 / 3 = 833,333 and 3500 / 4 =
  // 875, with a comma for decimals and a point for thousands.
  for (const Case& c : {Case{1, 1000, "$1.000 × 1"}, Case{3, 2500, "$833,333 × 3"}, Case{4, 3500, "$875 × 4"}}) {
    SCOPED_TRACE(c.quantity);
    auto& s = open();
    s.addToCart(find("p-promo"));
    if (c.quantity > 1) s.setLineQuantity("p-promo", c.quantity);
    EXPECT_EQ(cartLine("p-promo")->subtotal, c.subtotal);
    loop.poll();
    auto view = s.viewState();
    EXPECT_EQ(view["cart"]["lines"][0]["detail"], c.detail);
    // The cast loses nothing, because the expected subtotals are whole numbers.
    EXPECT_EQ(view["total"], "$" + groupThousands(static_cast<std::int64_t>(c.subtotal)));
  }
}

TEST_F(SaleCart, WeighedGoodsTakeTheScaleAmount) {
  auto& s = open();
  // Without an amount, adding a product sold by weight opens the weight dialog and leaves the cart
  // alone; the line appears only once confirmWeight accepts an amount.
  s.addToCart(find("p-kilo"));
  ASSERT_TRUE(s.state().weight);
  EXPECT_TRUE(s.state().cart.empty());
  s.confirmWeight();
  EXPECT_EQ(s.state().message, "Ingresa el monto de la pesa");
  ASSERT_TRUE(s.state().weight) << "the dialog stays";

  // The point is read as a thousands separator, so the field holds 1500. The quantity is the
  // amount divided by the price per kilo: 1500 / 4000 = 0.375 kg.
  s.setWeightAmount("1.500");
  auto view = s.viewState();
  EXPECT_EQ(view["weight"]["amount"], "1500");
  EXPECT_EQ(view["weight"]["approx"], "≈ 0,375 kg");
  EXPECT_EQ(view["weight"]["info"], "Queso mantecoso · $4.000/kg. El inventario se descuenta en kilos (monto ÷ precio/kg).");
  s.confirmWeight();
  EXPECT_FALSE(s.state().weight);
  ASSERT_EQ(s.state().cart.size(), 1u);
  EXPECT_EQ(s.state().cart[0].quantity, 0.375);
  EXPECT_EQ(s.state().cart[0].subtotal, 1500);
  EXPECT_EQ(s.viewState()["cart"]["lines"][0]["detail"], "Pesa · 0,375 kg · $1.500");

  // Weighing again replaces the line, never adds to it.
  s.addToCart(find("p-kilo"), 1, 2000);
  ASSERT_EQ(s.state().cart.size(), 1u);
  EXPECT_EQ(s.state().cart[0].quantity, 0.5);
  EXPECT_EQ(s.state().cart[0].subtotal, 2000);

  // An amount of 1 at 5000 per kilo is 0.0002 kg, which is refused as a weighing, and the cart
  // keeps its one line.
  s.addToCart(find("p-kilo5"), 1, 1);
  EXPECT_EQ(s.state().message, "Monto de pesa inválido");
  EXPECT_EQ(s.state().cart.size(), 1u);

  // 60000 / 5000 = 12 kg against a stock of 10, so stock is checked in kilos and not in the units
  // or amount passed.
  s.addToCart(find("p-kilo5"), 1, 60000);
  EXPECT_EQ(s.state().message, "Stock insuficiente: Jamón pierna (necesita 12 kg, hay 10 kg)");
}

TEST_F(SaleCart, PlusAndMinusOnAWeighedLineAskInsteadOfCounting) {
  auto& s = open();
  s.addToCart(find("p-kilo"), 1, 2000);
  s.addToCart(find("p-leche"));
  // The last product added is the selected one, so the weighed line has to be selected again
  // before the keys can act on it.
  s.selectProduct("p-kilo");

  // Half a kilo has no step of one to take off, so minus goes straight to the removal question,
  // whatever the quantity.
  s.key("minus");
  ASSERT_TRUE(s.state().removal);
  EXPECT_EQ(s.state().removal->name, "Queso mantecoso");
  s.key("plus");  // no key counts while a dialog is open
  EXPECT_FALSE(s.state().weight);
  s.cancelRemoval();
  EXPECT_EQ(s.state().cart.size(), 2u);

  // Plus opens the weight dialog with the line's present amount filled in, ready to be replaced.
  // Cancelling it leaves the line as it was.
  s.key("plus");
  ASSERT_TRUE(s.state().weight);
  EXPECT_EQ(s.state().weight->amountText, "2000");
  s.cancelWeight();

  // On an ordinary line they count; minus at 1 asks for removal.
  s.selectProduct("p-leche");
  s.key("plus");
  EXPECT_EQ(cartLine("p-leche")->quantity, 2);
  // The first minus takes the line from 2 to 1 and the second, at 1, opens the question. The line
  // goes only at confirmRemoval, which leaves the weighed line alone in the cart.
  s.key("minus");
  s.key("minus");
  ASSERT_TRUE(s.state().removal);
  s.confirmRemoval();
  EXPECT_EQ(cartLine("p-leche"), nullptr);
  EXPECT_EQ(s.state().cart.size(), 1u);
}

TEST_F(SaleCart, ArrowsWalkTheResultsOrTheCartAndWrap) {
  struct Case {
    std::string search;
    std::vector<std::string> cart;
    std::vector<std::string> keys;
    std::string selected;
  };
  const std::vector<Case> cases = {
      {"leche", {}, {}, "p-leche"},                               // a new search selects the first result
      {"leche", {}, {"down"}, "p-lechec"},
      {"leche", {}, {"down", "down"}, "p-leche"},                 // wraps to the first
      {"leche", {}, {"up"}, "p-lechec"},                          // wraps to the last
      {"", {"p-dos", "p-promo"}, {"down"}, "p-dos"},              // blank search: the cart (last added selected)
      {"", {"p-dos", "p-promo"}, {"up", "up"}, "p-promo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search + " " + std::to_string(c.keys.size()));
    auto& s = open();
    // The cart is filled before the search is set, so the walk starts from the last product added,
    // p-promo. Down wraps from there to p-dos; two presses of Up go to p-dos and then wrap back to
    // p-promo.
    for (const auto& id : c.cart) s.addToCart(find(id));
    s.setSearch(c.search);
    for (const auto& k : c.keys) s.key(k);
    ASSERT_TRUE(s.state().selected);
    EXPECT_EQ(*s.state().selected, c.selected);
  }
  // Nothing selected: Up takes the last result.
  auto& s = open();
  // With an empty cart and a blank search the results are the whole catalog, so the last result is
  // its last product.
  s.chooseCategory(std::nullopt);
  s.key("up");
  EXPECT_EQ(*s.state().selected, "p-lechec");
}

TEST_F(SaleCart, EnterInTheSearchField) {
  struct Case {
    std::string text;
    std::string added;     // "" = nothing added
    std::string request;   // a request the server must have seen, "" = none
    std::string message;
  };
  // Four ways Enter can go: a text adds the selected result, which is the first one; a known
  // barcode is found in the loaded catalog, spaces around it ignored, with no request; an unknown
  // eight-digit code is asked of the server once and then reported; and three digits that match
  // nothing are not taken for a code, so there is neither a request nor a message.
  const std::vector<Case> cases = {
      {"leche", "p-leche", "", ""},
      {"  7801111111111 ", "p-leche", "", ""},
      {"12345678", "", "GET /api/products?branchId=br&barcode=12345678", "Código no encontrado: 12345678"},
      {"123", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto& s = open();
    // Opening the screen makes requests of its own. They are dropped here so that the count and
    // requests.back() below speak only of what Enter caused.
    requests.clear();
    loop.run(s.searchEnter(c.text));
    if (c.added.empty()) {
      EXPECT_TRUE(s.state().cart.empty());
    } else {
      ASSERT_EQ(s.state().cart.size(), 1u);
      EXPECT_EQ(s.state().cart[0].productId, c.added);
      EXPECT_EQ(s.state().search, "") << "a successful add empties the search";
    }
    // Only barcode lookups are counted, so a request of another kind would not upset the figure.
    auto lookups = std::count_if(requests.begin(), requests.end(),
                                 [](const std::string& r) { return r.find("barcode=") != std::string::npos; });
    EXPECT_EQ(lookups, c.request.empty() ? 0 : 1);
    if (!c.request.empty()) {
      EXPECT_EQ(requests.back(), c.request);
    }
    EXPECT_EQ(s.state().message, c.message);
  }
}

TEST_F(SaleCart, ScannedCodeFoundOnTheServerJoinsTheCatalog) {
  // Answers are keyed by path and query alone, while the entries in `requests` start with the
  // method, as in "GET /api/products".
  answers["/api/products?branchId=br&barcode=7809999999999"] = product("p-nuevo", "Galletas", 800, 5, {{"barcode", "7809999999999"}});
  auto& s = open();
  // The code is not in the loaded catalog, so the scan has to ask the server. The product it gets
  // back goes both into the cart and into the screen's catalog.
  loop.run(s.scanned("7809999999999"));
  ASSERT_NE(cartLine("p-nuevo"), nullptr);
  EXPECT_EQ(s.state().search, "");
  loop.poll();
  // `catalog` is the server's list and did not change, so the screen now holds exactly one product
  // more than it.
  EXPECT_EQ(s.catalog().products().size(), catalog.size() + 1);
  // Picked by id from the list, the joined product and one of the others
  // are found where they are; an id the catalog lacks adds nothing.
  s.addProductById("p-nuevo");
  EXPECT_EQ(cartLine("p-nuevo")->quantity, 2);
  s.addProductById("p-leche");
  ASSERT_NE(cartLine("p-leche"), nullptr);
  const size_t lines = s.state().cart.size();
  s.addProductById("p-ninguno");
  EXPECT_EQ(s.state().cart.size(), lines);
}

TEST_F(SaleCart, TheResultsCarryTheRowsTheyShowAndFollowTheirFigures) {
  auto& s = open();
  std::vector<Json> pushed;
  // Set after open(), so the messages sent while opening are not recorded. Messages without a
  // topic are not states and are passed over.
  bridge.setEventSink([&pushed](std::string text) {
    auto j = Json::parse(text);
    if (j.contains("topic")) pushed.push_back(std::move(j));
  });
  // Looks from the newest message back, since a topic can be published several times before the
  // loop settles. The pointer goes into `pushed`, so it must not be kept across a clear() or any
  // step that may publish again.
  auto published = [&pushed](const std::string& topic) -> const Json* {
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it)
      if ((*it)["topic"] == topic) return &(*it)["state"];
    return nullptr;
  };

  s.setSearch("leche");
  loop.settle();
  ASSERT_NE(published("saleResults"), nullptr);
  // A row is an array read by position: id, name, stock word, barcode, price, and a number that is
  // 0 beside "Hay" and 1 beside "Poco". A product without a barcode keeps an empty string there so
  // the later places do not shift.
  EXPECT_EQ((*published("saleResults"))["rows"], Json::parse(R"([
    ["p-leche", "Leche entera", "Hay", "7801111111111", "$990", 0],
    ["p-lechec", "Leche semidescremada", "Hay", "", "$1.090", 0]])"));
  ASSERT_NE(published("sale"), nullptr);
  EXPECT_EQ((*published("sale"))["list"]["countText"], "2 resultados · “leche”");
  EXPECT_EQ((*published("sale"))["list"]["selectedPosition"], 0);

  // A sale lowers a stock: the list shows the new figure without a new search.
  loop.run(s.scanned("7801111111111"));
  // Selling 16 of 20 leaves 4, few enough for the row to go from "Hay" to "Poco". A smaller sale
  // might leave the row's text as it was and prove nothing.
  s.setLineQuantity("p-leche", 16);
  loop.settle();
  // Drops the states sent before the sale, so published() can find only a list that the sale
  // itself caused to be sent.
  pushed.clear();
  loop.run(s.confirmSale());
  loop.settle();
  ASSERT_NE(published("saleResults"), nullptr);
  const Json& rows = (*published("saleResults"))["rows"];
  // The scan emptied the search, so the list is no longer the two "leche" rows, and the row is
  // looked up by id rather than by position.
  auto leche = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r[0] == "p-leche"; });
  ASSERT_NE(leche, rows.end()) << rows.dump();
  EXPECT_EQ(*leche, Json::parse(R"(["p-leche", "Leche entera", "Poco", "7801111111111", "$990", 1])"));
}

// The last message of each topic, as the view holds them.
struct HeldStates {
  // Holds whole messages and not just their states, because ahead() also needs each one's "rev".
  std::map<std::string, Json> byTopic;
  // The snapshot gives the states published before this object existed; the sink then replaces
  // them one by one. The sink captures `this`, so the object must not be copied or moved and must
  // outlive the publishing it listens to.
  explicit HeldStates(bridge::Bridge& bridge) {
    for (auto& m : bridge.snapshot()) byTopic[m["topic"]] = m;
    bridge.setEventSink([this](std::string text) {
      auto j = Json::parse(text);
      if (j.contains("topic")) byTopic[j["topic"]] = j;
    });
  }
  // Asking for a topic not seen yet creates an empty entry and gives a null state instead of
  // failing. That is why ahead() tests is_object() before it reads anything.
  const Json& state(const std::string& topic) { return byTopic[topic]["state"]; }
  // The entry for `key` laid over the states it was worked out from, when
  // the view still holds those.
  std::optional<std::map<std::string, Json>> ahead(const std::string& key) {
    const Json& a = state("saleAhead");
    if (!a.is_object() || !a["entries"].contains(key)) return std::nullopt;
    std::map<std::string, Json> out;
    // "basis" names each topic the entry builds on and the revision it had then. If one has moved
    // on, the changes would be laid over the wrong state, so there is no result at all rather than
    // a partly right one.
    for (auto& [topic, rev] : a["basis"].items()) {
      if (byTopic[topic]["rev"] != rev) return std::nullopt;
      out[topic] = state(topic);
    }
    // An entry carries only the top-level keys that differ. update() replaces those whole and
    // leaves the others from the basis, so a change deep inside a value has to come with all of
    // that value.
    for (auto& [topic, changes] : a["entries"][key].items()) out[topic].update(changes);
    return out;
  }
};

// The results of an entry ahead are the ones published, with their first
// rows only: as many as a screen shows.
void expectAheadResults(Json published, Json ahead) {
  // Both arguments are copies because "rows" is taken out of them further down. The rows are
  // compared as a prefix and everything else must be equal. An empty list ahead passes this check,
  // so a caller that needs rows there must assert that itself.
  ASSERT_LE(ahead["rows"].size(), published["rows"].size());
  for (size_t i = 0; i < ahead["rows"].size(); ++i) EXPECT_EQ(ahead["rows"][i], published["rows"][i]) << i;
  published.erase("rows");
  ahead.erase("rows");
  EXPECT_EQ(published, ahead);
}

TEST_F(SaleCart, TheStatesAheadOfAKeyAreTheOnesItPublishes) {
  auto& s = open();
  HeldStates held(bridge);
  s.addProductById("p-lechec");  // a cart line the selection can land on
  struct Case {
    std::string from, key;
  };
  // The pairs cover a letter typed, a letter deleted, a trailing space, digits, and keys after
  // which nothing matches. In the last pair the deleted ñ is two bytes in UTF-8, and the entry is
  // found only under the text with both of them gone.
  for (const auto& c : std::vector<Case>{{"", "l"},
                                         {"lech", "leche"},
                                         {"leche", "leche "},
                                         {"leche s", "leche "},
                                         {"jugo", "jug"},
                                         {"jug", "ju"},
                                         {"pan", "pan9"},
                                         {"queso", "quesoñ"},
                                         {"7800", "78000"},
                                         {"lecheñ", "leche"}}) {
    SCOPED_TRACE(c.from + " -> " + c.key);
    s.setSearch(c.from);
    loop.settle();
    const Json before = s.viewState();
    // Must be taken before the search changes: the entry is laid over the states held now, and
    // once setSearch publishes new ones their revisions no longer match its basis.
    auto expected = held.ahead(c.key);
    ASSERT_TRUE(expected) << held.state("saleAhead").dump();
    EXPECT_EQ(s.state().search, c.from) << "working ahead leaves the screen as it was";
    // Working out the entries must neither change the screen nor publish a passing state, so the
    // last "sale" message still equals the view taken before.
    EXPECT_EQ(held.state("sale"), before);
    s.setSearch(c.key);
    loop.settle();
    EXPECT_EQ(held.state("sale"), (*expected)["sale"]);
    expectAheadResults(held.state("saleResults"), (*expected)["saleResults"]);
  }

  // Anything else that changes the screen works them out again; while a
  // dialog has the keys there is nothing ahead.
  s.setSearch("leche");
  loop.settle();
  s.addProductById("p-leche");  // empties the search
  loop.settle();
  ASSERT_EQ(s.state().search, "");
  // The entry for "l" hangs on the blank search. It has to be there again although the search was
  // emptied by an add and not by typing.
  EXPECT_TRUE(held.ahead("l"));
  // A product sold by weight, so this opens the weight dialog.
  s.addProductById("p-kilo");
  loop.settle();
  ASSERT_TRUE(s.dialogOpen());
  EXPECT_FALSE(held.ahead("l"));
}

TEST_F(SaleCart, AnOfflineSaleChangesOnlyTheSoldRowsAsTheCopyHasThem) {
  catalog.push_back(product("p-pack", "Pack desayuno", 2000, 4,
                            {{"bundleItems", Json::parse(R"([{"componentProductId": "p-leche", "quantity": 2}])")}}));
  // A supervisor who sees the figures themselves: every sold row changes.
  session.userRole = "supervisor";
  session.seeExactStock = true;
  auto& s = open();
  loop.settle();
  const Json before = s.resultsState()["rows"];
  // Read from the screen instead of written as a number, so the check after the sale is one less
  // than whatever was shown before it.
  const double pack = find("p-pack").stockInBranch;
  // A figure only the copy has: a reload of the copy would bring it in.
  loop.run(db.saveCatalogProducts("br", Json::array({product("p-lechec", "Leche semidescremada", 1090, 99)})));
  setOnline(false);
  s.addToCart(find("p-leche"));
  s.setLineQuantity("p-leche", 3);
  s.addToCart(find("p-pack"));
  s.addToCart(find("p-dos"));
  s.setLineQuantity("p-dos", 2);
  loop.run(s.confirmSale());
  loop.settle();
  ASSERT_TRUE(s.state().cart.empty());
  ASSERT_TRUE(s.state().lastTicket && s.state().lastTicket->provisional);

  EXPECT_EQ(find("p-lechec").stockInBranch, 20) << "the copy was not read back";
  // The sold products show what the queueing left in the copy.
  auto copy = loop.run(db.loadBranchCatalog("br"));
  ASSERT_TRUE(copy);
  // Compares the screen with the stored copy for the sold products only. p-lechec is meant to
  // differ: the copy has 99 and the screen still 20.
  for (const auto& stored : (*copy)["products"]) {
    const auto id = stored["id"].get<std::string>();
    if (id == "p-leche" || id == "p-pack" || id == "p-dos") {
      EXPECT_EQ(find(id).stockInBranch, stored["stockInBranch"].get<double>()) << id;
    }
  }
  // Only the three units sold on their own come off: 20 - 3 = 17. The pack contains two more of
  // p-leche, but selling it offline lowers the pack's own figure and not this one, which would
  // otherwise be 15.
  EXPECT_EQ(find("p-leche").stockInBranch, 17);
  EXPECT_EQ(find("p-pack").stockInBranch, pack - 1) << "the bundle's own figure, as queued";
  EXPECT_EQ(find("p-dos").stockInBranch, 0);
  // The list (every product, in catalog order) shows those rows changed, and only those.
  const Json after = s.resultsState()["rows"];
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> changedRows;
  // Rows can be compared by index because the order and number of rows stay the same. The ids
  // therefore come out in catalog order, not in the order they were sold.
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) changedRows.push_back(after[i][0]);
  EXPECT_EQ(changedRows, (std::vector<std::string>{"p-dos", "p-leche", "p-pack"}));
}

TEST_F(SaleCart, WhatOpeningSendsDoesNotGrowWithTheCatalog) {
  // Bytes of every state the view gets while the screen opens, but the
  // states worked out ahead (their amount follows the time they may take).
  auto openingBytes = [this](size_t products) {
    catalog = Json::array();
    for (size_t i = 0; i < products; ++i)
      catalog.push_back(product("p" + std::to_string(100000 + i), "Producto de prueba " + std::to_string(100000 + i), 1990, 12,
                                {{"barcode", std::to_string(7800000000000 + i)}}));
    // Without this the second round would find the first round's products in the local copy, and
    // the two openings would not be alike.
    loop.run(db.clearLocalDatabase());
    size_t bytes = 0;
    // Set before open() so that the first states are counted too. A message without a topic falls
    // back to "" and is also counted.
    bridge.setEventSink([&bytes](std::string text) {
      if (Json::parse(text).value("topic", "") != "saleAhead") bytes += text.size();
    });
    open();
    loop.advance(1000ms);
    loop.settle();
    EXPECT_EQ(screen->catalog().products().size(), products);
    // The count covers every product although the rows themselves are not all sent, which is what
    // keeps the bytes level.
    EXPECT_EQ(screen->state().resultCount, products);
    screen.reset();
    loop.settle();
    // The sink writes to `bytes`, a local variable, so it is taken off before the function
    // returns, after the closing screen has settled.
    bridge.setEventSink(nullptr);
    return bytes;
  };
  const size_t few = openingBytes(300);
  const size_t many = openingBytes(3000);
  // Ten times the products may cost at most a quarter more bytes. Sending every row would make it
  // nearly ten times as many.
  EXPECT_LT(many, few * 5 / 4) << few << " bytes for 300 products, " << many << " for 3000";
}

TEST_F(SaleCart, FunctionKeysNeedACartAndNoDialog) {
  auto& s = open();
  // The keys are tried first where they must do nothing: an empty cart, own consumption, an open
  // dialog. Each settle() before a check gives a sale sent by mistake the time to reach the server
  // and be seen.
  s.key("F3");
  loop.settle();
  EXPECT_TRUE(server.saleCalls.empty());
  s.addToCart(find("p-leche"));
  s.toggleOwnConsumption();
  s.key("F3");
  s.key("ctrlEnter");
  loop.settle();
  EXPECT_TRUE(server.saleCalls.empty()) << "own consumption is confirmed with the button only";
  s.toggleOwnConsumption();
  s.addToCart(find("p-kilo"));  // opens the weight dialog
  s.key("F3");
  loop.settle();
  EXPECT_TRUE(server.saleCalls.empty());
  // With the dialog gone the cart still holds p-leche, so the same kind of key now goes through,
  // and the single call shows that the earlier presses were not kept for later.
  s.cancelWeight();
  s.key("F4");
  loop.settle();
  ASSERT_EQ(server.saleCalls.size(), 1u);
  EXPECT_EQ(server.saleCalls[0].body["paymentMethod"], "debito");
  EXPECT_EQ(s.state().paymentMethod, "debito") << "the key's method becomes the selected one";
}

// The setting on: a cash sale's receipt job starts with the drawer's pulse, a
// card sale's does not, and a cash sale without a receipt sends the pulse
// alone. Every sale is in the shift's journal with the cash it brought.
TEST_F(SaleCart, CashSalesOpenTheDrawerAndEverySaleIsInTheShift) {
  prefs->setOpenDrawerOnCash(true);
  int pulses = 0;
  // The function given here runs only for a pulse sent on its own. With a receipt the pulse is
  // part of the printed bytes, so three sales, two of them in cash, leave the count at 1.
  drawer = std::make_shared<CashDrawer>(CashDrawer::Deps{loop.executor(),
                                                         [&pulses](std::optional<std::string>) -> Task<void> {
                                                           ++pulses;
                                                           co_return;
                                                         },
                                                         true, *prefs, log});
  // The length is given because the third byte is zero; built from the literal alone, the string
  // would end after two bytes.
  const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
  auto& s = open();
  // The method is set again before each sale because a function key can change the selected one:
  // F4 leaves "debito" selected, and F2 sells with whatever is selected.
  auto sell = [&](const char* key, const char* method) {
    s.setPaymentMethod(method);
    s.addToCart(find("p-leche"));
    s.key(key);
    loop.settle();
  };
  sell("F3", "efectivo");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], pulse + layoutReceipt(*s.state().lastTicket));
  // "efectivo" is selected but F4 sells by card, so the receipt comes without the pulse: the key's
  // method decides and not the one selected before.
  sell("F4", "efectivo");
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[1], layoutReceipt(*s.state().lastTicket));
  sell("F2", "efectivo");  // the selected method, no receipt
  EXPECT_EQ(printed.size(), 2u);
  EXPECT_EQ(pulses, 1);

  auto entries = loop.run(db.loadShift())["entries"];
  ASSERT_EQ(entries.size(), 3u);
  const double price = find("p-leche").salePrice;
  // "amount" is the full price for every sale, while "cash" is the price for the two cash sales
  // and 0 for the card sale between them.
  for (const auto& [i, method, cash] : std::vector<std::tuple<int, std::string, double>>{
           {0, "efectivo", price}, {1, "debito", 0}, {2, "efectivo", price}}) {
    EXPECT_EQ(entries[i]["method"], method) << i;
    EXPECT_EQ(entries[i]["amount"], price) << i;
    EXPECT_EQ(entries[i]["cash"], cash) << i;
  }
}

TEST_F(SaleCart, DraftWithTwoLinesIsRestored) {
  // Both lines agree with themselves, as a restored cart needs: 2 × 990 = 1980, and 0.5 kg at 4000
  // is 2000.
  Json cart = Json::array({CartLine{"p-leche", "Leche entera", 2, 990, 1980, 0, false}.toJson(),
                           CartLine{"p-kilo", "Queso mantecoso", 0.5, 4000, 2000, 0, true}.toJson()});
  offline::DraftContent d{cart, "debito", "10.000", false, "le", ""};
  loop.run(db.saveDraft(offline::draftToJson("br", d)));
  auto& s = open();
  ASSERT_EQ(s.state().cart.size(), 2u);
  EXPECT_EQ(s.state().cart[1].quantity, 0.5);
  EXPECT_EQ(s.state().paymentMethod, "debito");
  EXPECT_EQ(s.state().receivedText, "10.000");
  EXPECT_EQ(s.state().search, "le");
  // Restoring leaves the stored draft in place, so closing the screen again before any change
  // would not lose it.
  EXPECT_EQ(store.deleteDraftCalls, 0);

  s.setReceivedText("20.000");
  // A change is written 400 ms after it is made, and settle() then lets the database write finish
  // before the draft is read back.
  loop.advance(400ms);
  loop.settle();
  auto stored = loop.run(db.loadDraft("br"));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["receivedAmount"], "20.000");
}

TEST_F(SaleCart, DraftWithoutContentIsNotRestoredAndGoesAtTheNextSave) {
  // A payment method and a search are not content by themselves. With no lines and only spaces as
  // the amount received, the draft is passed over and the screen opens with its defaults.
  offline::DraftContent d{Json::array(), "credito", "  ", false, "leche", ""};
  loop.run(db.saveDraft(offline::draftToJson("br", d)));
  auto& s = open();
  EXPECT_EQ(s.state().paymentMethod, "efectivo");
  EXPECT_EQ(s.state().search, "");
  s.setSearch("pan");
  // The save comes 400 ms after the change. At 399 ms the old draft is still stored; one more
  // millisecond and the save finds nothing worth keeping, since the cart is still empty, and
  // removes it.
  loop.advance(399ms);
  loop.settle();
  EXPECT_TRUE(loop.run(db.loadDraft("br")));
  loop.advance(1ms);
  loop.settle();
  EXPECT_FALSE(loop.run(db.loadDraft("br")));
}

TEST_F(SaleCart, PolledStockFollowsTheServerAndReachesTheCopy) {
  auto& s = open();
  catalog[5]["stockInBranch"] = 3;  // p-leche, changed on the server
  // Stock is polled every 45000 ms: one millisecond before that the screen still shows 20,
  // although the server already has 3.
  loop.advance(44999ms);
  loop.settle();
  EXPECT_EQ(find("p-leche").stockInBranch, 20);
  loop.advance(1ms);
  loop.settle();
  EXPECT_EQ(find("p-leche").stockInBranch, 3);
  auto copy = loop.run(db.loadBranchCatalog("br"));
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["products"][5]["stockInBranch"], 3);
  // Three adds reach the new stock of 3 and the fourth is refused, so the cart checks against the
  // polled figure and not the 20 it opened with.
  for (int i = 0; i < 3; ++i) s.addToCart(find("p-leche"));
  s.addToCart(find("p-leche"));
  EXPECT_EQ(s.state().message, "Stock insuficiente: Leche entera");
}

TEST_F(SaleCart, ReconnectingSyncsQueuedWorkAndReloadsTheCatalog) {
  auto& s = open();
  setOnline(false);
  EXPECT_TRUE(s.viewState()["header"]["offline"].get<bool>());
  s.addToCart(find("p-leche"));
  loop.run(s.confirmSale());
  EXPECT_EQ(s.viewState()["header"]["pending"], "1 pend.");
  EXPECT_TRUE(server.saleCalls.empty());
  // Changed on the server while the screen is offline. Only a fresh load of the catalog can bring
  // this name in, since the queued sale has nothing to do with p-lechec.
  catalog[6]["name"] = "Leche descremada";
  // The checks below follow with no settle(), so setOnline() has to return only when the sync and
  // the reload are done.
  setOnline(true);
  EXPECT_EQ(server.saleCalls.size(), 1u);
  EXPECT_EQ(s.viewState()["header"]["pending"], "");
  EXPECT_EQ(find("p-lechec").name, "Leche descremada") << "the catalog came again from the server";
}

TEST_F(SaleCart, ScreenThrownAwayWhileOpeningChangesNothingMore) {
  server.saleOutcomes.clear();
  // Hold the database thread so the first step is surely still waiting on it.
  std::promise<void> release;
  // The worker runs this first and waits in it, so any database step posted later stays behind it
  // until release.set_value().
  asio::post(worker.executor(), [held = release.get_future()] { held.wait(); });
  // Built directly because open() returns a screen with its catalog loaded, which cannot happen
  // while the database thread is held.
  screen = std::make_unique<SalePresenter>(deps());
  loop.poll();
  screen.reset();  // the branch changed while the first steps waited
  release.set_value();
  loop.settle();
  // Longer than the 45000 ms stock poll, so a timer left behind by the discarded screen would also
  // show up as a product request.
  loop.advance(60000ms);
  loop.settle();
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const std::string& r) { return r.find("/api/products") != std::string::npos; }))
      << "no later step ran";
}

TEST_F(SaleCart, ConfirmationFailuresShowTheirMessageAndKeepTheCart) {
  using offline::testing::Outcome;
  struct Case {
    const char* what;
    bool consumption;
    Outcome outcome;
    bool queueFails;
    std::string message;
  };
  // A refusal by the server is shown in the server's own words. A failure that is no server answer
  // gives the general "Error al cobrar" and keeps its own text off the screen.
  const std::vector<Case> cases = {
      {"sale: no answer and the queue cannot be written", false, Outcome(0), true, "No se pudo guardar la venta."},
      {"sale: refused", false, Outcome(400, "Producto inactivo"), false, "Producto inactivo"},
      {"sale: a failure that is no server answer", false, Outcome(-1, "Respuesta inesperada"), false, "Error al cobrar"},
      {"consumption: no answer and the queue cannot be written", true, Outcome(0), true,
       "No se pudo guardar el consumo propio."},
      {"consumption: refused", true, Outcome(409, "Stock insuficiente en bodega"), false, "Stock insuficiente en bodega"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& s = open();
    // A sale without an answer is normally queued and counts as done, so the queue has to fail as
    // well for an error to appear. Sales and own consumption may be queued by different calls, so
    // both switches are set together.
    store.failEnqueue = store.failQueueAction = c.queueFails;
    (c.consumption ? server.consumptionOutcomes : server.saleOutcomes).push_back(c.outcome);
    s.addToCart(find("p-leche"));
    if (c.consumption) s.toggleOwnConsumption();
    loop.run(s.confirmSale());
    loop.settle();
    EXPECT_EQ(s.state().message, c.message);
    ASSERT_EQ(s.state().cart.size(), 1u);
    EXPECT_FALSE(s.state().saving);
    EXPECT_EQ(s.state().ownConsumption, c.consumption);
    EXPECT_EQ(find("p-leche").stockInBranch, 20) << "no stock taken off";
    EXPECT_FALSE(s.state().lastTicket);
    // Switched back so that nothing the next round's screen stores fails because of this case.
    store.failEnqueue = store.failQueueAction = false;
  }
}

TEST_F(SaleCart, MalformedPaymentIntentsStoreAndSendNothing) {
  // What a view may send over the bridge, well formed or not; only the five
  // method codes ever reach a sale, and a breakdown holds only their amounts.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Json>> intents;  // before "sale.confirm"
    const char* message;                                 // the screen's message afterwards
  };
  const std::string junk(5000, 'x');
  const std::vector<Case> cases = {
      {"an unknown method", {{"setPaymentMethod", {{"method", "bitcoin"}}}}, "Error al cobrar"},
      {"a long junk method", {{"setPaymentMethod", {{"method", junk}}}}, "Error al cobrar"},
      {"an empty method", {{"setPaymentMethod", {{"method", ""}}}}, "Error al cobrar"},
      {"a method in capitals", {{"setPaymentMethod", {{"method", "EFECTIVO"}}}}, "Error al cobrar"},
      {"the card code this till never sends", {{"setPaymentMethod", {{"method", "tarjeta"}}}}, "Error al cobrar"},
      {"a mixed payment with an unknown key only",
       {{"setPaymentMethod", {{"method", "otro"}}}, {"setMixedField", {{"method", "bitcoin"}, {"text", "2000"}}},
        {"confirmMixed", Json::object()}},
       ""},
  };
  // Done once for all rounds: no screen is passed in, and the commands act on the one open at the
  // time, which is a new one in each round.
  SalePresenter::registerIntents(table, bridge);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& s = open();
    s.addToCart(find("p-leche"));
    for (const auto& [cmd, args] : c.intents) loop.run(table.invoke(std::string("sale.") + cmd, args));
    loop.run(table.invoke("sale.confirm", Json::object()));
    loop.settle();
    // back() on an empty list would be undefined, but the streamed text is evaluated only when the
    // check fails, and then there is a call to show.
    EXPECT_TRUE(server.saleCalls.empty()) << server.saleCalls.back().body.dump();
    EXPECT_EQ(loop.run(db.countPendingSales()), 0);
    EXPECT_EQ(s.state().message, c.message);
    EXPECT_EQ(s.state().cart.size(), 1u) << "the cart stays";
    EXPECT_FALSE(s.state().saving);
    EXPECT_FALSE(s.state().breakdown);
  }
  // A draft left with a method no sale may carry is refused the same way.
  offline::DraftContent d{Json::array({CartLine{"p-leche", "Leche entera", 1, 990, 990, 0, false}.toJson()}), "bitcoin",
                          "", false, "", ""};
  // This brings a bad method in without passing through any intent, so the refusal has to sit at
  // the sale itself and not only where the method is set. The draft has a cart line, so it counts
  // as content and is restored.
  loop.run(db.saveDraft(offline::draftToJson("br", d)));
  auto& s = open();
  ASSERT_EQ(s.state().cart.size(), 1u);
  loop.run(s.confirmSale());
  EXPECT_EQ(s.state().message, "Error al cobrar");
  EXPECT_TRUE(server.saleCalls.empty());
  EXPECT_EQ(loop.run(db.countPendingSales()), 0);
}

TEST_F(SaleCart, DiscardingARefusedSaleGivesBackOnlyWhatTheShownFigureStillLacks) {
  using offline::testing::Outcome;
  struct Case {
    const char* what;
    bool reloadedFirst;  // the catalog came again from the server before "Descartar"
  };
  for (const Case& c : {Case{"discarded before any reload", false}, Case{"discarded after the reload", true}}) {
    SCOPED_TRACE(c.what);
    // The first round leaves a draft, a copy and queue records behind; the second must start
    // without them.
    loop.run(db.clearLocalDatabase());
    auto& s = open();
    // Sent, no answer: queued with the stock taken off; refused on replay.
    server.saleOutcomes = {Outcome(503), Outcome(422, "Producto inactivo")};
    s.addToCart(find("p-leche"));
    s.setLineQuantity("p-leche", 3);
    loop.run(s.confirmSale());
    loop.settle();
    ASSERT_TRUE(s.state().lastTicket && s.state().lastTicket->provisional);
    EXPECT_EQ(find("p-leche").stockInBranch, 17);
    loop.run(s.syncFromSaleScreen());
    loop.settle();
    ASSERT_EQ(s.failedWork().failedSales.size(), 1u);
    EXPECT_EQ(find("p-leche").stockInBranch, 17) << "no reload after a refusal";
    if (c.reloadedFirst) {
      setOnline(false);
      setOnline(true);  // reconnecting reloads the catalog: the server never had the sale
      EXPECT_EQ(find("p-leche").stockInBranch, 20);
    }
    // Both rounds must end at 20 by different ways. Before a reload the figure still lacks the
    // sale's 3 units, so 17 + 3 = 20. After it the figure is already 20, and giving the units back
    // again would show 23.
    loop.run(s.discardFailed("sale", s.failedWork().failedSales[0]["clientSaleId"].get<std::string>()));
    loop.settle();
    EXPECT_TRUE(s.failedWork().failedSales.empty());
    EXPECT_EQ(find("p-leche").stockInBranch, 20) << "as the server holds it";
    auto copy = loop.run(db.loadBranchCatalog("br"));
    ASSERT_TRUE(copy);
    for (const auto& p : (*copy)["products"]) {
      if (p["id"] == "p-leche") {
        EXPECT_EQ(p["stockInBranch"], 20);
      }
    }
    server.saleCalls.clear();
  }
}

TEST_F(SaleCart, RegisterAndReceiptInformationFallBackToTheSessionCopy) {
  const Json kept{{"branchId", "br"}, {"organizationName", "Minimarket Don Pepe"}, {"registerId", "reg-9"},
                  {"registerName", "Caja 9"}, {"receiptInfo", Json{{"businessName", "Copia"}, {"receiptWidth", 80}}}};
  struct Case {
    const char* what;
    bool registerAnswers, receiptAnswers;
    std::optional<Json> record;
    std::string registerName;
    bool noRegister;
    std::string businessName;
  };
  Json withoutInfo = kept;
  // Takes away what the screen would fall back to, but leaves "organizationName", which then
  // serves as the business name on the receipt.
  withoutInfo.erase("receiptInfo");
  withoutInfo.erase("registerId");
  // The order of the sources can be read from the rows: the server's answer, then the session
  // copy, then the organization's name in that copy, and at last whatever `receiptInfo` already
  // held, "Antes". The register has no such last resort: without an answer or a copy the name is
  // empty and noRegister is set.
  const std::vector<Case> cases = {
      {"both answer", true, true, std::nullopt, "Caja 1", false, "Minimarket"},
      {"neither answers, a full copy", false, false, kept, "Caja 9", false, "Copia"},
      {"neither answers, a copy without them", false, false, withoutInfo, "", true, "Minimarket Don Pepe"},
      {"neither answers, no copy", false, false, std::nullopt, "", true, "Antes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loop.run(db.clearLocalDatabase());
    if (c.record) loop.run(db.saveSessionRecord(*c.record));
    // Set anew in each round, so that a name left by the round before cannot pass for this one's
    // fallback.
    receiptInfo = ReceiptInfo{};
    receiptInfo.businessName = "Antes";
    // Both answers are put back before some are erased, because the previous round may have
    // removed them.
    answers["/api/branches/br/my-register"] = Json{{"id", "reg-1"}, {"name", "Caja 1"}};
    answers["/api/pos/receipt-info"] = Json{{"businessName", "Minimarket"}, {"creditSurcharge", 0}};
    if (!c.registerAnswers) answers.erase("/api/branches/br/my-register");
    if (!c.receiptAnswers) answers.erase("/api/pos/receipt-info");
    auto& s = open();
    EXPECT_EQ(s.state().registerName, c.registerName);
    EXPECT_EQ(s.state().noRegister, c.noRegister);
    EXPECT_EQ(receiptInfo.businessName, c.businessName);
    // The only case with answers starts with no record at all, so this also shows that the screen
    // creates one when there is none to add to.
    if (c.registerAnswers) {
      auto record = loop.run(db.loadSessionRecord());
      ASSERT_TRUE(record);
      EXPECT_EQ((*record)["registerId"], "reg-1") << "an answer is kept for the next time offline";
      EXPECT_EQ((*record)["receiptInfo"]["businessName"], "Minimarket");
    }
  }
}

TEST_F(SaleCart, TogglesWriteTheirPreferencesAndTheChangeFollowsTheTotal) {
  auto& s = open();
  s.setPrintOnConfirm(false);
  EXPECT_FALSE(prefs->autoPrint());
  s.setShowReceived(true);
  EXPECT_TRUE(prefs->showReceived());
  s.addToCart(find("p-leche"));
  s.setReceivedText("5.000");
  // 5000 received less the total of 990 gives 4010. With 500, below the total, the change is shown
  // as 0 and not as a negative amount.
  EXPECT_EQ(s.viewState()["payment"]["change"], "Vuelto: $4.010");
  s.setReceivedText("500");
  EXPECT_EQ(s.viewState()["payment"]["change"], "Vuelto: $0");
  s.setShowReceived(false);
  EXPECT_FALSE(prefs->showReceived());
  EXPECT_EQ(s.state().receivedText, "") << "switching it off empties the field";
}

// Numbers past every field's range, as the view sends them: typed text (1e20,
// -1e20, 1e308, not-a-number, four hundred nines) and JSON numbers.
TEST_F(SaleCart, NumbersPastAnyRecordAreRefusedThroughTheBridge) {
  auto& s = open();
  SalePresenter::registerIntents(table, bridge);
  bridge.setPermission([](const bridge::Caller&) { return true; });
  auto send = [&](const std::string& message) {
    // Shared with the callback so that it has somewhere to write whenever it is called. settle()
    // runs the command to its end before the reply is read; a reply that never came would be
    // returned as null.
    auto reply = std::make_shared<Json>();
    bridge.receive(message, {true, true, "tallix://localhost/"}, [reply](std::string r) { *reply = Json::parse(r); });
    loop.settle();
    return *reply;
  };
  auto intent = [&](const std::string& cmd, const Json& args = Json::object()) {
    return send(Json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump());
  };
  const std::vector<std::string> typedNumbers = {"100000000000000000000", "-100000000000000000000", "99999999999999999999",
                                                 "1e308", "-1e308", "NaN", std::string(400, '9')};

  // The scale amount keeps digits only (1e308 is 1308 there, a real weighing).
  for (const auto& typed : typedNumbers) {
    if (typed.find('e') != std::string::npos) continue;
    SCOPED_TRACE(typed.substr(0, 24));
    intent("sale.addProduct", {{"productId", "p-kilo"}});
    ASSERT_TRUE(s.state().weight);
    intent("sale.setWeightAmount", {{"text", typed}});
    intent("sale.confirmWeight");
    // "NaN" has no digits, so the field stays empty and the message is the one for a missing
    // amount. The others lose any minus sign and remain numbers far too large.
    EXPECT_EQ(s.state().message, typed == "NaN" ? "Ingresa el monto de la pesa" : "Monto de pesa inválido");
    EXPECT_TRUE(s.state().cart.empty());
    // A refused amount leaves the dialog open, so it has to be closed before the next round can
    // add the product again.
    intent("sale.cancelWeight");
  }

  // Cash handed over past any amount reads as none: no change to give.
  s.setShowReceived(true);
  intent("sale.addProduct", {{"productId", "p-leche"}});
  for (const auto& typed : typedNumbers) {
    SCOPED_TRACE(typed.substr(0, 24));
    intent("sale.setReceivedText", {{"text", typed}});
    EXPECT_EQ(s.viewState()["payment"]["change"], "Vuelto: $0");
  }
  intent("sale.setReceivedText", {{"text", ""}});

  // A mixed payment past the total is refused by its own message.
  intent("sale.setPaymentMethod", {{"method", "otro"}});
  intent("sale.setMixedField", {{"method", "efectivo"}, {"text", std::string(400, '9')}});
  intent("sale.confirmMixed");
  // Only the start of the text is checked, since rfind with position 0 matches at the beginning or
  // not at all. The error belongs to the mixed dialog and is read from there, not from the
  // screen's message.
  EXPECT_EQ(s.viewState()["mixed"]["error"].get<std::string>().rfind("Sobran $", 0), 0u);
  intent("sale.cancelMixed");
  EXPECT_FALSE(s.state().breakdown);

  // Whole numbers the view sends: a delta past 32 bits still counts by its sign.
  intent("sale.adjustLine", {{"productId", "p-leche"}, {"delta", 4294967295LL}});
  EXPECT_EQ(cartLine("p-leche")->quantity, 2);
  for (const char* number : {"1e20", "-1e20", "1e308"}) {
    // Put together as text so that the number reaches the parser with its exponent. Such a number
    // is not an integer in JSON terms, and the command is refused by type before it touches the
    // line.
    Json r = send(std::string(R"({"id":1,"cmd":"sale.adjustLine","args":{"productId":"p-leche","delta":)") + number + "}}");
    EXPECT_EQ(r["error"], "invalid type for key delta of command sale.adjustLine") << number;
  }
  EXPECT_EQ(cartLine("p-leche")->quantity, 2);
  EXPECT_EQ(s.state().cart.size(), 1u);
}

TEST_F(SaleCart, WithoutServerOrCopyTheScreenSaysSo) {
  // Set before open(), and no earlier screen has stored a catalog, so neither the server nor the
  // local copy can fill the list.
  online = false;
  report.report(false);
  auto& s = open();
  EXPECT_EQ(s.state().message, kNoCatalogMessage);
  EXPECT_EQ(s.viewState()["list"]["state"], "empty");
}

TEST_F(SaleCart, AWeighedProductWithoutAPriceIsNotWeighed) {
  catalog.push_back(product("p-sinprecio", "Queso de cabra", 0, 5, {{"soldByWeight", true}}));
  auto& s = open();
  // The quantity is the amount divided by the price per kilo, which a price of 0 makes impossible.
  // The product is refused by name even though an amount was given, and this message does go after
  // its 3000 ms.
  s.addToCart(find("p-sinprecio"), 1, 1500);
  EXPECT_EQ(s.state().message, "Define el precio por kilo de Queso de cabra");
  EXPECT_TRUE(s.state().cart.empty());
  loop.advance(3000ms);
  EXPECT_EQ(s.state().message, "");
}

// A list longer than the rows ranked at a time: the screen ranks only the part
// the list shows, and what it shows, selects and adds is what ranking every
// hit would give. Catalog order is the reverse of name order here.
struct SaleLongList : SaleScreenTest {
  static constexpr int kProducts = 300;
  void SetUp() override {
    SaleScreenTest::SetUp();
    // Counting down makes the catalog order the reverse of the names. The number is padded to
    // three digits so that sorting by name gives the same order as sorting by number; the ids are
    // not padded.
    for (int i = kProducts - 1; i >= 0; --i) {
      char name[32];
      std::snprintf(name, sizeof name, "Galleta %03d", i);
      catalog.push_back(product("g" + std::to_string(i), name, 500, 10, {{"categoryId", i % 2 ? "c-odd" : "c-even"}}));
    }
  }
  // The yardstick for the tests below: a search of the whole catalog, which returns positions in
  // products() and not the products themselves.
  std::vector<std::string> ranked(const std::string& query, const std::optional<std::string>& category) {
    std::vector<std::string> ids;
    for (auto i : screen->catalog().search(query, category)) ids.push_back(screen->catalog().products()[i].id);
    return ids;
  }
  // The screen's results are positions in products() too, but only those of the ranked part, whose
  // first row is number resultOffset of the whole list.
  std::vector<std::string> shown() {
    std::vector<std::string> ids;
    for (auto i : screen->state().results) ids.push_back(screen->catalog().products()[i].id);
    return ids;
  }
};

TEST_F(SaleLongList, RanksOnlyTheRowsShownAndMatchesTheWholeRanking) {
  struct Case {
    std::string query;
    std::optional<std::string> category;
  };
  for (const auto& c : std::vector<Case>{{"", std::nullopt}, {"", "c-odd"}, {"ga", std::nullopt}, {"galleta", std::nullopt},
                                         {"galleta g", std::nullopt}, {"galleta", "c-even"}}) {
    SCOPED_TRACE(c.query + " " + c.category.value_or("-"));
    auto& s = open();
    s.chooseCategory(c.category);
    s.setSearch(c.query);
    const auto all = ranked(c.query, c.category);
    EXPECT_EQ(s.state().resultCount, all.size());
    EXPECT_EQ(s.state().resultOffset, 0u);
    // If the whole list were ranked at once, the comparisons below would hold without showing
    // anything, so the test stops here in that case.
    ASSERT_LT(s.state().results.size(), all.size()) << "only a part is ranked";
    EXPECT_EQ(shown(), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(s.state().results.size())));
    EXPECT_EQ(s.viewState()["list"]["countText"].get<std::string>().rfind(std::to_string(all.size()) + " resultados", 0), 0u);

    // Scrolled to the end: the rows shown there, in the same order.
    s.showRows(all.size() - 10, all.size());
    // The part may begin earlier than the row asked for, but it must cover the last ten rows.
    // Comparing up to all.end() also shows that it stops exactly at the last hit.
    const size_t at = s.state().resultOffset;
    ASSERT_LE(at, all.size() - 10);
    ASSERT_GE(at + s.state().results.size(), all.size());
    EXPECT_EQ(shown(), std::vector<std::string>(all.begin() + static_cast<long>(at), all.end()));
  }
}

TEST_F(SaleLongList, StatesAheadOfAScrolledListKeepItsPlace) {
  auto& s = open();
  HeldStates held(bridge);
  s.setSearch("galleta");
  s.showRows(kProducts - 10, kProducts);
  loop.settle();
  const size_t at = s.state().resultOffset;
  ASSERT_GT(at, 0u);
  // Worked out while the list is scrolled down, though the entry is for a search that starts at
  // the top. The checks that follow show that the screen's own offset and rows were left alone.
  auto expected = held.ahead("galleta ");
  ASSERT_TRUE(expected);
  EXPECT_EQ(s.state().resultOffset, at);
  EXPECT_EQ(held.state("saleResults"), s.resultsState());
  s.setSearch("galleta ");
  loop.settle();
  ASSERT_FALSE((*expected)["saleResults"]["rows"].empty());
  ASSERT_LT((*expected)["saleResults"]["rows"].size(), held.state("saleResults")["rows"].size()) << "a screenful, not all ranked";
  expectAheadResults(held.state("saleResults"), (*expected)["saleResults"]);
  EXPECT_EQ(held.state("sale"), (*expected)["sale"]);
  EXPECT_EQ(held.state("saleResults")["offset"], 0) << "a new search starts from the top";
}

TEST_F(SaleLongList, ArrowsAndEnterReachRowsNotRankedYet) {
  auto& s = open();
  s.setSearch("galleta");
  const auto all = ranked("galleta", std::nullopt);
  ASSERT_EQ(all.size(), static_cast<size_t>(kProducts));
  EXPECT_EQ(*s.state().selected, all.front());
  s.key("up");  // wraps to the last result, far past the ranked rows
  EXPECT_EQ(*s.state().selected, all.back());
  EXPECT_EQ(s.viewState()["list"]["selectedPosition"], kProducts - 1);
  // From the last row, 299, Up goes to 298; the two presses of Down then go to 299 and round to
  // row 0.
  s.key("up");
  EXPECT_EQ(*s.state().selected, all[kProducts - 2]);
  s.key("down");
  s.key("down");  // and back round to the first
  EXPECT_EQ(*s.state().selected, all.front());
  s.key("up");
  s.key("up");
  // The text is the same as the present search, so it does not start a new one, which would have
  // moved the selection back to the first row.
  loop.run(s.searchEnter("galleta"));
  ASSERT_EQ(s.state().cart.size(), 1u);
  EXPECT_EQ(s.state().cart[0].productId, all[kProducts - 2]) << "Enter adds the selected result";

  // The added product stays selected on the blank search (every product, in
  // catalog order), wherever it is in the list.
  EXPECT_EQ(s.viewState()["list"]["selectedPosition"], 1) << "g298 is second in catalog order";
}

}  // namespace
}  // namespace tallix::pos::testing
