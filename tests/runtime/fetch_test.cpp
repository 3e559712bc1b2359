/*
 * Runs the retrying fetch and the paired document-and-signature fetch against a local HTTPS
 * fixture, then judges them by their result, by how many requests the server saw and by how long
 * they took. Answers are registered per path before a fetch starts, and helper threads change an
 * answer or fire the stop signal while the fetch sits in its pause. The request log grows over a
 * whole test, so tests with several fetches compare differences or a total.
 */
#include "runtime/fetch.hpp"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FixtureAnswer;
using testing::run_task;
using testing::Stopwatch;

// Members are destroyed in reverse order, so the platform, the stop signal and both pools go
// before the folder and the server they work with. Keep the server and the folder declared first.
struct FetchTest : ::testing::Test {
  testing::HttpsFixture server;
  testing::TempDir dir;
  asio::thread_pool pool{2};
  async::BlockingPool blocking;
  StopSignal stop;
  std::shared_ptr<const Platform> platform;

  void SetUp() override {
    HttpClientOptions options;
    options.ca_file = server.ca_file();
    auto started = start_platform(dir.path(), options);
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use `platform`
    // without a null check.
    ASSERT_TRUE(started) << started.error();
    platform = std::make_shared<Platform>(std::move(*started));
  }
  // The runner borrows `blocking` by pointer, so a fetch must finish before the fixture goes. The
  // context carries the fixture's own `stop`, which lets a test fire it while the fetch is
  // running.
  FetchContext context() { return FetchContext{StepRunner{&blocking, platform}, stop}; }
};

// Builds the expected failure through request_failure, so a test can compare the whole
// FetchFailure and not just its status.
FetchFailure status_failure(std::uint16_t status) {
  HttpFailure failure;
  failure.kind = HttpFailureKind::HttpStatus;
  failure.status = status;
  return request_failure(failure);
}

TEST_F(FetchTest, AnErrorStatusIsAskedAgainTwoSecondsLater) {
  struct Case {
    bool second_succeeds;
    FetchResult expected;
  };
  const Case cases[] = {{true, std::optional<std::string>("catalog")},
                        {false, tl::unexpected(status_failure(503))}};
  int round = 0;
  for (const auto& c : cases) {
    // Each round has its own path, because the log still holds the earlier round's requests: the
    // recover thread must not take an old "/doc0" for the first try of "/doc1".
    const std::string target = "/doc" + std::to_string(round++);
    server.on(target, FixtureAnswer::text(503, "busy"));
    // Once the first request is in, the host recovers (or not) before the second try.
    std::thread recover([&] {
      while (server.requests().empty() || server.requests().back().target != target) std::this_thread::sleep_for(5ms);
      if (c.second_succeeds) server.on(target, FixtureAnswer::text(200, "catalog"));
    });
    // Taken before the fetch, since the log is never emptied: the second round starts at 2 and
    // ends at 4, which again makes 2.
    const auto before = server.requests().size();
    Stopwatch watch;
    auto result = run_task(pool, fetch_with_retry(context(), server.url(target), 1024));
    // The thread refers to this round's `target` and `c`, so it has to end before the round does.
    recover.join();
    EXPECT_EQ(result, c.expected);
    if (!result) {
      EXPECT_EQ(fetch_failure_text(result.error()), "HTTP 503");
    }
    EXPECT_EQ(server.requests().size() - before, 2u);
    // The bounds enclose exactly one pause of two seconds: 1.95 leaves a little room for
    // measuring, and two pauses would already take 4.0.
    EXPECT_GE(watch.seconds(), 1.95);
    EXPECT_LT(watch.seconds(), 4.0);
  }
}

TEST_F(FetchTest, StopBetweenTriesEndsCancelledAtOnce) {
  server.on("/doc", FixtureAnswer::text(503, "busy"));
  std::thread firer([&] {
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    // Gives the 503 time to reach the client, so that the stop falls into the pause and not into
    // the first request.
    std::this_thread::sleep_for(100ms);
    stop.fire();
  });
  Stopwatch watch;
  auto result = run_task(pool, fetch_with_retry(context(), server.url("/doc"), 1024));
  firer.join();
  EXPECT_EQ(result, FetchResult(tl::unexpected(fetch_failure(FetchFailureKind::Cancelled))));
  EXPECT_EQ(fetch_failure_text(result.error()), "cancelled");
  // A full pause would take two seconds, so less than 1.5 shows that the stop cut it short.
  EXPECT_LT(watch.seconds(), 1.5);
  EXPECT_EQ(server.requests().size(), 1u);
}

