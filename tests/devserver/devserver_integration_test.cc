// Against the real tallix-devserver binary on a free loopback port.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "devserver/devserver_process.h"
#include "support/json_nesting.h"
#include "minisign_sign.h"

namespace tallix::testing {
namespace {

using Json = nlohmann::ordered_json;

// Braced pairs with text keys become a JSON object. Items are passed on unchecked, so a test can
// send a malformed value on purpose. The fixed createdAt lets the day filters of the returns test
// hit or miss the sale. clientSaleId is the idempotency key: two sales meant to be distinct need
// different ones.
Json saleBody(const std::string& clientSaleId, Json items, const std::string& method = "efectivo") {
  return {{"clientSaleId", clientSaleId}, {"client", "desktop"},           {"branchId", "br-centro"},
          {"registerId", "reg-centro-1"}, {"paymentMethod", method},       {"items", std::move(items)},
          {"createdAt", "2026-03-01T13:07:00.000Z"}};
}

// ---------------------------------------------------------------- sign-in per role

struct RoleCase {
  const char* login;
  const char* role;
  // Zero does not mean no access: duena gets an empty list and can still select br-nunoa.
  size_t loginBranches;     // branches in the login answer
  const char* branchId;     // the branch then selected
  int selectStatus;
  // Compared only when selectStatus is 200, because the test returns before reading it in the
  // refused cases.
  bool seeExactStock;
};

// One server process is shared by all the cases, which only sign in and choose a branch. gtest
// runs SetUpTestSuite once before the first case and TearDownTestSuite once after the last. Tests
// that change stock or orders start a server of their own instead.
class SignInFlow : public ::testing::TestWithParam<RoleCase> {
 protected:
  static void SetUpTestSuite() { server_ = new DevServerProcess(); }
  static void TearDownTestSuite() { delete server_; }
  static DevServerProcess* server_;
};
DevServerProcess* SignInFlow::server_ = nullptr;

TEST_P(SignInFlow, LoginSelectBranchWhoAmI) {
  const auto& c = GetParam();
  auto login = server_->post("/api/auth/login", {{"login", c.login}, {"password", kDemoPassword}});
  ASSERT_EQ(login.status, 200) << login.body;
  Json answer = login.json();
  EXPECT_EQ(answer["user"]["role"], c.role);
  EXPECT_EQ(answer["organization"]["name"], "Minimarket Don Pepe");
  EXPECT_EQ(answer["branches"].size(), c.loginBranches);
  std::string token = answer["token"];

  auto select = server_->post("/api/auth/select-branch", {{"branchId", c.branchId}}, token);
  ASSERT_EQ(select.status, c.selectStatus) << select.body;
  // A refusal ends the case here, as there is no branch token to go on with. It must still carry a
  // readable error.
  if (c.selectStatus != 200) {
    EXPECT_FALSE(select.json()["error"].get<std::string>().empty());
    return;
  }
  std::string branchToken = select.json()["token"];
  // Selecting a branch issues a second token, and the checks below read the role and the branch
  // back through that one.
  EXPECT_NE(branchToken, token);
  auto me = server_->request("GET", "/api/auth/me", "", branchToken);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["user"]["role"], c.role);
  EXPECT_EQ(me.json()["user"]["seeExactStock"], c.seeExactStock);
  EXPECT_EQ(me.json()["branchId"], c.branchId);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, SignInFlow,
    ::testing::Values(RoleCase{"duena", "super_admin", 0, "br-nunoa", 200, false},
                      RoleCase{"ADMIN@donpepe.cl", "admin", 0, "br-centro", 200, false},
                      RoleCase{"admin", "admin", 0, "br-bodega", 403, false},
                      RoleCase{"admin.centro", "admin", 1, "br-nunoa", 200, false},
                      RoleCase{"supervisor", "supervisor", 2, "br-nunoa", 200, true},
                      RoleCase{"supervisora", "supervisor", 1, "br-centro", 403, false},
                      RoleCase{"cajero", "user", 1, "br-centro", 200, false},
                      RoleCase{"Cajero", "user", 1, "br-nunoa", 403, false},
                      RoleCase{"cajera", "user", 2, "br-nunoa", 200, false},
                      RoleCase{"bodeguero", "warehouse", 1, "br-centro", 403, false}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores here, and names must be unique. Other
      // characters become underscores and the index is added: the second row gives
      // ADMIN_donpepe_cl_1. The cast matters because std::isalnum is undefined for negative char
      // values.
      std::string name;
      for (char c : std::string(info.param.login)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(DevServerAuth, RefusesBadCredentialsAndRevokedTokens) {
  DevServerProcess server;
  EXPECT_EQ(server.post("/api/auth/login", {{"login", "cajero"}, {"password", "otra"}}).status, 401);
  EXPECT_EQ(server.post("/api/auth/login", {{"login", "nadie"}, {"password", kDemoPassword}}).status, 401);
  EXPECT_EQ(server.request("GET", "/api/auth/me").status, 401);
  EXPECT_EQ(server.request("GET", "/api/auth/me", "", "not-a-token").status, 401);
  EXPECT_EQ(server.request("GET", "/api/desktop/health").status, 200);

  // The same token answers 200 before the logout and 401 after it, so the refusal comes from the
  // revocation and not from a bad token.
  std::string token = server.signIn("cajero");
  EXPECT_EQ(server.request("GET", "/api/auth/me", "", token).status, 200);
  EXPECT_EQ(server.request("POST", "/api/auth/logout", "", token).status, 200);
  EXPECT_EQ(server.request("GET", "/api/auth/me", "", token).status, 401);

  auto stores = server.request("GET", "/api/branches?storesOnly=true", "", server.signIn("duena"));
  ASSERT_EQ(stores.status, 200);
  EXPECT_EQ(stores.json().size(), 2u);
}

TEST(DevServerAuth, RegistersPerDeviceAndOneTimePanelAddress) {
  DevServerProcess server;
  std::string centro = server.signIn("cajera", "br-centro");
  // Each request carries the br-centro token whatever branch is in the path, so the br-nunoa
  // request below is made from outside that branch.
  auto registerFor = [&](const std::string& branch, const std::string& device) {
    return server.post("/api/branches/" + branch + "/my-register", {{"deviceId", device}}, centro);
  };
  auto first = registerFor("br-centro", "pc-1");
  ASSERT_EQ(first.status, 200);
  auto second = registerFor("br-centro", "pc-2");
  EXPECT_NE(second.json()["id"], first.json()["id"]);
  // Asking again from the first device returns the very same register, even after another device
  // was given its own in between.
  EXPECT_EQ(registerFor("br-centro", "pc-1").json(), first.json());
  auto none = registerFor("br-nunoa", "pc-1");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.json()["error"].is_string());

  auto bridge = server.request("POST", "/api/auth/desktop-bridge", "", centro, {{"X-Tallix-Return-Url", "tallix://localhost/"}});
  ASSERT_EQ(bridge.status, 200);
  std::string url = bridge.json()["url"];
  // Finding the prefix at position 0 means the address starts with it. This has to be an ASSERT,
  // because the next line cuts off the base address and substr throws if the text is shorter than
  // that.
  ASSERT_EQ(url.rfind(server.baseUrl() + "/panel?code=", 0), 0u);
  std::string target = url.substr(server.baseUrl().size());
  auto page = server.request("GET", target);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Valentina"), std::string::npos);
  // The first GET used up the code, so the identical address is now refused.
  EXPECT_EQ(server.request("GET", target).status, 403);
}

TEST(DevServerCatalog, SearchBarcodeBundlesAndPollingMode) {
  // The product count is fixed at 100 so that the size of the unfiltered list can be checked
  // exactly.
  DevServerProcess server({"--no-realtime", "--products", "100"});
  std::string token = server.signIn("cajero");
  auto get = [&](const std::string& target) { return server.request("GET", target, "", token); };
  auto found = get("/api/products?branchId=br-centro&q=PLATANO").json();
  // The query is in capitals and without the accent, so the search must fold both to find this one
  // product.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "Plátano");
  EXPECT_EQ(found[0]["soldByWeight"], true);
  auto byCode = get("/api/products?branchId=br-centro&barcode=" + found[0]["barcode"].get<std::string>());
  // A barcode lookup answers with a single product object, not with a list as the text search
  // does.
  EXPECT_EQ(byCode.json()["id"], found[0]["id"]);
  // Dropping the first character of the code gives 404: barcodes match as a whole, not by their
  // ending.
  EXPECT_EQ(get("/api/products?branchId=br-centro&barcode=" + found[0]["barcode"].get<std::string>().substr(1)).status, 404);

  auto all = get("/api/products?branchId=br-centro").json();
  EXPECT_EQ(all.size(), 100u);
  std::set<std::string> codes;
  std::map<std::string, double> stock;
  for (const auto& p : all) {
    stock[p["id"]] = p["stockInBranch"];
    // A product may have no barcode, so only text values are compared. insert().second is false
    // for a code already in the set, which makes a duplicate fail here.
    if (p["barcode"].is_string()) {
      EXPECT_TRUE(codes.insert(p["barcode"].get<std::string>()).second);
    }
  }
  // The pack has no stock of its own: it is the number of whole packs of 6 that the cans can fill.
  // With 20 cans, 20 / 6 is 3.33 and the pack shows 3.
  EXPECT_EQ(stock.at("prod-059"), std::floor(stock.at("prod-054") / 6));
  EXPECT_EQ(get("/api/realtime/stock-config?branchId=br-centro").json()["enabled"], false);
}

// ---------------------------------------------------------------- idempotent sales

TEST(DevServerSales, ReplayAnswersTheFirstSaleAndLowersStockOnce) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  double before = server.stockOf("br-centro", "prod-001");
  Json body = saleBody("sale-replay-1", Json::array({{{"productId", "prod-001"}, {"quantity", 2}}}));

  auto first = server.post("/api/sales", body, token);
  ASSERT_EQ(first.status, 201) << first.body;
  // An absent header reads as empty text here, so this says the first answer is not marked as a
  // replay.
  EXPECT_EQ(first.header("X-Tallix-Idempotent-Replay"), "");
  auto again = server.post("/api/sales", body, token);
  // 201 means the sale was registered now, 200 that it was already there. A client that resends
  // after losing the answer gets the same body, ticket included, and can treat both codes as
  // success.
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.header("X-Tallix-Idempotent-Replay"), "1");
  EXPECT_EQ(again.body, first.body);
  // Two units were sold and the request was sent twice: the stock falls by 2, not by 4.
  EXPECT_EQ(server.stockOf("br-centro", "prod-001"), before - 2);

