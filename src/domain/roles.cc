/*
 * Compares role codes as exact text, so an unlisted or empty role gets no right here, yet
 * roleLabel still shows it as "Vendedor".
 */
#include "domain/roles.h"

#include "runtime/es_format.h"

namespace tallix::pos {

bool isAdminRole(const std::string& role) { return role == "admin" || role == "super_admin"; }

bool isSupervisorOrAbove(const std::string& role) { return isAdminRole(role) || role == "supervisor"; }

bool isSellerRole(const std::string& role) { return role == "user" || role == "supervisor"; }

bool canSeeExactStock(const std::string& role, bool seeExactStock) {
  // The flag matters for supervisors alone: admins see figures without it, sellers not even with
  // it.
  return isAdminRole(role) || (role == "supervisor" && seeExactStock);
}

std::string roleLabel(const std::string& role) {
  if (isAdminRole(role)) return "Admin";
  if (role == "supervisor") return "Supervisor";
  return "Vendedor";
}

std::string stockFigureText(double quantity, bool exact) {
  if (exact) return "Stock " + plainDecimal(quantity);
  // Zero and negative stock read alike; 5 is still "Poco", 5.5 is "Hay".
  if (quantity <= 0) return "Sin stock";
  if (quantity <= 5) return "Poco";
  return "Hay";
}

}  // namespace tallix::pos
