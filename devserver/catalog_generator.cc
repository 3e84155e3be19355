/*
 * Builds a product list that is the same on each run for the same arguments. Names come from
 * counting through tables of kinds, variants, brands and packs, while price and stock come from a
 * hash of the product's number, so no random source is involved. generateProducts calls ean13 to
 * complete each barcode.
 */
#include "catalog_generator.h"

#include <array>
#include <cstdio>

namespace tallix::devserver {

std::string ean13(const std::string& first12) {
  // Digits at even indexes weigh 1 and those at odd indexes weigh 3. For 789000000001 the sum is 7
  // + 24 + 9 + 3 = 43, so the check digit is 7; the outer % 10 turns the 10 of a sum such as 40
  // into 0.
  int sum = 0;
  for (size_t i = 0; i < first12.size(); ++i) sum += (first12[i] - '0') * (i % 2 ? 3 : 1);
  return first12 + static_cast<char>('0' + (10 - sum % 10) % 10);
}

nlohmann::ordered_json generateProducts(int count, int firstIndex,
                                        const nlohmann::ordered_json& branches) {
  struct Kind {
    const char* name;
    const char* category;
    const char* size;
    int basePrice;
  };
  static const std::array<Kind, 20> kinds{{
      {"Galletas", "cat-snacks", "120 g", 790},      {"Jugo", "cat-bebidas", "1 L", 1290},
      {"Yogur", "cat-lacteos", "120 g", 390},        {"Fideos", "cat-abarrotes", "400 g", 890},
      {"Arroz", "cat-abarrotes", "1 kg", 1590},      {"Detergente", "cat-limpieza", "1 kg", 3990},
      {"Bebida", "cat-bebidas", "1,5 L", 1690},      {"Té", "cat-abarrotes", "20 bolsitas", 990},
      {"Café", "cat-abarrotes", "170 g", 4990},      {"Mermelada", "cat-abarrotes", "250 g", 1490},
      {"Atún", "cat-abarrotes", "170 g", 1690},      {"Salsa", "cat-abarrotes", "200 g", 590},
      {"Chocolate", "cat-snacks", "100 g", 1190},    {"Cereal", "cat-abarrotes", "500 g", 2990},
      {"Queso", "cat-lacteos", "250 g", 3290},       {"Jabón", "cat-limpieza", "3 unidades", 1990},
      {"Papel higiénico", "cat-limpieza", "4 rollos", 2490}, {"Aceite", "cat-abarrotes", "1 L", 2790},
      {"Harina", "cat-abarrotes", "1 kg", 1090},     {"Néctar", "cat-bebidas", "1,5 L", 1390},
  }};
  static const std::array<const char*, 12> variants{
      "de vainilla", "de frutilla", "integral", "light",     "premium",   "clásico",
      "sin azúcar",  "de chocolate", "de limón", "natural", "familiar", "de durazno"};
  static const std::array<const char*, 10> brands{
      "Don Pepe", "La Cordillera", "Austral", "Valle Central", "Los Andes",
      "Patagonia", "El Roble", "Costa Azul", "Santa Rosa", "Mar Chico"};
  static const std::array<const char*, 6> packs{"", " pack 2", " pack 3", " pack 6", " oferta", " formato ahorro"};

  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    int n = firstIndex + i;
    // Reads i as a number with mixed bases, the kind changing fastest: 240 is 20 kinds by 12
    // variants, 2400 adds the 10 brands and 14400 the 6 packs. i = 261 gives "Jugo de frutilla La
    // Cordillera 1 L". After 14400 names the round number keeps them apart.
    int k = i % 20, v = (i / 20) % 12, b = (i / 240) % 10, p = (i / 2400) % 6, round = i / 14400;
    const Kind& kind = kinds[k];
    std::string name = std::string(kind.name) + " " + variants[v] + " " + brands[b] + " " + kind.size + packs[p];
    if (round > 0) name += " lote " + std::to_string(round + 1);
    char digits[16];
    std::snprintf(digits, sizeof digits, "789%09d", n);
    unsigned hash = static_cast<unsigned>(n) * 2654435761u;
    // Adds 0 to 2950 to the base price in steps of 50, then 400 per pack step.
    double price = kind.basePrice + static_cast<double>((hash >> 8) % 60) * 50 + p * 400;
    nlohmann::ordered_json stock = nlohmann::ordered_json::object();
    int j = 0;
    // Branches read the same hash from bit 4, 7, 10 and so on, and the remainder gives a level
    // from 0 to 120.
    for (const auto& branch : branches) stock[branch.at("id").get<std::string>()] = static_cast<int>((hash >> (4 + 3 * j++)) % 121);
    char id[32];
    std::snprintf(id, sizeof id, "gen-%06d", n);
    out.push_back({{"id", id},
                   {"name", name},
                   {"barcode", ean13(digits)},
                   {"salePrice", price},
                   {"categoryId", kind.category},
                   {"stock", stock}});
  }
  return out;
}

}  // namespace tallix::devserver