  Json held = server.devView("sales?clientSaleId=sale-replay-1")["sales"];
  ASSERT_EQ(held.size(), 1u);
  // The second request is counted on the sale already held instead of creating another one.
  EXPECT_EQ(held[0]["submissions"], 2);
}

TEST(DevServerSales, AReplayChecksAccessBeforeAnsweringTheSale) {
  DevServerProcess server;
  std::string centro = server.signIn("cajero");
  Json body = saleBody("sale-access-1", Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  ASSERT_EQ(server.post("/api/sales", body, centro).status, 201);
  Json action = {{"branchId", "br-centro"}, {"motive", "other"},
                 {"items", Json::array({{{"productId", "prod-002"}, {"quantity", 1}}})},
                 {"clientActionId", "action-access-1"}, {"createdAt", "2026-03-01T13:07:00.000Z"}};
  ASSERT_EQ(server.post("/api/stock/consumption", action, centro).status, 201);

  // A supervisor of Ñuñoa only learns nothing of Centro's sale and action.
  std::string nunoa = server.signIn("supervisora", "br-nunoa");
  struct Case {
    const char* path;
    Json body;
    int status;
  };
  Json saleHere = body;
  saleHere["branchId"] = "br-nunoa";
  // The register belongs to Centro. Leaving it in would give the server another reason to refuse,
  // and the 409 is meant to come from the reused clientSaleId.
  saleHere.erase("registerId");
  Json actionHere = action;
  actionHere["branchId"] = "br-nunoa";
  const Case cases[] = {
      {"/api/sales", body, 403},                   // the sale's own branch
      {"/api/sales", saleHere, 409},               // her branch, someone else's sale
      {"/api/stock/consumption", action, 403},
      {"/api/stock/consumption", actionHere, 409},
  };
  for (const auto& c : cases) {
    auto answer = server.post(c.path, c.body, nunoa);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    // Besides the status, a refusal must not show that it met a replay, nor include any part of
    // the stored ticket. The 409 does tell her that the key is taken, but not by what.
    EXPECT_EQ(answer.header("X-Tallix-Idempotent-Replay"), "");
    EXPECT_EQ(answer.body.find("ticketNumber"), std::string::npos) << answer.body;
  }
  EXPECT_EQ(server.devView("sales?clientSaleId=sale-access-1")["sales"].size(), 1u);
}

TEST(DevServerSales, DroppedConnectionsThenReplayRegisterExactlyOnce) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  double before = server.stockOf("br-centro", "prod-008");

  // Dropped before the commit: nothing is registered, a retry registers it.
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"dropBeforeCommit", true}, {"count", 1}});
  Json first = saleBody("sale-drop-before", Json::array({{{"productId", "prod-008"}, {"quantity", 1}}}));
  // The client helper reports a connection closed without an answer as runtime_error. The fault
  // has a count of 1, so it is spent on this request and the retry below goes through.
  EXPECT_THROW(server.post("/api/sales", first, token), std::runtime_error);
  EXPECT_TRUE(server.devView("sales?clientSaleId=sale-drop-before")["sales"].empty());
  EXPECT_EQ(server.post("/api/sales", first, token).status, 201);

  // Dropped after the commit: the sale stands, and the replay is answered as one.
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"dropAfterCommit", true}, {"count", 1}});
  Json second = saleBody("sale-drop-after", Json::array({{{"productId", "prod-008"}, {"quantity", 3}}}));
  EXPECT_THROW(server.post("/api/sales", second, token), std::runtime_error);
  // The caller saw the same exception as in the first half, yet here the sale exists. A client
  // cannot tell the two cases apart, so it has to resend with the same clientSaleId.
  EXPECT_EQ(server.devView("sales?clientSaleId=sale-drop-after")["sales"].size(), 1u);
  auto replay = server.post("/api/sales", second, token);
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.header("X-Tallix-Idempotent-Replay"), "1");
  // One unit from the first sale and three from the second make 4. Counting the replay as well
  // would make 7.
  EXPECT_EQ(server.stockOf("br-centro", "prod-008"), before - 4);
}

