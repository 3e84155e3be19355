#pragma once
// The sync engine wired to a real tallix-devserver through the real API
// client, on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_services.h"
#include "devserver/devserver_process.h"
#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"
#include "sync_fakes.h"

namespace tallix::offline::testing {

using namespace std::chrono_literals;

class DevServerSync : public ::testing::Test {
 protected:
  explicit DevServerSync(std::vector<std::string> serverArgs = {}) : server(std::move(serverArgs)) {}

  tallix::testing::TestLoop loop;
  Worker dbWorker{"test-db"};
  Worker nativeWorker{"test-native"};
  HttpClient http;
  tallix::testing::DevServerProcess server;
  bool online = true;
  std::unique_ptr<core::CoreServices> services;
  std::unique_ptr<SyncStore> store;
  LogRecorder log;
  std::unique_ptr<SaleOutbox> sales;
  std::unique_ptr<StockActionOutbox> actions;

  struct Exchange {
    std::string id;
    Clock::time_point sent;
    Clock::time_point answered;
  };
  std::vector<Exchange> exchanges;  // every postSale, as the client saw it

  void SetUp() override {
    core::CoreServicesDeps d{loop.executor(), dbWorker, nativeWorker.executor(), {}, false, nullptr, nullptr,
                             nullptr, nullptr, nullptr, http, [this] { return online; }, nullptr};
    services = std::make_unique<core::CoreServices>(std::move(d));
    services->prefs().set("tallix_api_url", server.baseUrl());
    loop.run(services->tokens().saveToken(server.signIn("cajero", "br-centro")));
    store = std::make_unique<SyncStore>(services->offlineDb());
    auto api = makeSyncApi(services->api());
    auto post = api.postSale;
    api.postSale = [this, post](Json sale) -> Task<PostSaleResult> {
      exchanges.push_back({sale.value("clientSaleId", ""), Clock::now(), {}});
      size_t at = exchanges.size() - 1;
      try {
        auto r = co_await post(std::move(sale));
        exchanges[at].answered = Clock::now();
        co_return r;
      } catch (...) {
        exchanges[at].answered = Clock::now();
        throw;
      }
    };
    sales = std::make_unique<SaleOutbox>(OutboxDeps{*store, api, [this] { return online; }, log.fn()});
    actions = std::make_unique<StockActionOutbox>(OutboxDeps{*store, api, [this] { return online; }, log.fn()});
  }

  static std::string saleId(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
  }
  static pos::SalePayload sale(const std::string& id, const std::string& productId = "prod-001", double qty = 1) {
    pos::SalePayload s;
    s.clientSaleId = id;
    s.branchId = "br-centro";
    s.paymentMethod = "efectivo";
    s.items = {{productId, qty, std::nullopt}};
    s.createdAt = isoNow();
    return s;
  }

  // Runs a coroutine to its end: virtual time stands still while outside work
  // (HTTP, database) is on its way, and moves a millisecond at a time
  // otherwise; a request the server holds back lets time jump a second at a
  // time so that the client's own time limit can run out.
  template <class T>
  T drive(Task<T> task, Clock::duration maxVirtual = 600000ms) {
    auto r = loop.start(std::move(task));
    auto end = Clock::now() + maxVirtual;
    while (!r->done && Clock::now() < end) {
      loop.poll();
      if (r->done) break;
      if (ExternalWork::pending() > 0) {
        if (loop.runUntil([&] { return ExternalWork::pending() == 0 || r->done; }, 300ms)) continue;
        loop.advance(1000ms, 1000ms);
        continue;
      }
      loop.advance(1ms);
    }
    EXPECT_TRUE(r->done) << "did not finish within the virtual limit";
    if (r->error) std::rethrow_exception(r->error);
    return std::move(*r->value);
  }

  int registeredTimes(const std::string& id) {
    auto v = server.devView("sales?clientSaleId=" + id);
    return static_cast<int>(v["sales"].size());
  }
  std::vector<std::string> pendingIds() {
    std::vector<std::string> out;
    for (auto& s : loop.run(store->listPendingSales())) out.push_back(s.value("clientSaleId", ""));
    return out;
  }
};

}  // namespace tallix::offline::testing
