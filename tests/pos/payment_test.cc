/*
 * Checks the payment arithmetic and the keys that start a payment. Amounts pass from raw JSON or
 * typed text into whole numbers, then into surcharges, labels and the mixed-payment dialog, whose
 * total depends on the parts entered so far. The dialog keeps its fields and error between calls,
 * so those tests are sequences in which order matters. The shortcut tests turn stored bindings
 * into a complete set and derive button labels and confirm options from it.
 */
#include <gtest/gtest.h>

#include "pos/payment.h"
#include "pos/shortcuts.h"

namespace tallix::pos {
namespace {

// The price is the subtotal shared over the quantity, with 1 as divisor when the quantity is not
// positive, so no line divides by zero.
CartLine line(double qty, double cardSurcharge, double subtotal = 1000) {
  return CartLine{"p", "P", qty, subtotal / (qty > 0 ? qty : 1), subtotal, cardSurcharge, false};
}

// An unknown method is shown under its own name. Halves round up, so 2.5 becomes 3, and whatever
// is not a positive number, or rounds to nothing like 0.4, gives 0.
TEST(Payment, LabelsAndPositiveWholeNumbers) {
  EXPECT_EQ(methodLabel("debito"), "Débito");
  EXPECT_EQ(methodLabel("tarjeta"), "Tarjeta");
  EXPECT_EQ(methodLabel("cheque"), "cheque");
  struct Case {
    Json in;
    std::int64_t out;
  } cases[] = {{Json(2.5), 3}, {Json(2.4), 2}, {Json("150"), 150}, {Json("abc"), 0}, {Json(-3), 0}, {Json(0.4), 0}, {Json(nullptr), 0}};
  for (const auto& c : cases) EXPECT_EQ(positiveWhole(c.in), c.out) << c.in.dump();
}

// Only whole units carry the card surcharge: 2 * 100 = 200, nothing for 0.75, and 1 * 49.5,
// rounded to 50, for 1.5. The negative surcharge is ignored. Credit adds its own 499.5, rounded to
// 500, for 750 in all; debit stays at 250.
TEST(Payment, SurchargesByMethodAndWholeUnits) {
  std::vector<CartLine> lines = {line(2, 100), line(0.75, 300), line(1.5, 49.5), line(3, -20)};
  struct Case {
    const char* method;
    Surcharges expected;
  } cases[] = {
      {"debito", {200 + 0 + 50, 0, 250}},
      {"credito", {250, 500, 750}},
      {"efectivo", {0, 0, 0}},
      {"otro", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(computeSurcharges(lines, 499.5, c.method), c.expected) << c.method;
}

// The kind of part decides and its size does not: credit goes before debit, then transfer, then
// cash, so a credit part of 1 beats 100 in cash. A breakdown may also arrive as a string holding
// JSON. The breakdown counts only when the method is "otro", as the last check shows.
TEST(Payment, SurchargeMethodOfAMixedPayment) {
  struct Case {
    const char* breakdown;
    const char* method;
  } cases[] = {
      {R"({"efectivo":100,"credito":1,"debito":5})", "credito"}, {R"({"efectivo":100,"debito":5})", "debito"},
      {R"({"efectivo":100,"transferencia":5})", "transferencia"}, {R"({"efectivo":100})", "efectivo"},
      {R"({"efectivo":"abc","debito":0})", "otro"},               {R"("{\"debito\":\"2000\"}")", "debito"},
      {R"([1,2])", "otro"},                                      {R"("not json")", "otro"},
  };
  for (const auto& c : cases) EXPECT_EQ(surchargeMethod("otro", parseBreakdown(Json::parse(c.breakdown))), c.method) << c.breakdown;
  EXPECT_EQ(surchargeMethod("debito", parseBreakdown(Json::parse(R"({"credito":5})"))), "debito");
}

// 4999.5 rounds to 5000, while 0.4 rounds to zero and is dropped along with the unknown key
// "otro". The sum of 8000 is thus made of the rounded parts.
TEST(Payment, ParseBreakdownRoundsAndDropsEmptyAmounts) {
  auto b = parseBreakdown(Json::parse(R"({"transferencia":"3000","efectivo":4999.5,"credito":0.4,"otro":7})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->toJson().dump(), R"({"efectivo":5000,"transferencia":3000})");
  EXPECT_EQ(breakdownSum(b), 8000);
  EXPECT_EQ(breakdownSum(std::nullopt), 0);
  EXPECT_FALSE(parseBreakdown(Json()));
}

// The parts follow a fixed order, not that of the input: the second breakdown names the transfer
// first, yet credit leads the label. With a plain method the breakdown is ignored.
TEST(Payment, LabelOfAMixedPayment) {
  auto b = parseBreakdown(Json::parse(R"({"debito":3000,"efectivo":5000})"));
  EXPECT_EQ(paymentLabel("otro", b), "Mixto (Efectivo $5.000 + Débito $3.000)");
  EXPECT_EQ(paymentLabel("otro", std::nullopt), "Otro");
  EXPECT_EQ(paymentLabel("efectivo", b), "Efectivo");
  EXPECT_EQ(paymentLabel("otro", parseBreakdown(Json::parse(R"({"transferencia":1234567,"credito":10})"))),
            "Mixto (Crédito $10 + Transferencia $1.234.567)");
}

// Points and blanks are thousands separators, the first comma is the decimal mark, and reading
// stops at the first character that no longer fits: "1.234,56,7" gives 1234.56. Text that does not
// start with a number gives 0. The upper limit of 1e9 is itself still accepted.
TEST(Payment, ParseReceivedAmount) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"5.000", 5000}, {"5 000", 5000}, {"5000,5", 5000.5}, {"$5000", 0}, {"abc", 0}, {"", 0},
               {"-200", 0},     {"12abc", 12},   {"1.234,56,7", 1234.56}, {" 20\xC2\xA0" "000 ", 20000}, {"1e3", 1000},
               // Beyond what any record holds is no amount handed over.
               {"1000000000", 1e9}, {"1000000001", 0}, {"1e20", 0}, {"1e308", 0}, {"1e400", 0}, {"NaN", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseReceivedAmount(c.text), c.value) << c.text;
  // Four hundred nines exceed the range of a double, so this covers overflow from plain digits,
  // without an exponent.
  EXPECT_EQ(parseReceivedAmount(std::string(400, '9')), 0);
}

// Credit costs 500 extra here, but only once a credit amount exists. The first fill therefore
// enters 10000 and itself raises the total to 10500. The second replaces the field's own amount
// and covers everything.
TEST(MixedPayment, RestUsesTheTotalFromBeforeTheChange) {
  MixedPaymentDialog d;
  d.open(10000, {line(1, 0, 10000)}, 500, std::nullopt);
  EXPECT_EQ(d.totalToCover(), 10000);
  d.fillRest("credito");
  EXPECT_EQ(d.field("credito"), "10000");
  EXPECT_EQ(d.totalToCover(), 10500);
  EXPECT_EQ(d.summary(), "Suma $10.000 · faltan $500");
  d.fillRest("credito");
  EXPECT_EQ(d.field("credito"), "10500");
  EXPECT_EQ(d.summary(), "Suma $10.500 · completo");
  d.setField("efectivo", "20000");
  d.fillRest("credito");
  EXPECT_EQ(d.field("credito"), "");  // nothing left: the field empties
}

// Debit brings 2 * 150 = 300. Adding any credit, even 1, brings the further 400, and the surcharge
// is not scaled to the part paid by card. Clearing both card fields takes it all off again.
TEST(MixedPayment, CardSurchargesFollowTheEnteredParts) {
  MixedPaymentDialog d;
  d.open(5000, {line(2, 150, 5000)}, 400, std::nullopt);
  d.setField("debito", "1000");
  EXPECT_EQ(d.totalToCover(), 5300);
  d.setField("credito", "1");
  EXPECT_EQ(d.totalToCover(), 5700);
  d.setField("credito", "");
  d.setField("debito", "");
  d.setField("transferencia", "1");
  EXPECT_EQ(d.totalToCover(), 5000);
}

// Whatever is not a digit is dropped on entry, so "$5.0a00" is kept as 5000.
TEST(MixedPayment, FieldsKeepDigitsAndConfirmChecksTheSum) {
  MixedPaymentDialog d;
  d.open(8000, {line(1, 0, 8000)}, 0, PaymentBreakdown{5000, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(d.field("efectivo"), "5000");
  EXPECT_EQ(d.field("debito"), "");
  d.setField("efectivo", "");
  EXPECT_FALSE(d.confirm());
  EXPECT_EQ(d.error(), "Indica al menos un monto");
  d.setField("efectivo", "$5.0a00");
  EXPECT_EQ(d.field("efectivo"), "5000");
  EXPECT_EQ(d.error(), "");  // any change clears it
  struct Case {
    const char* transfer;
    bool ok;
    const char* error;
    const char* summary;
  } cases[] = {
      {"3000", true, "", "Suma $8.000 · completo"},
      {"2999", true, "", "Suma $7.999 · completo"},
      {"3001", true, "", "Suma $8.001 · completo"},
      {"2998", false, "Faltan $2 para cubrir el total", "Suma $7.998 · faltan $2"},
      {"1003002", false, "Sobran $1.000.002 respecto al total", "Suma $1.008.002 · sobran $1.000.002"},
  };
  // The 5000 in cash stays in place for every case. A difference of 1 either way passes as
  // complete, 2 does not: 5000 + 2998 = 7998 is refused against 8000.
  for (const auto& c : cases) {
    d.setField("transferencia", c.transfer);
    EXPECT_EQ(d.summary(), c.summary);
    auto r = d.confirm();
    EXPECT_EQ(r.has_value(), c.ok) << c.transfer;
    EXPECT_EQ(d.error(), c.error);
    if (r) {
      // The accepted transfers all have four digits, so a point after the first gives the
      // thousands format.
      EXPECT_EQ(paymentLabel("otro", r), "Mixto (Efectivo $5.000 + Transferencia $" + std::string(c.transfer).insert(1, ".") + ")");
    }
  }
}

// ------------------------------------------------------------------ shortcuts

TEST(Shortcuts, MalformedValuesFallBackToTheDefaults) {
  for (const char* v : {"null", "[]", "\"F1\"", "3", "{}"}) {
    EXPECT_EQ(normalizeShortcuts(Json::parse(v)), defaultShortcuts()) << v;
  }
  EXPECT_EQ(normalizeShortcuts(Json()), defaultShortcuts());
  // Each bad part falls back separately: "otro" cannot be bound, so F2 returns to "selected" but
  // keeps its "no_print", and the unknown "siempre" becomes "auto". A value that is not an object
  // leaves the key's whole default. Positions start at 0, so b[1] is F2.
  auto b = normalizeShortcuts(Json::parse(R"({"F2":{"payment":"otro"},"F3":{"payment":"credito","print":"no_print"},
                                              "F4":5,"F5":{"payment":"debito","print":"siempre"},"F6":[1]})"));
  EXPECT_EQ(b[1], (ShortcutBinding{"selected", "no_print"}));
  EXPECT_EQ(b[2], (ShortcutBinding{"credito", "no_print"}));
  EXPECT_EQ(b[3], defaultShortcuts()[3]);
  EXPECT_EQ(b[4], (ShortcutBinding{"debito", "auto"}));
  EXPECT_EQ(b[5], defaultShortcuts()[5]);
  EXPECT_EQ(paymentButtonLabel("credito", b), "Crédito · F3");
  EXPECT_EQ(paymentButtonLabel("efectivo", b), "Efectivo");
  EXPECT_EQ(paymentButtonLabel("debito", b), "Débito · F4");  // F4 kept its default
  EXPECT_EQ(confirmOptions(b[2]), (ConfirmOptions{"credito", false}));
  // Writing the bindings out and reading them back must change nothing, or saving would alter
  // them.
  EXPECT_EQ(normalizeShortcuts(shortcutsToJson(b)), b);
}

TEST(Shortcuts, LabelsAndHintWithTheDefaults) {
  const auto& d = defaultShortcuts();
  EXPECT_EQ(shortcutHint(d),
            "F1 marcado + ticket · F2 marcado sin ticket · F3 efectivo · F4 débito · F5 crédito · F6 transferencia");
  std::vector<std::string> buttons;
  for (const char* m : {"efectivo", "debito", "credito", "transferencia", "otro"}) buttons.push_back(paymentButtonLabel(m, d));
  EXPECT_EQ(buttons, (std::vector<std::string>{"Efectivo · F3", "Débito · F4", "Crédito · F5", "Transferencia · F6", "Otro"}));
  // An empty method means the one already marked on screen, and an empty print choice is what
  // "auto" turns into.
  EXPECT_EQ(confirmOptions(d[0]), (ConfirmOptions{std::nullopt, true}));
  EXPECT_EQ(confirmOptions(d[3]), (ConfirmOptions{"debito", std::nullopt}));
  EXPECT_EQ(bindingLabel({"transferencia", "print"}), "transferencia + ticket");
  EXPECT_EQ(shortcutIndex("F6"), 5u);
  EXPECT_FALSE(shortcutIndex("F7"));
}

// The sale screen's buttons get the key as a field of its own, never to be cut out of the label.
TEST(Shortcuts, ButtonKeyIsTheFirstKeyPayingWithTheMethod) {
  // F3 and the untouched F5 now both pay with credit, and the lower key is the one shown. Cash
  // loses its only key and gets an empty string, as does "otro".
  const auto rebound = normalizeShortcuts(Json::parse(R"({"F3":{"payment":"credito"}})"));
  std::vector<std::string> keys;
  for (const char* m : {"efectivo", "debito", "credito", "transferencia", "otro"}) keys.push_back(paymentButtonKey(m, rebound));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "F4", "F3", "F6", ""}));
}

}  // namespace
}  // namespace tallix::pos