TEST(DevServerSales, InjectedStatusAnswersWithoutRunningTheOperation) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"status", 503}, {"count", 1}});
  Json body = saleBody("sale-503", Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  auto refused = server.post("/api/sales", body, token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(refused.json()["error"].is_string());
  EXPECT_TRUE(server.devView("sales?clientSaleId=sale-503")["sales"].empty());
  // The same body now gives 201 and not 200, so the refused attempt left no trace of its
  // clientSaleId.
  EXPECT_EQ(server.post("/api/sales", body, token).status, 201);
}

TEST(DevServerStock, ConsumptionIsIdempotentByClientActionId) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  double before = server.stockOf("br-centro", "prod-059");  // a pack of 6 cans
  double cans = server.stockOf("br-centro", "prod-054");
  Json body = {{"branchId", "br-centro"},
               {"motive", "other"},
               {"items", Json::array({{{"productId", "prod-059"}, {"quantity", 1}}})},
               {"clientActionId", "action-1"},
               {"createdAt", "2026-03-01T13:07:00.000Z"}};
  auto first = server.post("/api/stock/consumption", body, token);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.json()["count"], 1);
  EXPECT_EQ(server.post("/api/stock/consumption", body, token).status, 200);
  // Consuming one pack takes 6 from the cans, once, although the action was sent twice. The pack's
  // own figure follows from the cans: going from 20 to 14 takes it from 3 to 2, and removing 6
  // lowers it by exactly one whatever the starting number.
  EXPECT_EQ(server.stockOf("br-centro", "prod-054"), cans - 6);
  EXPECT_EQ(server.stockOf("br-centro", "prod-059"), before - 1);
  EXPECT_EQ(server.devView("consumptions?clientActionId=action-1")["consumptions"][0]["submissions"], 2);
}

