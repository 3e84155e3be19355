// Receipt printing against a private CUPS scheduler (scripts/test-services/cups.sh).
#include <chrono>
#include <fstream>
#include <thread>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "platform/linux/cups_printer_system.h"
#include "native_services_fixture.h"

namespace tallix::shell {
namespace {

using tallix::testing::fileBytes;
using tallix::testing::receiptJob;

// Completed jobs of the queue, newest last: (id, title).
std::vector<std::pair<int, std::string>> completedJobs(const char* queue) {
  cups_job_t* jobs = nullptr;
  // The library allocates the array, so the titles are copied out before cupsFreeJobs. On failure
  // the count is -1, the loop adds nothing and the result is empty.
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_COMPLETED);
  std::vector<std::pair<int, std::string>> out;
  // A job may have no title, and a std::string can't be built from a null pointer.
  for (int i = 0; i < n; ++i) out.emplace_back(jobs[i].id, jobs[i].title ? jobs[i].title : "");
  cupsFreeJobs(n, jobs);
  return out;
}

class NativeCupsTest : public NativeServiceTest<platform::CupsPrinterSystem, tallix::testing::NoVault> {
 protected:
  void SetUp() override { TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS"); }

  // Returns the failure text, or an empty string on success; the command's JSON answer is dropped.
  std::string call(const std::string& name, const Json& args) {
    try {
      loop.run(table.invoke(name, args));
    } catch (const bridge::CommandError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(NativeCupsTest, ListsTheQueuesAndTheDefault) {
  Json names = loop.run(table.invoke("list_printers", Json::object()));
  // Checks membership only, so neither the order nor further queues matter.
  EXPECT_NE(std::find(names.begin(), names.end(), Json("TallixTest")), names.end()) << names.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), Json("TallixRejects")), names.end()) << names.dump();
  EXPECT_EQ(printers.defaultPrinter(), "TallixTest");
}

TEST_F(NativeCupsTest, PrintsTheExactReceiptBytesOnTheDefaultQueue) {
  const std::string out = std::getenv("TALLIX_TEST_CUPS_OUT");
  const std::string text = "Almacén Ñuñoa\nCafé x2   $3.980\n";
  // Jobs completed earlier stay in the history, so a new one shows only as a higher count.
  int before = static_cast<int>(completedJobs("TallixTest").size());

  EXPECT_EQ(call("print_ticket_text", {{"text", text}, {"printerName", nullptr}}), "");

  // The scheduler finishes the job on its own time; wait for it, then compare.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 50 ms for at most 30 seconds. The ASSERT below tells a timeout from a finished
  // job, and must pass before back() is used.
  while (static_cast<int>(completedJobs("TallixTest").size()) == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto jobs = completedJobs("TallixTest");
  ASSERT_GT(static_cast<int>(jobs.size()), before) << "the job never completed";
  EXPECT_EQ(jobs.back().second, "Tallix POS");
  std::string bytes = fileBytes(out);
  EXPECT_EQ(bytes, receiptJob(text));
  EXPECT_NE(bytes.find("\xC3\xB1"), std::string::npos);  // "ñ" as UTF-8
}

TEST_F(NativeCupsTest, RealQueueFailuresHaveTheirTexts) {
  // Differs from the real queue only in case, so it must not be found.
  EXPECT_EQ(call("print_ticket_text", {{"text", "x"}, {"printerName", "tallixtest"}}), "Impresora no encontrada: tallixtest");
  // This queue is listed, so selection succeeds and the failure comes from starting the document.
  EXPECT_EQ(call("print_ticket_text", {{"text", "x"}, {"printerName", "TallixRejects"}}), "StartDocPrinterW failed");
}

}  // namespace
}  // namespace tallix::shell
