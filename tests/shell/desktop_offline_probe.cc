// The desktop tests' hand on a till's offline database, through its own API:
//   desktop_offline_probe seed <database file> <branch id> <json file>
//     keeps {"session": offline session record, "products": [...]} as the
//     session copy and the branch's catalog copy, as an earlier run would;
//   desktop_offline_probe receipt <database file> <branch id>
//     prints the bytes a printer receives for the branch's last receipt, laid
//     out from the record the till kept (exits 2 when there is none).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "offline/offline_db.h"
#include "domain/receipt_layout.h"
#include "domain/receipt_records.h"
#include "shell/native_commands.h"
#include "support/test_loop.h"

int main(int argc, char** argv) {
  using namespace tallix;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (!((verb == "seed" && argc == 5) || (verb == "receipt" && argc == 4))) {
    std::cerr << "usage: desktop_offline_probe seed <database> <branch id> <json file>\n"
                 "       desktop_offline_probe receipt <database> <branch id>\n";
    return 64;
  }
  testing::TestLoop loop;
  Worker dbWorker{"db"};
  offline::OfflineDb db(argv[2], dbWorker.executor());
  const std::string branchId = argv[3];
  if (verb == "seed") {
    std::ifstream in(argv[4]);
    std::stringstream text;
    text << in.rdbuf();
    Json seed = Json::parse(text.str());
    loop.run(db.saveSessionRecord(seed.at("session")));
    loop.run(db.saveBranchCatalog(branchId, seed.at("products"), Json::array()));
    return 0;
  }
  auto record = loop.run(db.loadLastTicket(branchId));
  if (!record || !record->contains("ticket")) {
    std::cerr << "no last receipt for " << branchId << "\n";
    return 2;
  }
  std::cout << shell::receiptBytes(pos::layoutReceipt(pos::TicketData::fromJson((*record)["ticket"])));
  return 0;
}