// ---------------------------------------------------------------- returns and voids

TEST(DevServerReturns, RefusesMoreThanReturnableAndRestocks) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  double before = server.stockOf("br-centro", "prod-031");
  auto sale = server.post("/api/sales", saleBody("sale-ret", Json::array({{{"productId", "prod-031"}, {"quantity", 3}}})), token);
  ASSERT_EQ(sale.status, 201);
  std::string saleId = sale.json()["id"];
  // Each call is a separate return against the same sale, so the quantities add up: what may still
  // be returned depends on the calls made before.
  auto give = [&](double q) {
    return server.post("/api/returns", {{"saleId", saleId}, {"items", Json::array({{{"productId", "prod-031"}, {"quantity", q}}})}},
                       token);
  };
  EXPECT_EQ(give(2).status, 201);
  // Of the 3 units sold, 2 have come back, so asking for 2 more exceeds the 1 left. The message
  // has to name that remainder.
  auto tooMany = give(2);
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_NE(tooMany.json()["error"].get<std::string>().find("máx. 1"), std::string::npos);
  // 3 sold and 2 returned leave the stock 1 lower. The refused return must not have added
  // anything.
  EXPECT_EQ(server.stockOf("br-centro", "prod-031"), before - 1);

  auto listed = server.request("GET", "/api/sales?branchId=br-centro&from=2026-03-01&to=2026-03-01", "", token).json();
  // The from and to filters name the same day and the sale is still found, so the end day is
  // included.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["items"][0]["returnedQuantity"], 2);
  EXPECT_LT(listed[0]["effectiveTotal"].get<double>(), listed[0]["total"].get<double>());
  // The q filter matches the ticket number as well as words from the products sold, which the next
  // searches try in turn.
  std::string ticket = std::to_string(sale.json()["ticketNumber"].get<int>());
  EXPECT_EQ(server.request("GET", "/api/sales?branchId=br-centro&q=" + ticket, "", token).json().size(), 1u);
  EXPECT_EQ(server.request("GET", "/api/sales?branchId=br-centro&q=arroz", "", token).json().size(), 1u);
  EXPECT_TRUE(server.request("GET", "/api/sales?branchId=br-centro&q=pisco", "", token).json().empty());
  EXPECT_TRUE(server.request("GET", "/api/sales?branchId=br-centro&from=2026-03-02", "", token).json().empty());

  EXPECT_EQ(server.request("POST", "/api/sales/" + saleId + "/void", "{}", token).status, 200);
  // Voiding gives back only the unit that was still out. Restoring all 3 would count the 2
  // returned ones twice and end at 2 above the starting stock.
  EXPECT_EQ(server.stockOf("br-centro", "prod-031"), before);
  EXPECT_EQ(server.request("POST", "/api/sales/" + saleId + "/void", "{}", token).status, 409);
  // One unit was still returnable before the void, so this refusal is due to the void itself.
  EXPECT_EQ(give(1).status, 400);
}

// ---------------------------------------------------------------- Realtime

namespace websocket = boost::beast::websocket;

