// Queues offline sales in a loop and prints "<clientSaleId> <number>" once
// each one has committed, until it is killed.
#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "offline/offline_db.h"

using namespace tallix;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DB_FILE RUN_ID\n", argv[0]);
    return 2;
  }
  std::string file = argv[1], run = argv[2];
  asio::io_context io;
  Worker worker("db");
  offline::OfflineDb db(file, worker.executor());
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        for (long i = 1;; ++i) {
          // Run r0 yields r0-1, r0-2 and so on, so ids stay unique across runs as long as each has
          // its own RUN_ID.
          std::string id = run + "-" + std::to_string(i);
          Json items = Json::array({{{"productId", "a"}, {"quantity", 1}}, {{"productId", "b"}, {"quantity", 2}}});
          Json sale{{"clientSaleId", id}, {"client", "desktop"}, {"branchId", "b1"}, {"paymentMethod", "efectivo"},
                    {"items", items}, {"createdAt", "2026-01-01T00:00:00.000Z"}};
          auto task = db.enqueueOfflineSale(std::move(sale), std::move(items));
          auto n = co_await std::move(task);
          std::printf("%s %lld\n", id.c_str(), static_cast<long long>(n));
          // Output to a pipe is buffered, and SIGKILL would discard lines not yet flushed.
          std::fflush(stdout);
        }
      },
      [](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          std::fprintf(stderr, "child failed: %s\n", ex.what());
          std::fflush(stderr);
          // Ends the process at once without running destructors; code 3 sets a failed sale apart
          // from wrong arguments, which give 2.
          std::_Exit(3);
        }
      });
  // Blocks for as long as the coroutine lives, even while it waits on the worker, so the locals it
  // captures by reference stay valid.
  io.run();
  return 0;
}
