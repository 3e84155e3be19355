/*
 * Turns one decoded request into one response through Api::handle, with data kept in a Store that
 * Api refers to but does not own. Operations that act for a signed-in user take a Session, while
 * others such as health and login take none. HttpError carries a status beside its message, so an
 * operation can give up with a precise answer. Messages for connected clients leave through the
 * Broadcast callback given at construction.
 */
#pragma once
// Every operation the till calls, on plain request and response values so the
// HTTP layer stays free of business rules.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store.h"

namespace tallix::devserver {

// toApiRequest fills this from the wire: a header the client did not send is an empty string here,
// and when a query key is repeated the first value is the one in the map.
struct ApiRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> query;
  std::string body;
  std::string authorization;
  std::string returnUrl;
};

// Built by position, as in ApiResponse{201, text, "application/json", {}}, so the order of the
// fields is part of its use. A name in headers replaces a header of that name set earlier,
// Content-Type included.
struct ApiResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answered as {"error": message} with the status.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct ApiSettings {
  std::string publicBaseUrl;  // http://127.0.0.1:<port>
  std::string anonKey;
  bool realtimeEnabled = true;
  std::optional<std::string> minDesktopVersion;
  std::string releaseVersion;
  std::optional<std::string> releaseSecretKey;  // minisign secret-key file text
  // Installers served and signed as they are, by platform ("windows-x86_64"),
  // in place of the stand-in bytes.
  std::map<std::string, std::string> releaseFiles;
  bool tamperRelease = false;
  bool devControls = false;
};

class Api {
 public:
  using Broadcast = std::function<void(const std::string& channel, const Json& message)>;
  // store is held by reference and must outlive this object; settings and broadcast are held as
  // its own copies.
  Api(Store& store, ApiSettings settings, Broadcast broadcast);

  // The HTTP layer logs an exception that escapes from here and answers 500 with a general
  // message.
  ApiResponse handle(const ApiRequest& request);
  // Branch "b1" gives "stock-b1". HttpServer::broadcast puts "realtime:" before the channel it is
  // given, so a client hears this one by joining "realtime:stock-b1".
  static std::string channelFor(const std::string& branchId) { return "stock-" + branchId; }
  const ApiSettings& settings() const { return settings_; }
  // Lets the address be filled in late: HttpServer takes an Api when it is built, and with port 0
  // the real port is known only after its listen returns.
  void setPublicBaseUrl(std::string url) { settings_.publicBaseUrl = std::move(url); }

 private:
  struct Session {
    User user;
    std::optional<std::string> branchId;
    std::string tokenHash;
  };
  Session authenticate(const ApiRequest& request);
  Branch usableBranch(const Session& session, const std::string& branchId, bool mustSell);
  void publishStock(const std::string& branchId, const std::vector<StockUpdate>& updates);

  ApiResponse health();
  ApiResponse login(const ApiRequest& request);
  ApiResponse me(const Session& session);
  ApiResponse logout(const Session& session);
  ApiResponse branches(const Session& session, const ApiRequest& request);
  ApiResponse selectBranch(const Session& session, const ApiRequest& request);
  ApiResponse desktopBridge(const Session& session);
  ApiResponse panel(const ApiRequest& request);
  ApiResponse receiptInfo(const Session& session);
  ApiResponse myRegister(const Session& session, const std::string& branchId, const ApiRequest& request);
  ApiResponse products(const Session& session, const ApiRequest& request);
  ApiResponse categories();
  ApiResponse createSale(const Session& session, const ApiRequest& request);
  ApiResponse listSales(const Session& session, const ApiRequest& request);
  ApiResponse voidSale(const Session& session, const std::string& saleId);
  ApiResponse createReturn(const Session& session, const ApiRequest& request);
  ApiResponse consumption(const Session& session, const ApiRequest& request);
  ApiResponse stockConfig(const Session& session, const ApiRequest& request);
  ApiResponse listExpenses(const Session& session, const ApiRequest& request);
  ApiResponse createExpense(const Session& session, const ApiRequest& request);
  ApiResponse listOrders(const Session& session);
  ApiResponse changeOrder(const Session& session, const std::string& orderId, const ApiRequest& request);
  ApiResponse releaseFeed();
  ApiResponse releaseArtifact(const std::string& name);
  std::string artifactBytes(const std::string& platform) const;
  ApiResponse devView(const ApiRequest& request);
  ApiResponse setOnlineStore(const ApiRequest& request);

  Json saleJson(const std::string& saleId);
  Json orderJson(Statement& row);
  std::vector<Branch> orderStores(const User& user);

  Store& store_;
  ApiSettings settings_;
  Broadcast broadcast_;
  std::map<std::string, int> saleSubmissions_;    // by clientSaleId, replays included
  std::map<std::string, int> actionSubmissions_;  // by clientActionId
  // The business's online store as the orders screen sees it (dev controls change it).
  struct OnlineStore {
    bool inDevelopment = false;
    std::string message;
    bool storeCommunes = true;
  } onlineStore_;
};

// Lower case without Spanish accents, for text search.
std::string foldText(std::string_view text);
// es-CL grouping: 4000 -> "4.000".
std::string formatPesos(double amount);

}  // namespace tallix::devserver