// A blocking client: each call finishes its work before it returns, so io is not run. The stream
// is built on io, which must therefore stay declared first.
struct RealtimeClient {
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  // Throws boost::system::system_error when the server refuses the upgrade, which is how a wrong
  // key shows up. The key travels in the query string, before any message is sent.
  void open(unsigned short port, const std::string& key) {
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0");
  }
  void send(const Json& message) { ws.write(boost::asio::buffer(message.dump())); }
  // Blocks until one whole message has arrived, so call it only when the server owes one. Messages
  // come in the order sent, and each reply must be read before a later one can be checked.
  Json receive() {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return Json::parse(boost::beast::buffers_to_string(buffer.data()));
  }
};

TEST(DevServerRealtime, JoinedClientReceivesStockUpdateAfterSale) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  Json config = server.request("GET", "/api/realtime/stock-config?branchId=br-centro", "", token).json();
  ASSERT_EQ(config["enabled"], true);
  EXPECT_EQ(config["supabaseUrl"], server.baseUrl());
  std::string key = config["supabaseAnonKey"];
  // The server's config gives the bare channel name; the socket protocol wants it with the
  // realtime: prefix.
  std::string topic = "realtime:" + config["channel"].get<std::string>();

  // A separate client takes the failed handshake, so the one used below starts on a fresh
  // connection.
  RealtimeClient wrongKey;
  EXPECT_THROW(wrongKey.open(server.port(), "wrong"), boost::system::system_error);

  RealtimeClient client;
  client.open(server.port(), key);
  client.send({{"topic", topic},
               {"event", "phx_join"},
               {"payload", {{"config", {{"broadcast", {{"self", false}, {"ack", false}}}}}, {"access_token", key}}},
               {"ref", "1"},
               {"join_ref", "1"}});
  // The reply repeats the ref of the request, which is how a client pairs answers with what it
  // sent.
  Json joined = client.receive();
  EXPECT_EQ(joined["event"], "phx_reply");
  EXPECT_EQ(joined["ref"], "1");
  EXPECT_EQ(joined["payload"]["status"], "ok");
  client.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "2"}});
  Json beat = client.receive();
  EXPECT_EQ(beat["ref"], "2");
  EXPECT_EQ(beat["payload"]["status"], "ok");

  // Read before the sale, so that the quantity in the broadcast can be checked as an absolute
  // stock figure and not as a difference.
  double before = server.stockOf("br-centro", "prod-054");
  ASSERT_EQ(server.post("/api/sales", saleBody("sale-rt", Json::array({{{"productId", "prod-054"}, {"quantity", 6}}})), token)
                .status,
            201);
  // Both earlier replies have been read, so the next message has to be the broadcast caused by the
  // sale. The client sent nothing that would prompt it.
  Json message = client.receive();
  EXPECT_EQ(message["topic"], topic);
  EXPECT_EQ(message["event"], "broadcast");
  EXPECT_EQ(message["payload"]["event"], "stock_update");
  std::map<std::string, double> updates;
  // The payload is nested: the outer one belongs to the channel message, the inner one holds the
  // stock figures.
  for (const auto& u : message["payload"]["payload"]["updates"]) updates[u["productId"]] = u["quantity"];
  EXPECT_EQ(updates.at("prod-054"), before - 6);
  // Only cans were sold, but the pack's stock is worked out from them, so its new figure has to be
  // sent too.
  EXPECT_EQ(updates.count("prod-059"), 1u);  // the pack made of those cans

  client.send({{"topic", topic}, {"event", "phx_leave"}, {"payload", Json::object()}, {"ref", "3"}, {"join_ref", "1"}});
  Json left = client.receive();
  EXPECT_EQ(left["ref"], "3");
  EXPECT_EQ(left["payload"]["status"], "ok");
  // Leaving gives two messages in this order: the reply to the request, then the close of the
  // channel.
  EXPECT_EQ(client.receive()["event"], "phx_close");
}

TEST(DevServerRealtime, MessagesWithoutTextTopicOrEventGetAnErrorAndTheSessionGoesOn) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  std::string key = server.request("GET", "/api/realtime/stock-config?branchId=br-centro", "", token)
                        .json()["supabaseAnonKey"];
  RealtimeClient client;
  client.open(server.port(), key);
  // Each entry spoils the topic, the event or both with a number, an array, null or an object. The
  // refs stay valid text, since the replies are matched by them. Two entries also lack a payload.
  const std::vector<Json> bad = {
      {{"topic", 5}, {"event", "phx_join"}, {"payload", Json::object()}, {"ref", "1"}},
      {{"topic", "phoenix"}, {"event", Json::array({"heartbeat"})}, {"payload", Json::object()}, {"ref", "2"}},
      {{"topic", nullptr}, {"event", nullptr}, {"ref", "3"}},
      {{"topic", Json::object()}, {"event", "phx_leave"}, {"ref", "4"}},
  };
  for (const auto& m : bad) {
    client.send(m);
    Json reply = client.receive();
    EXPECT_EQ(reply["event"], "phx_reply") << m.dump();
    EXPECT_EQ(reply["ref"], m["ref"]);
    EXPECT_EQ(reply["payload"]["status"], "error");
  }
  // A well-formed heartbeat on the same connection proves that the four errors did not end the
  // session.
  client.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "5"}});
  Json beat = client.receive();
  EXPECT_EQ(beat["ref"], "5");
  EXPECT_EQ(beat["payload"]["status"], "ok");
}

