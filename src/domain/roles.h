#pragma once
// What a signed-in role may do in this client, and how stock is shown to it.
#include <string>

namespace tallix::pos {

bool isAdminRole(const std::string& role);
bool isSupervisorOrAbove(const std::string& role);
bool isSellerRole(const std::string& role);
bool canSeeExactStock(const std::string& role, bool seeExactStock);
std::string roleLabel(const std::string& role);

// "Stock 12.5" for who may see it, else the coarse "Sin stock" / "Poco" / "Hay".
std::string stockFigureText(double quantity, bool exact);

}  // namespace tallix::pos
