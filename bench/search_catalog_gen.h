/*
 * Builds random product lists and search texts for a benchmark from small word lists. Both
 * functions draw from their own std::mt19937 through plain remainders, so the order of the draws
 * decides the data, and an added or moved draw changes everything after it. generateQueries takes
 * most of its texts from products already generated, so its result depends on the catalog as well
 * as on its seed.
 */
#pragma once
// Generated shop catalogs and query sets, the same for every run of a seed.
#include <random>
#include <string>
#include <vector>

#include "domain/product_record.h"

namespace tallix::bench {

inline std::vector<pos::CatalogProduct> generateCatalog(size_t count, unsigned seed) {
  static const std::vector<std::string> heads = {
      "Leche", "Café", "Coca-Cola", "Pan", "Queso", "Jamón", "Ñandú", "Nuez", "Azúcar", "Arroz", "Té", "Galletas",
      "Jugo", "Agua", "Cerveza", "Vino", "Aceite", "Harina", "Fideos", "Atún", "Palta", "Plátano", "Manzana",
      "Detergente", "Jabón", "Champú", "Papel", "Pañales", "Yogur", "Mantequilla", "Huevos", "Pollo", "Lomo",
      "Chocolate", "Maní", "Almendra", "Limón", "Tomate", "Cebolla", "Ají", "Sal", "Orégano", "LECHE", "café"};
  static const std::vector<std::string> mods = {
      "Entera", "Descremada", "Molido", "Instantáneo", "Integral", "Light", "Zero", "Natural", "Extra", "Premium",
      "Artesanal", "del Sur", "Añejo", "Ahumado", "Picante", "Dulce", "Orgánico", "Familiar", "Económico", "Clásico"};
  // The empty entry yields products without a size, which the loop below then leaves off the name.
  static const std::vector<std::string> sizes = {"1L", "1.5L", "500g", "1kg", "250 ml", "2,5 kg", "x6", "x12", "200g",
                                                 "3L", "100 g", "750cc", ""};
  std::mt19937 rng(seed);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::vector<pos::CatalogProduct> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = pick(heads);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (bug 105651) on "literal" + std::string.
    if (rng() % 4 != 0) name.append(" ").append(pick(mods));
    if (rng() % 3 != 0) name.append(" ").append(pick(mods));
    std::string size = pick(sizes);
    if (!size.empty()) name.append(" ").append(size);
    // About one name in fifty gets blanks at both ends, so trimming is put to the test.
    if (rng() % 50 == 0) name = std::string("  ").append(name).append(" ");
    Json j{{"id", std::string("p").append(std::to_string(i))}, {"name", name}, {"salePrice", 990 + static_cast<int>(rng() % 9000)}};
    // Eleven digits after "78" make a 13-digit code; about one product in ten has none.
    if (rng() % 10 != 0) j["barcode"] = std::string("78").append(std::to_string(10000000000ULL + rng() % 90000000000ULL));
    j["categoryId"] = std::string("c").append(std::to_string(rng() % 8));
    j["stockInBranch"] = static_cast<int>(rng() % 40);
    out.push_back(pos::CatalogProduct::fromJson(j));
  }
  return out;
}

inline std::vector<std::string> generateQueries(const std::vector<pos::CatalogProduct>& products, size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> fixed = {"coca", "leche ent", "CAFÉ", "cafe molido", "nandu", "ola", "cola", "1.5l", "78",
                                    "queso premium 1kg", "ñ", "a", "  té  ", "zero", "pan integral", "mani",
                                    "xyzzy", "sur", "x6", "ahumado dulce"};
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    if (i < fixed.size()) {
      out.push_back(fixed[i]);
      continue;
    }
    // Past the twenty fixed texts a product is drawn, so products must not be empty when count
    // exceeds twenty.
    const auto& p = products[rng() % products.size()];
    switch (rng() % 4) {
      case 0:
        // The length runs from one byte to the whole name; it counts bytes, so a prefix may end
        // inside an accented letter.
        out.push_back(p.name.substr(0, 1 + rng() % std::max<size_t>(1, p.name.size())));
        break;
      case 1:
        if (p.barcode) {
          // Four to twelve leading digits of the code.
          out.push_back(p.barcode->substr(0, 4 + rng() % 9));
          break;
        }
        // A product without a barcode gives a piece of its name instead.
        [[fallthrough]];
      case 2: {
        auto sp = p.name.find(' ');
        out.push_back(sp == std::string::npos ? p.name : p.name.substr(sp + 1, 5));
        break;
      }
      default:
        out.push_back(p.name);
    }
  }
  return out;
}

}  // namespace tallix::bench