TEST(DevServerLog, RequestPathsAreWrittenEscaped) {
  // The process id in the name keeps runs going on at the same time from sharing a log.
  auto log = std::filesystem::temp_directory_path() / ("tallix-devserver-log-" + std::to_string(::getpid()));
  int status = 0;
  {
    DevServerProcess server({}, log.string());
    status = server.request("GET", "/api/x%0aGET%20/forged%20-%3E%20200%0d%1b%ff%5c").status;
    // The server is stopped before the file is read, so that the log is complete by then.
    server.stop();
  }
  std::ifstream in(log, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(log);
  // Bytes outside printable ASCII are written as \x and two hex digits: %0a becomes \x0a, while
  // %20 and %3E turn into a plain space and >. The backslash is escaped too, as \x5c, so an escape
  // in the log cannot be mistaken for text from the request.
  EXPECT_NE(text.find("GET /api/x\\x0aGET /forged -> 200\\x0d\\x1b\\xff\\x5c -> " + std::to_string(status) + "\n"),
            std::string::npos)
      << text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("GET /forged", 0), 0u) << "a forged line";
    // getline has already removed the line ends, so what is left must lie between 0x20 and 0x7e.
    // Reading the bytes as unsigned keeps values from 0x80 up from turning negative.
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
  }
}

// ---------------------------------------------------------------- online orders

TEST(DevServerOrders, PickUpAndDeliveryWalkTheirStepsWithTheCode) {
  DevServerProcess server;
  std::string token = server.signIn("admin.centro");
  auto patch = [&](const std::string& id, const Json& change) {
    return server.request("PATCH", "/api/online-store/orders/" + id, change.dump(), token);
  };
  // Pick-up: paid -> preparing -> ready -> fulfilled (code 4821).
  EXPECT_EQ(patch("ord-1001", {{"status", "preparing"}}).status, 200);
  // The code is right but the order is still being prepared: a correct code does not allow a step
  // to be skipped.
  EXPECT_EQ(patch("ord-1001", {{"status", "fulfilled"}, {"pickupCode", "4821"}}).status, 400);
  EXPECT_EQ(patch("ord-1001", {{"status", "ready"}}).status, 200);
  auto wrong = patch("ord-1001", {{"status", "fulfilled"}, {"pickupCode", "1234"}});
  // A wrong code leaves the order at ready, which is why the same step succeeds right after with
  // the right one.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_TRUE(wrong.json()["error"].is_string());
  EXPECT_EQ(patch("ord-1001", {{"status", "fulfilled"}, {"pickupCode", "4821"}}).status, 200);

  // Delivery: take it at a branch while paid, then ready -> out_for_delivery -> fulfilled (code 1357).
  auto taken = patch("ord-1002", {{"fulfillmentBranchId", "br-nunoa"}, {"status", "preparing"}});
  ASSERT_EQ(taken.status, 200);
  EXPECT_EQ(taken.json()["fulfillmentBranch"]["id"], "br-nunoa");
  // The order is already being prepared at br-nunoa, and this attempt to move it to another branch
  // is refused.
  EXPECT_EQ(patch("ord-1002", {{"fulfillmentBranchId", "br-bodega"}}).status, 400);
  EXPECT_EQ(patch("ord-1002", {{"status", "ready"}}).status, 200);
  // A delivery has one step more than a pick-up: from ready it must go out before it can be
  // fulfilled, even with the right code.
  EXPECT_EQ(patch("ord-1002", {{"status", "fulfilled"}, {"pickupCode", "1357"}}).status, 400);
  EXPECT_EQ(patch("ord-1002", {{"status", "out_for_delivery"}}).status, 200);
  EXPECT_EQ(patch("ord-1002", {{"status", "fulfilled"}, {"pickupCode", "7531"}}).status, 400);
  EXPECT_EQ(patch("ord-1002", {{"status", "fulfilled"}, {"pickupCode", "1357"}}).status, 200);

  Json active = server.request("GET", "/api/online-store/orders?active=1", "", token).json();
  for (const auto& order : active["orders"]) {
    EXPECT_NE(order["id"], "ord-1001");
    EXPECT_NE(order["id"], "ord-1002");
    // The list must leave the code out, since whoever reads it there could complete an order
    // without asking the customer.
    EXPECT_FALSE(order.contains("pickupCode"));
  }
  EXPECT_EQ(active["stores"].size(), 2u);
}

// ---------------------------------------------------------------- bad input

