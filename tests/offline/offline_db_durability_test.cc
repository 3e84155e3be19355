// A queued sale is never lost: a child queues sales in a loop and is killed
// with SIGKILL at random moments; every sale it reported is then on disk,
// numbered without gaps or repeats, and no half-written transaction shows.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "offline/offline_db.h"
#include "support/test_loop.h"

namespace tallix::offline {
namespace {

using tallix::testing::TestLoop;

struct Reported {
  std::string id;
  long long number;
};

// Runs the child until it has reported killAfter sales, kills it, and answers
// every line it managed to print.
std::vector<Reported> runAndKill(const std::string& file, const std::string& runId, int killAfter) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(TALLIX_DURABILITY_CHILD, TALLIX_DURABILITY_CHILD, file.c_str(), runId.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  std::vector<Reported> out;
  char line[256];
  bool killed = false;
  while (std::fgets(line, sizeof line, in)) {
    std::istringstream ss(line);
    Reported r;
    if (ss >> r.id >> r.number) out.push_back(r);
    if (!killed && static_cast<int>(out.size()) >= killAfter) {
      kill(pid, SIGKILL);
      killed = true;  // keep reading what was printed before the kill
    }
  }
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed || !WIFSIGNALED(status)) throw std::runtime_error("child ended on its own");
  return out;
}

long long lastTicket(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  long long n = 0;
  sqlite3_prepare_v2(db, "SELECT record FROM \"offline-tickets\" WHERE key = 'b1'", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW)
    n = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))["lastTicket"].get<long long>();
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

TEST(OfflineDbDurability, SalesReportedAsQueuedSurviveSigkill) {
  auto dir = std::filesystem::temp_directory_path() / ("tallix-durability-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / kOfflineDbFileName).string();
  constexpr double kStartA = 1e9, kStartB = 1e9;

  TestLoop loop;
  Worker worker("db");
  {
    OfflineDb db(file, worker.executor());
    Json products = Json::array();
    products.push_back({{"id", "a"}, {"name", "A"}, {"stockInBranch", kStartA}});
    products.push_back({{"id", "b"}, {"name", "B"}, {"stockInBranch", kStartB}});
    for (int i = 0; i < 2000; ++i) products.push_back({{"id", "p" + std::to_string(i)}, {"stockInBranch", 5}});
    loop.run(db.saveBranchCatalog("b1", products, Json::array()));
  }

  std::mt19937 rng(std::random_device{}());
  std::set<std::string> reported;
  long long stored = 0;  // sales on disk after the previous round
  for (int round = 0; round < 10; ++round) {
    int killAfter = std::uniform_int_distribution<int>(1, 60)(rng);
    auto lines = runAndKill(file, "r" + std::to_string(round), killAfter);
    ASSERT_GE(static_cast<int>(lines.size()), killAfter);
    // Each child continues the branch's numbering where the disk left it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].number, kProvisionalTicketBase + stored + 1 + static_cast<long long>(i)) << lines[i].id;
      ASSERT_TRUE(reported.insert(lines[i].id).second) << "reported twice: " << lines[i].id;
    }

    OfflineDb db(file, worker.executor());
    auto pending = loop.run(db.listPendingSales());
    std::set<std::string> onDisk;
    for (const auto& s : pending) onDisk.insert(s["clientSaleId"].get<std::string>());
    for (const auto& id : reported) ASSERT_TRUE(onDisk.count(id)) << "lost sale " << id;

    // A sale may have committed after the child's last report, never more than one.
    auto count = static_cast<long long>(pending.size());
    EXPECT_GE(count, stored + static_cast<long long>(lines.size()));
    EXPECT_LE(count, stored + static_cast<long long>(lines.size()) + 1);

    // The counter, the queue and the stock tell the same story: every
    // committed sale did all three writes, none did only some.
    EXPECT_EQ(lastTicket(file), count);
    auto catalog = loop.run(db.loadBranchCatalog("b1")).value();
    EXPECT_EQ(catalog["products"][0]["stockInBranch"].get<double>(), kStartA - static_cast<double>(count));
    EXPECT_EQ(catalog["products"][1]["stockInBranch"].get<double>(), kStartB - 2.0 * static_cast<double>(count));
    EXPECT_EQ(catalog["products"].size(), 2002u);
    stored = count;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tallix::offline
