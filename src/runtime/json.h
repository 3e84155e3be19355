#pragma once
// One JSON type for the whole program. Ordered, because records keep their key
// order (the sale payload is sent exactly as built) and unknown product fields
// must survive a round trip unchanged.
#include <nlohmann/json.hpp>

namespace tallix {
using Json = nlohmann::ordered_json;
}