struct BadInput {
  const char* method;
  const char* target;
  // Owned text, unlike the two literals above, because several bodies are put together at run
  // time.
  std::string body;
  int status;
};

TEST(DevServerInput, BadRequestsGetAClearErrorAndChangeNothing) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  double before = server.stockOf("br-centro", "prod-001");
  // All these sales share one clientSaleId. That works because none may be registered: had one got
  // through, the later ones could be answered as replays or conflicts.
  auto sale = [](const Json& items) { return saleBody("bad", items).dump(); };
  // The cases go from unreadable JSON through wrong types to values out of range. The oversized
  // body is 2 << 20, or 2,097,152, spaces; it must give 413, so its size is judged before its
  // content. The unknown ids in the branch and return cases give 404, while an unknown product
  // inside a sale gives 400.
  const std::vector<BadInput> cases{
      {"POST", "/api/sales", "{not json", 400},
      {"POST", "/api/sales", "[1,2]", 400},
      {"POST", "/api/sales", sale("nope"), 400},
      {"POST", "/api/sales", sale(Json::array({{{"productId", "prod-001"}, {"quantity", "2"}}})), 400},
      {"POST", "/api/sales", sale(Json::array({{{"productId", "prod-001"}, {"quantity", -1}}})), 400},
      {"POST", "/api/sales", sale(Json::array({{{"productId", "prod-001"}, {"quantity", 1e12}}})), 400},
      {"POST", "/api/sales", sale(Json::array({{{"productId", "prod-001"}, {"quantity", 1.5}}})), 400},
      {"POST", "/api/sales", sale(Json::array({{{"productId", "x' OR 1=1 --"}, {"quantity", 1}}})), 400},
      {"POST", "/api/sales", std::string(2 << 20, ' '), 413},
      {"GET", "/api/products?branchId=does-not-exist", "", 404},
      {"GET", "/api/sales?branchId=br-centro&from=ayer", "", 400},
      {"POST", "/api/returns", R"({"saleId":"missing","items":[{"productId":"prod-001","quantity":1}]})", 404},
      {"POST", "/api/cash-expenses", R"({"branchId":"br-centro","amount":0,"reason":"Uber"})", 400},
      {"POST", "/api/cash-expenses", R"({"branchId":"br-centro","amount":4000,"reason":"   "})", 400},
      {"PATCH", "/api/online-store/orders/ord-1001", R"({"status":"teleported"})", 400},
  };
  for (const auto& c : cases) {
    auto res = server.request(c.method, c.target, c.body, token);
    // Cutting the body at 80 characters keeps the two-megabyte one out of a failure message.
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 80);
    EXPECT_TRUE(res.json()["error"].is_string()) << res.body;
  }
  EXPECT_EQ(server.request("GET", "/api/desktop/health").status, 200);
  EXPECT_EQ(server.stockOf("br-centro", "prod-001"), before);
  // No filter here: any sale at all, under whatever key, would fail this.
  EXPECT_TRUE(server.devView("sales")["sales"].empty());
}

TEST(DevServerInput, BodiesNestedPastTheLimitAre400BeforeSignIn) {
  DevServerProcess server;
  // The login body is one object of its own.
  for (const auto& c : nestingCases(1)) {
    // No token is sent, so the refusal comes from reading the body. The object itself is one
    // level: by the limit in the message, 63 arrays inside it make 64 and pass, while 64 arrays
    // make 65 and fail. The accepted cases sign in normally, which shows that the extra field is
    // ignored.
    auto res = server.request("POST", "/api/auth/login",
                              R"({"login":"cajero","password":"demo1234","extra":)" + nestedArrays(c.levels) + "}");
    EXPECT_EQ(res.status, c.accepted ? 200 : 400) << c.levels;
    if (!c.accepted) {
      EXPECT_EQ(res.json()["error"], "La solicitud anida más de 64 niveles.");
    }
  }
  EXPECT_EQ(server.request("GET", "/api/desktop/health").status, 200);
}

TEST(DevServerExpenses, RecordedExpenseNotifiesTheOwner) {
  DevServerProcess server;
  std::string token = server.signIn("cajero");
  auto created = server.post("/api/cash-expenses",
                             {{"branchId", "br-centro"}, {"registerId", "reg-centro-1"}, {"amount", 4000}, {"reason", " Uber "}},
                             token);
  ASSERT_EQ(created.status, 201) << created.body;
  Json list = server.request("GET", "/api/cash-expenses?branchId=br-centro", "", token).json();
  ASSERT_EQ(list.size(), 1u);
  // The reason was sent with a space on each side and is stored trimmed. The bad-input test relies
  // on the same idea, where a reason of nothing but spaces is refused.
  EXPECT_EQ(list[0]["reason"], "Uber");
  EXPECT_EQ(list[0]["register"]["name"], "Caja 1");
  Json notes = server.devView("notifications")["notifications"];
  ASSERT_EQ(notes.size(), 1u);
  // The amount 4000 is written for people to read, with a dot between the thousands.
  EXPECT_NE(notes[0]["message"].get<std::string>().find("$4.000"), std::string::npos);
}

