#pragma once
// Product records read in bulk (a catalog answer, the local copy row by row):
// the values records keep beside their fields are kept once for all records
// that keep the same ones (a server that nests each product's category object
// sends a few distinct ones for a whole catalog).
#include <cstddef>
#include <string>
#include <unordered_map>

#include "domain/product_record.h"

namespace tallix::pos {

class ProductReader {
 public:
  CatalogProduct read(const Json& j);

 private:
  // Beyond this many distinct ones the rest are kept each on its own, so a
  // catalog of values all different does not hold a second copy of them.
  static constexpr std::size_t kMaxKept = 4096;
  std::unordered_map<std::string, RecordRest> kept_;  // by their JSON text
};

}  // namespace tallix::pos
