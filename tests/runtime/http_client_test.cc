/*
 * Runs the HTTP client against loopback servers and checks what reaches the server, what comes
 * back and how each kind of failure is reported. Requests are sent as tasks on a TestLoop, while
 * the servers record requests and connections so that a test can also prove that nothing was sent.
 * Several tests end by checking that the shared count of pending external work is back at zero.
 * The later ones hold the answer back, to cancel a transfer midway or to let virtual time run out
 * on it.
 */
#include "runtime/http_client.h"

#include <gtest/gtest.h>

#include "platform/loopback_server.h"
#include "support/test_loop.h"

namespace tallix {
namespace {

using testing::LoopbackServer;
using testing::TestLoop;
namespace http = boost::beast::http;

// Runs the request to its end and returns the kind of the HttpError it throws; other exceptions
// pass through to the test. If the request succeeds, the test is marked as failed here, so the
// Transport returned afterwards cannot make an expectation of Transport pass unnoticed.
HttpError::Kind failureKind(TestLoop& loop, HttpClient& client, HttpRequest req, std::shared_ptr<CancelToken> cancel = nullptr) {
  try {
    loop.run(client.send(std::move(req), std::move(cancel)));
  } catch (const HttpError& e) {
    return e.kind;
  }
  ADD_FAILURE() << "request did not fail";
  return HttpError::Kind::Transport;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    unsigned status;
  };
  const Case cases[] = {
      {"GET", std::nullopt, 200},
      {"POST", std::string(R"({"total":1990,"nota":"ñandú"})"), 201},
      {"DELETE", std::nullopt, 404},
      {"PUT", std::string("x"), 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    LoopbackServer server([&](const LoopbackServer::Request& req) {
      return LoopbackServer::answer(c.status, "answer to " + std::string(req.target()),
                                    {{"X-Replay", "1"}, {"Content-Type", "application/json"}});
    });
    TestLoop loop;
    HttpClient client;
    HttpRequest req;
    req.method = c.method;
    req.url = server.url("/api/sales?x=1");
    req.headers = {{"X-Tallix-Client", "desktop"}, {"Authorization", "Bearer t0k"}};
    req.body = c.body;
    auto homeThread = std::this_thread::get_id();
    // The thread id is taken inside the coroutine straight after the await, because only there
    // does it show which thread resumed the caller.
    auto res = loop.run([&]() -> Task<std::pair<HttpResponse, std::thread::id>> {
      auto op = client.send(req);
      auto r = co_await std::move(op);
      co_return std::make_pair(std::move(r), std::this_thread::get_id());
    }());
    EXPECT_EQ(res.second, homeThread);  // resumed on the caller's loop
    const auto& r = res.first;
    EXPECT_EQ(r.status, static_cast<int>(c.status));
    EXPECT_EQ(r.statusText, std::string(http::obsolete_reason(static_cast<http::status>(c.status))));
    EXPECT_EQ(r.body, "answer to /api/sales?x=1");
    // Without a redirect the final URL is the requested one, query included.
    EXPECT_EQ(r.finalUrl, req.url);
    // Header lookup ignores case, and a header that is absent gives an empty result instead of an
    // empty text.
    EXPECT_EQ(r.header("x-replay"), "1");
    EXPECT_EQ(r.header("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(r.header("X-Missing"));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::string(seen[0].method_string()), c.method);
    EXPECT_EQ(seen[0]["X-Tallix-Client"], "desktop");
    EXPECT_EQ(seen[0]["Authorization"], "Bearer t0k");
    EXPECT_EQ(seen[0].body(), c.body.value_or(""));
    // No content type the caller did not set.
    EXPECT_EQ(seen[0].count(http::field::content_type), 0u);
    // The count is reached through a static call and shared by all the cases, so work left over
    // from one would show up here.
    EXPECT_EQ(ExternalWork::pending().load(), 0);
  }
}

TEST(HttpClient, ABodyPastItsLimitFailsWhetherItsLengthIsAnnouncedOrNot) {
  struct Case {
    std::size_t size;
    bool chunked;
    std::optional<std::size_t> limit;
    bool tooLarge;
  };
  // The limit is inclusive: with a limit of 1000, a body of 1000 bytes passes and one of 1001
  // fails. The chunked rows give no length up front, so the client has to count what arrives, as
  // with 5 MiB against a limit of 1 MiB. With no limit set, 5000 bytes pass.
  const Case cases[] = {
      {1000, false, 1000, false}, {1001, false, 1000, true},       {1000, true, 1000, false},
      {1001, true, 1000, true},   {5 << 20, true, 1 << 20, true}, {5000, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with length"));
    LoopbackServer server([&](const LoopbackServer::Request&) {
      auto r = LoopbackServer::answer(200, std::string(c.size, 'x'));
      if (c.chunked) r.chunked(true);  // no announced length
      return r;
    });
    TestLoop loop;
    HttpClient client;
    HttpRequest req;
    req.url = server.url("/api/sales");
    req.maxBodyBytes = c.limit;
    if (c.tooLarge) {
      EXPECT_EQ(failureKind(loop, client, req), HttpError::Kind::TooLarge);
    } else {
      EXPECT_EQ(loop.run(client.send(req)).body.size(), c.size);
    }
    EXPECT_EQ(ExternalWork::pending().load(), 0);
  }
}

TEST(HttpClient, RefusedConnectionIsATransportFailure) {
  unsigned short port;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, which
    // leaves a port number with no listener behind it for the request below.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  TestLoop loop;
  HttpClient client;
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(failureKind(loop, client, req), HttpError::Kind::Transport);
  EXPECT_EQ(ExternalWork::pending().load(), 0);
}

TEST(HttpClient, DisallowedUrlIsRefusedBeforeConnecting) {
  LoopbackServer server([](const auto&) { return LoopbackServer::answer(200, "ok"); });
  TestLoop loop;
  HttpClient client;
  HttpRequest req;
  req.url = server.url("/");
  req.allowUrl = [](const std::string&) { return false; };
  EXPECT_EQ(failureKind(loop, client, req), HttpError::Kind::Refused);
  // Connections are counted here, not requests, so even a socket opened without sending anything
  // would fail the test.
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, RedirectToADisallowedHostIsRefusedBeforeConnecting) {
  // This server is declared first because the handler of the next one refers to it by reference;
  // it is also destroyed last.
  LoopbackServer other([](const auto&) { return LoopbackServer::answer(200, "other"); });
  LoopbackServer first([&](const auto&) { return LoopbackServer::answer(302, "", {{"Location", other.url("/steal")}}); });
  TestLoop loop;
  HttpClient client;
  HttpRequest req;
  req.url = first.url("/api/me");
  req.followRedirects = true;
  std::vector<std::string> asked;
  // The lock allows the URL check to be called from another thread. The list is read without it
  // only after the request has ended.
  std::mutex askedMutex;
  const std::string allowedPrefix = first.url("/");
  req.allowUrl = [&](const std::string& u) {
    std::lock_guard lock(askedMutex);
    asked.push_back(u);
    // True only when the URL starts with the first server's address, so /api/me passes and the
    // redirect target does not.
    return u.rfind(allowedPrefix, 0) == 0;
  };
  EXPECT_EQ(failureKind(loop, client, req), HttpError::Kind::Refused);
  EXPECT_EQ(first.requestCount(), 1);
  EXPECT_EQ(other.connections(), 0);
  // The check is asked once for each hop, in order, and so sees the redirect target before it is
  // contacted.
  EXPECT_EQ(asked, (std::vector<std::string>{first.url("/api/me"), other.url("/steal")}));
}

TEST(HttpClient, FollowsRedirectsOfReadsOnlyWhenAskedAndNeverOfWrites) {
  LoopbackServer target([](const LoopbackServer::Request& req) {
    return LoopbackServer::answer(200, std::string(req.method_string()) + " " + std::string(req.target()));
  });
  struct Case {
    const char* method;
    unsigned status;
    bool follows;
  };
  const Case cases[] = {
      {"GET", 302, true},  {"GET", 303, true},  {"HEAD", 301, true},
      // A write gets the redirect answer back, never a GET in its place.
      {"POST", 302, false}, {"POST", 303, false}, {"POST", 307, false}, {"PATCH", 301, false}, {"PUT", 308, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    LoopbackServer first([&](const auto&) { return LoopbackServer::answer(c.status, "", {{"Location", target.url("/done")}}); });
    TestLoop loop;
    HttpClient client;
    HttpRequest req;
    req.method = c.method;
    req.url = first.url("/api/sales");
    if (req.method != "GET" && req.method != "HEAD") req.body = "{}";
    req.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
    // The target server lives through all the cases and its count keeps growing, so each case
    // compares against its own starting point.
    const int before = target.requestCount();

    // followRedirects is still at its default here, and the redirect answer must come back as it
    // is, even for reads.
    auto unfollowed = loop.run(client.send(req));
    EXPECT_EQ(unfollowed.status, static_cast<int>(c.status));
    EXPECT_EQ(target.requestCount(), before);

    req.followRedirects = true;
    auto answer = loop.run(client.send(req));
    // For writes, turning the option on changes nothing: the status is still the redirect's and
    // the target sees no request.
    if (!c.follows) {
      EXPECT_EQ(answer.status, static_cast<int>(c.status));
      EXPECT_EQ(target.requestCount(), before);
      continue;
    }
    EXPECT_EQ(answer.status, 200);
    // An answer to HEAD carries no body, so the text can only be compared for GET.
    if (req.method == "GET") {
      EXPECT_EQ(answer.body, "GET /done");
    }
    EXPECT_EQ(answer.finalUrl, target.url("/done"));
    auto seen = target.requests();
    ASSERT_EQ(seen.size(), static_cast<size_t>(before + 1));
    EXPECT_EQ(std::string(seen.back().method_string()), c.method);
    // The token is not handed to another origin.
    EXPECT_EQ(seen.back().count(http::field::authorization), 0u);
  }
}

// A request to a server that holds its answer back until released.
class HeldAnswer : public ::testing::Test {
 protected:
  HeldAnswer() {
    // Holding starts before a test can send anything, so no answer can slip out early.
    server.hold();
    req.url = server.url("/slow");
  }

  // Members are destroyed in reverse order: the client goes before the loop, and the server
  // outlasts both.
  LoopbackServer server{[](const auto&) { return LoopbackServer::answer(200, "late"); }};
  TestLoop loop;
  HttpClient client;
  HttpRequest req;
  std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
};

TEST_F(HeldAnswer, CancelAbortsATransferInFlight) {
  auto result = loop.start(client.send(req, cancel));
  // Waiting until the server has the request makes sure the cancel hits a running transfer and not
  // one that has yet to connect.
  ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }));
  EXPECT_FALSE(result->done);
  cancel->cancel();
  ASSERT_TRUE(loop.runUntil([&] { return result->done; }));
  ASSERT_TRUE(result->error);
  try {
    std::rethrow_exception(result->error);
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpError::Kind::Cancelled);
  }
  loop.settle();
  EXPECT_EQ(ExternalWork::pending().load(), 0);

  // A token cancelled beforehand fails at once without a connection.
  int before = server.connections();
  // The token from above is used again: once cancelled it stays so, and the connection count must
  // not move.
  EXPECT_EQ(failureKind(loop, client, req, cancel), HttpError::Kind::Cancelled);
  EXPECT_EQ(server.connections(), before);
  server.release();
}

TEST_F(HeldAnswer, RaceAgainstVirtualTimeLeavesTheLimitToTheCaller) {
  auto attempt = [&]() -> Task<bool> {
    auto op = raceTimeout(client.send(req, cancel), std::chrono::milliseconds(60000));
    auto r = co_await std::move(op);
    // raceTimeout leaves the losing send running, so the caller has to cancel it or the transfer
    // would stay open against the held answer.
    if (!r) cancel->cancel();
    co_return r.has_value();
  };
  auto raced = loop.start(attempt());
  ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }));
  // The server never answers here, so only the limit can end the race: 59999 ms is still too
  // early, and 1 ms more reaches 60000.
  loop.advance(std::chrono::milliseconds(59999), std::chrono::milliseconds(1000));
  EXPECT_FALSE(raced->done);
  loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(raced->done);
  EXPECT_FALSE(*raced->value);
  // The race is over before the cancelled send has necessarily wound down, so the loop is settled
  // before the pending count is read.
  loop.settle();
  EXPECT_EQ(ExternalWork::pending().load(), 0);
}

TEST(UrlParts, SplitsLikeTheTransferWould) {
  auto p = parseUrl("HTTPS://User:pw@App.Tallix.CL:8443/x?y#z");
  ASSERT_TRUE(p);
  // Scheme and host come back in lower case, so they can be compared directly; the port stays
  // text, and user info is reported as a flag.
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "app.tallix.cl");
  EXPECT_EQ(p->port, "8443");
  EXPECT_TRUE(p->hasUserInfo);
  auto d = parseUrl("https://app.tallix.cl/api");
  ASSERT_TRUE(d);
  // With no port in the URL, the default of the scheme is filled in, 443 for https.
  EXPECT_EQ(d->port, "443");
  EXPECT_FALSE(d->hasUserInfo);
  EXPECT_FALSE(parseUrl("not a url"));
}

}  // namespace
}  // namespace tallix