// ---------------------------------------------------------------- release feed

// Checks a minisign "ED" signature file against a public-key file, as an updater would.
bool minisignVerifies(const std::string& publicKeyFile, const std::string& signatureFile, const std::string& data) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto pub = lines(publicKeyFile), sig = lines(signatureFile);
  // A public key file has a comment line and a key line. A signature file has four: comment,
  // signature, trusted comment, and a second signature covering that comment. The counts are
  // checked before any line is indexed.
  if (pub.size() < 2 || sig.size() < 4 || sig[2].rfind("trusted comment: ", 0) != 0) return false;
  std::string key = devserver::base64Decode(pub[1]), signature = devserver::base64Decode(sig[1]);
  std::string global = devserver::base64Decode(sig[3]);
  // The key is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all; the signature is 2 + 8
  // + 64 = 74. Checking the sizes first keeps the offsets below inside the data. Equal key ids
  // mean the signature claims to be from this key.
  if (key.size() != 42 || signature.size() != 74 || global.size() != 64 || signature.substr(0, 2) != "ED" ||
      key.substr(2, 8) != signature.substr(2, 8))
    return false;
  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // "ED" marks the prehashed form: the signature covers the 64-byte BLAKE2b hash of the data and
  // not the data itself.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  const auto* sigBytes = reinterpret_cast<const unsigned char*>(signature.data() + 10);
  if (crypto_sign_verify_detached(sigBytes, hash, sizeof hash, pk) != 0) return false;
  // The second signature covers the 64 raw signature bytes followed by the trusted comment without
  // its prefix, which is 17 characters long. This ties the comment to this signature, so neither
  // can be swapped alone.
  std::string signedComment = signature.substr(10) + sig[2].substr(17);
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                     reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size(),
                                     pk) == 0;
}

TEST(DevServerRelease, FeedVerifiesWithTheTestKeyAndTamperingIsCaught) {
  // sodium_init gives 0 the first time, 1 if it was already done and -1 on failure, so anything
  // from 0 up will do. It comes before the first use of the keys.
  ASSERT_GE(sodium_init(), 0);
  auto keys = devserver::makeMinisignKeyPair();
  auto dir = std::filesystem::path(::testing::TempDir()) / ("release-key-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the key is fully on disk before a
  // server is started with it.
  std::ofstream(dir / "minisign.key") << keys.secretKeyFile;

  // Whether the Windows installer served verifies with the key; what was served.
  auto fetch = [&](std::vector<std::string> extra, std::string* served = nullptr) {
    // Each call starts its own server with the same key and version, and the caller's options
    // follow these.
    extra.insert(extra.begin(), {"--release-key", (dir / "minisign.key").string(), "--release-version", "0.1.32"});
    DevServerProcess server(extra);
    Json feed = server.request("GET", "/storage/v1/object/public/desktop-releases/latest.json").json();
    EXPECT_EQ(feed["version"], "0.1.32");
    std::string url = feed["platforms"]["windows-x86_64"]["url"];
    EXPECT_EQ(url.rfind(server.baseUrl(), 0), 0u);
    // The request helper takes a path, so the base address checked just above is cut off.
    auto artifact = server.request("GET", url.substr(server.baseUrl().size()));
    EXPECT_EQ(artifact.status, 200);
    if (served) *served = artifact.body;
    // The feed holds the whole signature file in base64. Decoding it once gives the four text
    // lines, two of which are base64 themselves.
    std::string signature = devserver::base64Decode(feed["platforms"]["windows-x86_64"]["signature"].get<std::string>());
    return minisignVerifies(keys.publicKeyFile, signature, artifact.body);
  };
  EXPECT_TRUE(fetch({}));
  // Even then the feed and the download answer normally, and only the signature check shows the
  // difference.
  EXPECT_FALSE(fetch({"--tamper-release"}));
  // A correct signature by one key must fail against another freshly made key, so a true result
  // above means more than a well-formed file.
  EXPECT_FALSE(minisignVerifies(devserver::makeMinisignKeyPair().publicKeyFile,
                                devserver::minisignSign(keys.secretKeyFile, "x", "c"), "x"));

  // A real package, served and signed as it is.
  std::string package(3 * 1024 * 1024 + 17, '\0');
  // The bytes vary with their position, so a chunk lost, repeated or out of place would show:
  // index 0 gives 0, and index 1 gives 7919 >> 3 = 989, stored as its low byte, 221. The extra 17
  // bytes make the length, 3,145,745, miss a round block size.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);
  std::ofstream(dir / "package.msi", std::ios::binary) << package;
  std::string served;
  EXPECT_TRUE(fetch({"--release-file", "windows-x86_64=" + (dir / "package.msi").string()}, &served));
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of binary
  // data.
  EXPECT_TRUE(served == package) << served.size() << " bytes served of " << package.size();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tallix::testing
