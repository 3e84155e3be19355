#pragma once
// The demo business as the devserver keeps it: schema, seeding and the
// catalog and stock queries shared by several operations.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/json.h"

#include "sqlite_db.h"

namespace tallix::devserver {

using Json = nlohmann::ordered_json;

struct BundleItem {
  std::string componentProductId;
  double quantity = 0;
};

struct Product {
  std::string id;
  std::string name;
  std::optional<std::string> barcode;
  double salePrice = 0;
  std::string categoryId;
  std::string categoryName;
  bool soldByWeight = false;
  double cardSurcharge = 0;
  int promoMinQuantity = 0;
  std::optional<double> promoPackPrice;
  std::vector<BundleItem> bundleItems;
  double stock = 0;

  bool isBundle() const { return !bundleItems.empty(); }
  Json toJson() const;
};

struct Branch {
  std::string id;
  std::string name;
  bool isStore = false;
  std::string commune;
  std::string address;
};

struct User {
  std::string id;
  std::string username;
  std::string email;
  std::string fullName;
  std::string role;
  bool seeExactStock = false;
  std::vector<std::string> branchIds;

  bool isAdmin() const { return role == "admin" || role == "super_admin"; }
};

struct StockUpdate {
  std::string productId;
  double quantity = 0;
};

class Store {
 public:
  explicit Store(const std::string& path);

  Database& db() { return db_; }
  bool isSeeded();
  // extraProducts: generated products added after the seed's own.
  void seed(const Json& seed, int extraProducts);

  Json organization();
  Json receiptInfo();
  std::vector<Branch> branches();
  std::optional<Branch> branch(const std::string& id);
  std::optional<User> user(const std::string& id);
  // Case-insensitive by user name or e-mail; answers the user and its password hash.
  std::optional<std::pair<User, std::string>> userByLogin(const std::string& login);
  // Branches the user may sell for: admins every sale branch, others those assigned.
  std::vector<Branch> branchesFor(const User& user, bool storesOnly);
  bool mayUseBranch(const User& user, const std::string& branchId);

  std::vector<Product> products(const std::string& branchId);
  std::optional<Product> product(const std::string& id);
  std::vector<Json> categories();

  // Quantities taken from stock by these items, bundles through their components.
  std::map<std::string, double> stockConsumption(const std::vector<std::pair<std::string, double>>& items);
  // Adds each delta to the branch's stock (never below 0) and answers the new
  // stock of every product affected, bundles included.
  std::vector<StockUpdate> changeStock(const std::string& branchId, const std::map<std::string, double>& deltas);
  std::map<std::string, double> stockLevels(const std::string& branchId);

  int64_t nextCounter(const std::string& name, int64_t first);

 private:
  void createSchema();
  Product readProduct(Statement& st);
  Database db_;
};

std::string nowIso();

}  // namespace tallix::devserver