// An absent document is a successful fetch with no value, not a failure, which is why no second
// try follows.
TEST_F(FetchTest, AMissingDocumentIsNotAskedForAgain) {
  auto result = run_task(pool, fetch_with_retry(context(), server.url("/nothing"), 1024));
  EXPECT_EQ(result, FetchResult(std::nullopt));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchTest, PairCombinesTheTwoResultsInOrder) {
  server.on("/both", FixtureAnswer::text(200, "doc"));
  server.on("/both.sig", FixtureAnswer::text(200, "sig"));
  server.on("/unsigned", FixtureAnswer::text(200, "doc"));
  // One byte over the cap, the smallest body that must be refused.
  server.on("/oversize", FixtureAnswer::sized(signed_document_cap + 1));
  struct Case {
    std::string document;
    std::string signature;
    std::string error;  // empty: both bodies
  };
  // In the last row both halves fail, as nothing is registered for "/oversize.sig"; the text
  // expected is the document's.
  const Case cases[] = {
      {"/both", "/both.sig", ""},
      {"/unsigned", "/unsigned.sig", "not on the CDN"},
      {"/absent", "/absent.sig", "not on the CDN"},
      // A failing document wins over a missing signature.
      {"/oversize", "/oversize.sig", "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto result = run_task(pool, fetch_pair(context(), server.url(c.document), server.url(c.signature)));
    if (c.error.empty()) {
      // Must be fatal, because the next lines read through `result`.
      ASSERT_TRUE(result) << fetch_failure_text(result.error());
      EXPECT_EQ(result->document, "doc");
      EXPECT_EQ(result->signature, "sig");
    } else {
      ASSERT_FALSE(result) << c.document;
      EXPECT_EQ(fetch_failure_text(result.error()), c.error) << c.document;
    }
  }
}

// Whatever way a request fails, the fetch asks once more after its pause, and its failure keeps
// the request's kind; the text the callers log and show is the one the request's failure reads.
TEST_F(FetchTest, EveryKindOfRequestFailureIsAskedAgainAndKeepsItsKind) {
  server.on("/busy", FixtureAnswer::text(503, "busy"));
  server.on("/big", FixtureAnswer::sized(2048));
  FixtureAnswer silent;
  silent.silent = true;
  server.on("/silent", silent);
  // A client that trusts only the system's certificates, and one that gives up quickly.
  HttpClientOptions impatient_options;
  impatient_options.ca_file = server.ca_file();
  // Applies to each try, so the silent case takes about 400 ms, the pause and another 400 ms: some
  // 2.8 s.
  impatient_options.total_timeout = 400ms;
  // The default options name no certificate file, so this client cannot verify the fixture's
  // certificate and its handshake fails. Each extra platform gets its own folder below the
  // fixture's.
  auto system_trust = start_platform(dir.path() / "system", HttpClientOptions{});
  auto impatient = start_platform(dir.path() / "impatient", impatient_options);
  ASSERT_TRUE(system_trust && impatient);
  const auto trusting = platform;
  const auto untrusting = std::make_shared<Platform>(std::move(*system_trust));
  const auto hasty = std::make_shared<Platform>(std::move(*impatient));
  struct Case {
    std::shared_ptr<const Platform> platform;
    std::string url;
    HttpFailureKind kind;
    std::string text;  // the whole text, or its start when it ends in ": "
    // Zero where no request gets through the connection or the handshake. For those rows the
    // elapsed time alone shows the second try.
    std::size_t requests;  // the requests the server sees
  };
  const std::string closed_port = "https://127.0.0.1:1/doc";
  // Plain HTTP sent to the TLS port: the server never reads a request from it, so it counts none.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/busy";
  const Case cases[] = {
      {trusting, server.url("/busy"), HttpFailureKind::HttpStatus, "HTTP 503", 2},
      {trusting, server.url("/big"), HttpFailureKind::TooLarge, "larger than 1024 bytes", 2},
      {trusting, closed_port, HttpFailureKind::Refused, "cannot connect: ", 0},
      {untrusting, server.url("/busy"), HttpFailureKind::Tls, "cannot connect: ", 0},
      {hasty, server.url("/silent"), HttpFailureKind::TimedOut, "timed out: ", 2},
      {trusting, plain, HttpFailureKind::Other, "request failed: ", 0},
  };
  // The fetches run together; each one's own time shows its pause before the second try.
  struct Timed {
    FetchResult result;
    double seconds = 0;
  };
  // The parameters are taken by value because they must live in the coroutine's frame: the context
  // and URL passed in are temporaries that are gone before the fetch runs. The lambda captures
  // nothing, so its own lifetime does not matter.
  const auto timed = [](FetchContext context, std::string url) -> asio::awaitable<Timed> {
    Stopwatch watch;
    auto fetch = fetch_with_retry(std::move(context), std::move(url), 1024);
    FetchResult result = co_await std::move(fetch);
    co_return Timed{std::move(result), watch.seconds()};
  };
  // Kept in the order of `cases`, so that results[i] belongs to cases[i]. One after another, six
  // pauses alone would take 12 s.
  std::vector<std::future<Timed>> results;
  for (const auto& c : cases)
    results.push_back(asio::co_spawn(testing::task_executor(pool),
                                     timed(FetchContext{StepRunner{&blocking, c.platform}, stop}, c.url),
                                     asio::use_future));
  // The fetches interleave in one log, so requests cannot be told apart per row while they run.
  // The sum, 2 + 2 + 0 + 0 + 2 + 0 = 6, is compared once all have ended.
  std::size_t expected_requests = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    expected_requests += c.requests;
    const Timed got = results[i].get();
    EXPECT_GE(got.seconds, 1.95) << c.url;
    const FetchResult& result = got.result;
    ASSERT_FALSE(result) << c.url;
    ASSERT_EQ(result.error().kind, FetchFailureKind::Request) << c.url;
    EXPECT_EQ(result.error().request.kind, c.kind) << c.url;
    const std::string text = fetch_failure_text(result.error());
    // Such a text goes on with a detail that is not pinned here; the size check makes sure that
    // some detail follows.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.text) && text.size() > c.text.size()) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_EQ(server.requests().size(), expected_requests);
}

}  // namespace
}  // namespace kelo
