/*
 * Checks how products, stock levels, cart lines, sales and tickets are read from JSON and written
 * back, and the small rules for numbers, roles and stock texts. A recurring demand is the round
 * trip: a record read and written again must equal what came in, for products down to key order
 * and number form. Reading is lenient, so text and missing values become numbers or defaults, and
 * absurd figures are brought into a range. Most tests are tables of cases, each row independent of
 * the others.
 */
#include <gtest/gtest.h>

#include <functional>

#include "pos/payment.h"
#include "domain/product_record.h"
#include "domain/sale_records.h"
#include "domain/receipt_records.h"
#include "domain/roles.h"
#include "runtime/clock.h"
#include "runtime/es_format.h"
#include "support/number_shapes.h"

namespace tallix::pos {
namespace {

TEST(CatalogProduct, KeepsUnknownFieldsAndOnlyStockChanges) {
  Json in = Json::parse(R"({"id":"p1","name":"Pan","extra":{"a":[1,2]},"salePrice":1200,"stockInBranch":4,"zz":null})");
  auto p = CatalogProduct::fromJson(in);
  EXPECT_EQ(p.toJson(), in);
  auto q = p.withStock(2.5);
  // withStock answers a changed copy, so code that still holds the old product sees the old stock.
  EXPECT_EQ(p.stockInBranch, 4);  // the original stays
  Json expected = in;
  expected["stockInBranch"] = 2.5;
  EXPECT_EQ(q.toJson(), expected);
  EXPECT_EQ(q.toJson().dump(), expected.dump());  // key order kept
}

// Products keep their fields and only what those cannot give back; the
// record must still come back byte for byte, and a stock change must land
// where the record had it (or at its end).
TEST(CatalogProduct, GivesBackTheRecordAsReceived) {
  // The rows mix value types on purpose. A price sent as text, -0.0, 1e12 and a null must come
  // back as sent, while a stock of "7" becomes the number 3 in the same place. The last two rows
  // have no stock, so the key is added at the end.
  struct Case {
    const char* in;
    const char* withStock3;
  } cases[] = {
      {R"({"id":"p1","name":"Pan","barcode":"7801","salePrice":1200,"stockInBranch":4,"categoryId":"c1","cardSurcharge":0,"soldByWeight":false})",
       R"({"id":"p1","name":"Pan","barcode":"7801","salePrice":1200,"stockInBranch":3,"categoryId":"c1","cardSurcharge":0,"soldByWeight":false})"},
      {R"({"salePrice":"1200","stockInBranch":"7","name":"Té","id":12,"barcode":null,"categoryId":5})",
       R"({"salePrice":"1200","stockInBranch":3,"name":"Té","id":12,"barcode":null,"categoryId":5})"},
      {R"({"id":"a","salePrice":5.0,"cardSurcharge":-0.0,"stockInBranch":2.5,"category":{"id":"c2"},"soldByWeight":1})",
       R"({"id":"a","salePrice":5.0,"cardSurcharge":-0.0,"stockInBranch":3,"category":{"id":"c2"},"soldByWeight":1})"},
      {R"({"id":"a","salePrice":1e12,"stockInBranch":-3000000000,"x":[1,{"y":null}],"ñ":"\u0001"})",
       R"({"id":"a","salePrice":1e12,"stockInBranch":3,"x":[1,{"y":null}],"ñ":"\u0001"})"},
      {R"({"id":"b","name":"Sin stock","bundleItems":[{"componentProductId":"a","quantity":2}],"promoMinQuantity":2,"promoPackPrice":900})",
       R"({"id":"b","name":"Sin stock","bundleItems":[{"componentProductId":"a","quantity":2}],"promoMinQuantity":2,"promoPackPrice":900,"stockInBranch":3})"},
      {R"({})", R"({"stockInBranch":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Json in = Json::parse(c.in);
    auto p = CatalogProduct::fromJson(in);
    // The texts are compared because comparing Json values treats 5 and 5.0 as equal, and would
    // miss a change of number form.
    EXPECT_EQ(p.toJson().dump(), in.dump());
    auto q = p.withStock(3);
    EXPECT_EQ(q.stockInBranch, 3);
    EXPECT_EQ(q.toJson().dump(), Json::parse(c.withStock3).dump());
    EXPECT_EQ(q.field("stockInBranch"), Json(3));
    // field() gives an empty optional for a key the record lacks, as in the row with an empty
    // object.
    EXPECT_EQ(p.field("id"), in.contains("id") ? std::optional<Json>(in["id"]) : std::nullopt);
    EXPECT_TRUE(p == CatalogProduct::fromJson(in));
    EXPECT_FALSE(p == q);
  }
  // Same fields, other values the fields do not hold: not the same record.
  EXPECT_FALSE(CatalogProduct::fromJson(Json::parse(R"({"id":"a","x":1})")) ==
               CatalogProduct::fromJson(Json::parse(R"({"id":"a","x":2})")));
  // The same keys and values in another order make a different record, since the order would show
  // when it is written back.
  EXPECT_FALSE(CatalogProduct::fromJson(Json::parse(R"({"id":"a","x":1})")) ==
               CatalogProduct::fromJson(Json::parse(R"({"x":1,"id":"a"})")));
}

// A large catalog is mostly records alike: what they keep beside their
// fields (a nested category object) is kept once for the list, and a whole
// price sent as 790.0 is held by its field; each record still comes back as
// it came.
TEST(CatalogProduct, RecordsOfAListShareWhatTheyKeepAlike) {
  const Json list = Json::parse(R"([
    {"id":"p1","salePrice":790.0,"stockInBranch":4,"category":{"id":"c1","name":"Snacks"},"cardSurcharge":0.0},
    {"id":"p2","salePrice":1290.0,"stockInBranch":7.0,"category":{"id":"c1","name":"Snacks"},"cardSurcharge":0.0},
    {"id":"p3","salePrice":990.0,"stockInBranch":1,"category":{"id":"c2","name":"Bebidas"},"cardSurcharge":0.0},
    {"id":"p4","salePrice":590.0,"stockInBranch":2,"category":{"id":"c1","name":"Snacks"},"cardSurcharge":0.0},
    {"id":"p5","salePrice":-0.0,"stockInBranch":2,"category":{"id":"c1","name":"Snacks"},"cardSurcharge":0.0},
    {"id":"p6","salePrice":5}
  ])");
  const auto products = productsFromJson(list);
  // Stops the test on a wrong size, because the lines below index into products.
  ASSERT_EQ(products.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(products[i].toJson().dump(), list[i].dump()) << i;
  // Comparing the pointers shows that one object is shared, not merely that two are equal. The
  // first two products share it although their stocks are sent as 4 and 7.0, so the number form of
  // the stock is not part of what is shared.
  EXPECT_EQ(products[0].rest.get(), products[1].rest.get());
  EXPECT_EQ(products[0].rest.get(), products[3].rest.get());
  // The third product has another category, so it cannot use the same object.
  EXPECT_NE(products[0].rest.get(), products[2].rest.get());
  EXPECT_NE(products[0].rest.get(), products[4].rest.get());  // -0.0 is kept as sent
  // This record has nothing beyond what its fields can give back, so nothing is kept and the
  // pointer is null.
  EXPECT_EQ(products[5].rest.get(), nullptr);
  ASSERT_NE(products[0].rest.get(), nullptr);
  // Only the value that the fields cannot rebuild is kept, in an array and without its key. The
  // surcharge of 0.0 is not in it.
  EXPECT_EQ(products[0].rest.get()->dump(), R"([{"id":"c1","name":"Snacks"}])");
  // A stock change keeps the float form of the others and gives the figure as read.
  EXPECT_EQ(products[1].withStock(3).toJson().dump(),
            R"({"id":"p2","salePrice":1290.0,"stockInBranch":3,"category":{"id":"c1","name":"Snacks"},"cardSurcharge":0.0})");
}

TEST(CatalogProduct, ReadsAbsentFieldsAsTheirDefaults) {
  // An empty bundleItems array does not make a bundle. The category id is taken from categoryId or
  // from the nested category object. A promotion needs both a quantity of at least 2 and a pack
  // price, and a pack price of 0 counts as present: 2 with 0 is a promotion, 1 with 100 is not.
  struct Case {
    const char* json;
    double stock;
    bool bundle;
    std::optional<std::string> category;
    bool promo;
  } cases[] = {
      {R"({"id":"a"})", 0, false, std::nullopt, false},
      {R"({"id":"a","bundleItems":[],"categoryId":"c1"})", 0, false, "c1", false},
      {R"({"id":"a","bundleItems":[{"componentProductId":"b","quantity":"2"}],"category":{"id":"c2"}})", 0, true, "c2", false},
      {R"({"id":"a","stockInBranch":"7","promoMinQuantity":2,"promoPackPrice":0})", 7, false, std::nullopt, true},
      {R"({"id":"a","promoMinQuantity":1,"promoPackPrice":100})", 0, false, std::nullopt, false},
      {R"({"id":"a","promoMinQuantity":3})", 0, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto p = CatalogProduct::fromJson(Json::parse(c.json));
    EXPECT_EQ(p.stockInBranch, c.stock) << c.json;
    EXPECT_EQ(p.isBundle(), c.bundle) << c.json;
    EXPECT_EQ(p.categoryId, c.category) << c.json;
    EXPECT_EQ(p.hasPromo(), c.promo) << c.json;
  }
  // Reads the third row again: its component quantity was sent as the text "2" and must come out
  // as a number.
  auto b = CatalogProduct::fromJson(Json::parse(cases[2].json));
  EXPECT_EQ(b.bundleItems.at(0).quantity, 2);
}

// Empty text and null read as 0, and spaces around a number are ignored. Text that is only partly
// a number, such as "12abc", gives no value at all instead of 12. numberOr0 turns that missing
// value into 0.
TEST(ReadNumber, FollowsTheNumberReadingOfTheView) {
  EXPECT_EQ(readNumber(Json(3.5)), 3.5);
  EXPECT_EQ(readNumber(Json(" 42 ")), 42);
  EXPECT_EQ(readNumber(Json("")), 0);
  EXPECT_EQ(readNumber(Json(nullptr)), 0);
  EXPECT_EQ(readNumber(Json(true)), 1);
  EXPECT_FALSE(readNumber(Json("abc")));
  EXPECT_FALSE(readNumber(Json("12abc")));
  EXPECT_FALSE(readNumber(Json::array()));
  EXPECT_EQ(numberOr0(Json("abc")), 0);
}

// The same list of number shapes goes through the plain field reader, a product and a stock level.
// All three must agree, so a shape added to the list is checked in each of them.
TEST(ReadNumber, EveryShapeOfANumberFieldReadsAlikeInFieldsAndRecords) {
  for (const auto& s : testing::numberShapes()) {
    const Json product = testing::withField(Json{{"id", "p"}}, "stockInBranch", s);
    EXPECT_EQ(numberField(product, "stockInBranch"), s.reads) << s.name;
    EXPECT_EQ(CatalogProduct::fromJson(product).stockInBranch, s.reads) << s.name;
    const Json level = testing::withField(Json{{"productId", "p"}}, "quantity", s);
    EXPECT_EQ(StockLevel::fromJson(level).quantity, s.reads) << s.name;
  }
}

TEST(ReadNumber, AbsurdValuesAreClampedWhereEachRecordIsRead) {
  const double L = kRecordNumberLimit;
  // Builds a product with a single value under test. "bundle" is not a key of the record: it sends
  // the value to the quantity of the only bundle item.
  auto product = [](const char* key, const Json& v) {
    Json j{{"id", "p"}, {"bundleItems", Json::array({{{"componentProductId", "c"}}})}};
    if (std::string(key) == "bundle") j["bundleItems"][0]["quantity"] = v;
    else j[key] = v;
    return CatalogProduct::fromJson(j);
  };
  // Answers -1 when there is no breakdown or no cash in it, so the readers below can tell a
  // dropped amount from a clamped one.
  auto breakdown = [](const std::optional<PaymentBreakdown>& b) {
    return b && b->efectivo ? static_cast<double>(*b->efectivo) : -1.0;
  };
  struct Reader {
    const char* name;
    std::function<double(const Json&)> read;
    double high, low;  // read from a huge positive and a huge negative value
  };
  // Most figures stop at L or -L. A negative cash amount in a breakdown is dropped instead, which
  // shows as -1, and a date stops at 0 on the low side.
  const std::vector<Reader> readers = {
      {"salePrice", [&](const Json& v) { return product("salePrice", v).salePrice; }, L, -L},
      {"stockInBranch", [&](const Json& v) { return product("stockInBranch", v).stockInBranch; }, L, -L},
      {"cardSurcharge", [&](const Json& v) { return product("cardSurcharge", v).cardSurcharge; }, L, -L},
      {"promoMinQuantity", [&](const Json& v) { return double(product("promoMinQuantity", v).promoMinQuantity); }, L, -L},
      {"promoPackPrice", [&](const Json& v) { return product("promoPackPrice", v).promoPackPrice.value(); }, L, -L},
      {"bundle quantity", [&](const Json& v) { return product("bundle", v).bundleItems.at(0).quantity; }, L, -L},
      {"stock level", [](const Json& v) { return StockLevel::fromJson({{"productId", "p"}, {"quantity", v}}).quantity; }, L, -L},
      {"cart quantity", [](const Json& v) { return CartLine::fromJson({{"quantity", v}}).quantity; }, L, -L},
      {"cart subtotal", [](const Json& v) { return CartLine::fromJson({{"subtotal", v}}).subtotal; }, L, -L},
      {"sale breakdown",
       [&](const Json& v) { return breakdown(SalePayload::fromJson({{"paymentBreakdown", {{"efectivo", v}}}}).paymentBreakdown); },
       L, -1},
      {"entered breakdown", [&](const Json& v) { return breakdown(parseBreakdown(Json{{"efectivo", v}})); }, L, -1},
      {"ticket total", [](const Json& v) { return TicketData::fromJson({{"total", v}}).total; }, L, -L},
      {"ticket date", [](const Json& v) { return double(TicketData::fromJson({{"date", v}}).dateMs); },
       double(kRecordDateLimitMs), 0},
  };
  // Each limit is tried as a floating value, as an integer and as text. 9300000000000000000 is
  // above the largest signed 64-bit integer, about 9.22e18, so it is parsed as unsigned;
  // -9200000000000000000 still fits a signed one.
  const Json highs[] = {Json(1e300), Json::parse("9300000000000000000"), Json("1e300")};
  const Json lows[] = {Json(-1e300), Json::parse("-9200000000000000000"), Json("-9.3e18")};
  for (const auto& r : readers) {
    for (const auto& v : highs) {
      if (r.name == std::string("ticket date") && v.is_string()) continue;  // dates as text are ISO only
      EXPECT_EQ(r.read(v), r.high) << r.name << " " << v.dump();
    }
    for (const auto& v : lows) {
      if (r.name == std::string("ticket date") && v.is_string()) continue;
      EXPECT_EQ(r.read(v), r.low) << r.name << " " << v.dump();
    }
  }
  // Figures inside the range are untouched.
  EXPECT_EQ(CatalogProduct::fromJson({{"salePrice", 999999999.5}}).salePrice, 999999999.5);
  EXPECT_EQ(TicketData::fromJson({{"date", 1767225600000}}).dateMs, 1767225600000);

  // What is built from them stays defined: a surcharge on a typed quantity, money text.
  CartLine typed{"p", "P", 1e300, L, 1e300, L, false};
  // Two equal lines give twice the cap of one line, 2 x 1000000000000000, which a double still
  // holds exactly. Without the cap the product of two huge figures would not fit an integer.
  EXPECT_EQ(computeSurcharges({typed, typed}, L, "credito").cardExtra, 2 * wholePesos(1e300));
  EXPECT_EQ(wholePesos(1e300), 1000000000000000);
  EXPECT_EQ(formatPesos(1e300), "$1.000.000.000.000.000");
  // The minus sign goes after the peso sign.
  EXPECT_EQ(formatPesos(-1e300), "$-1.000.000.000.000.000");
}

TEST(SalePayload, KeysInOrderAndPricesOnlyOnWeighedLines) {
  CartLine ordinary{"p1", "Leche", 3, 1090, 3270, 0, false};
  // The line amount, 1500.4, differs from price times weight on purpose (8000 x 0.345 = 2760). The
  // payload must send the amount in whole pesos, 1500, under unitPrice, so a result of 8000 or
  // 2760 would show that the wrong figure was used.
  CartLine weighed{"p2", "Queso", 0.345, 8000, 1500.4, 0, true};
  SalePayload s;
  s.clientSaleId = "id-1";
  s.branchId = "b1";
  s.registerId = "r1";
  s.paymentMethod = "otro";
  // The two parts left empty must not appear in the JSON at all, not even as null.
  s.paymentBreakdown = PaymentBreakdown{5000, 3000, std::nullopt, std::nullopt};
  s.items = {SaleItem::fromCartLine(ordinary), SaleItem::fromCartLine(weighed)};
  s.createdAt = "2025-01-05T13:07:00.000Z";
  EXPECT_EQ(s.toJson().dump(),
            R"({"clientSaleId":"id-1","client":"desktop","branchId":"b1","registerId":"r1","paymentMethod":"otro",)"
            R"("paymentBreakdown":{"efectivo":5000,"debito":3000},"items":[{"productId":"p1","quantity":3},)"
            R"({"productId":"p2","quantity":0.345,"unitPrice":1500}],"createdAt":"2025-01-05T13:07:00.000Z"})");

  // An unset register leaves its key out too. The breakdown is still filled in the struct here, so
  // its absence below comes from the payment method alone.
  s.registerId.reset();
  s.paymentMethod = "efectivo";  // a breakdown travels only with "otro"
  auto j = s.toJson();
  EXPECT_FALSE(j.contains("registerId"));
  EXPECT_FALSE(j.contains("paymentBreakdown"));
  EXPECT_EQ(SalePayload::fromJson(j).toJson(), j);
}

TEST(BuildTicketData, ChangeOnlyForCashWithAReceivedAmount) {
  // The total is 3500. Receiving 5000 gives 1500 of change, and receiving 3000 gives 0 instead of
  // -500. A received amount of 0 counts as not given, so neither figure is set. The method is
  // matched without regard to case, and any other method, or none, drops both figures.
  struct Case {
    std::optional<std::string> method;
    std::optional<double> received;
    std::optional<double> expectReceived, expectChange;
  } cases[] = {
      {"efectivo", 5000, 5000, 1500},
      {"Efectivo", 5000, 5000, 1500},
      {"efectivo", 3000, 3000, 0},
      {"efectivo", 0, std::nullopt, std::nullopt},
      {"efectivo", std::nullopt, std::nullopt, std::nullopt},
      {"debito", 5000, std::nullopt, std::nullopt},
      {std::nullopt, 5000, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TicketRequest r;
    r.total = 3500;
    r.paymentMethod = c.method;
    r.receivedAmount = c.received;
    auto t = buildTicketData(r);
    EXPECT_EQ(t.receivedAmount, c.expectReceived) << c.method.value_or("-") << " " << c.received.value_or(-1);
    EXPECT_EQ(t.change, c.expectChange) << c.method.value_or("-") << " " << c.received.value_or(-1);
  }
}

TEST(BuildTicketData, CopiesFieldsAndDropsEmptyBusinessTexts) {
  TicketRequest r;
  r.ticketNumber = 9000001;
  r.dateMs = 1736082300000;
  r.items = {{"Pan", 2, 600, 1200}};
  r.total = 1200;
  r.branchName = "Centro";
  r.sellerName = "Ana";
  r.provisional = true;
  r.receiptInfo.businessName = "";
  r.receiptInfo.legalName = "Comercial SpA";
  r.receiptInfo.rut = "";
  r.receiptInfo.address = "";
  r.receiptInfo.receiptWidth = 80;
  auto t = buildTicketData(r);
  // An empty business name is kept as an empty text, while an empty RUT or address becomes no
  // value. Code reading the ticket must therefore test the business name for emptiness as well as
  // for presence.
  EXPECT_EQ(t.businessName, std::optional<std::string>(""));
  EXPECT_EQ(t.legalName, std::optional<std::string>("Comercial SpA"));
  EXPECT_FALSE(t.rut);
  EXPECT_FALSE(t.address);
  EXPECT_FALSE(t.registerName);
  EXPECT_EQ(t.receiptWidth, 80);
  EXPECT_EQ(t.provisional, true);
  EXPECT_FALSE(t.reprint);
  EXPECT_EQ(t.items, r.items);

  // Stored and read back, the date is still a moment in time.
  auto j = t.toJson();
  EXPECT_EQ(j["date"], "2025-01-05T13:05:00.000Z");
  // Goes through text, as a stored ticket would, so the date has to survive being written as an
  // ISO string and read back to the same millisecond.
  auto back = TicketData::fromJson(Json::parse(j.dump()));
  EXPECT_EQ(back.dateMs, t.dateMs);
  EXPECT_EQ(back.toJson(), j);
}

TEST(BuildTicketData, DateDefaultsToNow) {
  // Reading the clock before and after the call brackets the default date, so the test needs no
  // fixed time.
  auto before = Clock::wallNowMs();
  auto t = buildTicketData(TicketRequest{});
  EXPECT_GE(t.dateMs, before);
  EXPECT_LE(t.dateMs, Clock::wallNowMs());
}

TEST(Roles, TestsAndLabels) {
  // A supervisor counts both as supervisor or above and as a seller. Exact stock is always open to
  // the admin roles, open to a supervisor only with the flag, and closed to a user either way. An
  // unknown role such as "owner" gets no rights, yet it is still labelled Vendedor.
  struct Case {
    const char* role;
    bool admin, supervisorUp, seller, exactWithFlag, exactWithout;
    const char* label;
  } cases[] = {
      {"super_admin", true, true, false, true, true, "Admin"},
      {"admin", true, true, false, true, true, "Admin"},
      {"supervisor", false, true, true, true, false, "Supervisor"},
      {"user", false, false, true, false, false, "Vendedor"},
      {"owner", false, false, false, false, false, "Vendedor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAdminRole(c.role), c.admin) << c.role;
    EXPECT_EQ(isSupervisorOrAbove(c.role), c.supervisorUp) << c.role;
    EXPECT_EQ(isSellerRole(c.role), c.seller) << c.role;
    EXPECT_EQ(canSeeExactStock(c.role, true), c.exactWithFlag) << c.role;
    EXPECT_EQ(canSeeExactStock(c.role, false), c.exactWithout) << c.role;
    EXPECT_EQ(roleLabel(c.role), c.label) << c.role;
  }
}

TEST(Roles, StockFigure) {
  // Without exact figures, 5 or less reads as Poco, 6 as Hay, and zero or a negative stock as Sin
  // stock. Exact figures keep their decimals and have no thousands separator, so 1500 is not
  // written like a peso amount.
  struct Case {
    double q;
    bool exact;
    const char* text;
  } cases[] = {{5, false, "Poco"},  {0.5, false, "Poco"},       {6, false, "Hay"},         {-1, false, "Sin stock"},
               {0, false, "Sin stock"}, {12.5, true, "Stock 12.5"}, {1500, true, "Stock 1500"}, {0.375, true, "Stock 0.375"}};
  for (const auto& c : cases) EXPECT_EQ(stockFigureText(c.q, c.exact), c.text) << c.q;
}

}  // namespace
}  // namespace tallix::pos
