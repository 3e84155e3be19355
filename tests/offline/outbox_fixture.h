#pragma once
// Both outboxes over the real (in-memory) database and a scripted server, on
// virtual time: the set-up the outbox and coordinator tests share.
#include <gtest/gtest.h>

#include "offline/connectivity.h"
#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "sync_fakes.h"

namespace tallix::offline::testing {

class OutboxFixture : public ::testing::Test {
 protected:
  tallix::testing::TestLoop loop;
  Worker dbWorker{"test-db"};
  OfflineDb db{"", dbWorker.executor()};
  FaultyStore store{db};
  FakeServer server{loop.executor()};
  LogRecorder log;
  OnlineReport report{true};
  SaleOutbox sales{OutboxDeps{store, server.api(), report.reader(), log.fn()}};
  StockActionOutbox actions{OutboxDeps{store, server.api(), report.reader(), log.fn()}};

  static pos::SalePayload sale(const std::string& id, double quantity = 2) {
    pos::SalePayload s;
    s.clientSaleId = id;
    s.branchId = "b1";
    s.paymentMethod = "efectivo";
    s.items = {{"p1", quantity, std::nullopt}};
    s.createdAt = isoNow();
    return s;
  }
  void queue(const std::string& id, double quantity = 2) {
    loop.run(store.enqueueOfflineSale(sale(id, quantity).toJson(), Json::array()));
  }
};

}  // namespace tallix::offline::testing
