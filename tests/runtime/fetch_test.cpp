#include "runtime/fetch.hpp"

#include <thread>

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
    ASSERT_TRUE(started) << started.error();
    platform = std::make_shared<Platform>(std::move(*started));
  }
  FetchContext context() { return FetchContext{StepRunner{&blocking, platform}, stop}; }
};

TEST_F(FetchTest, AnErrorStatusIsAskedAgainTwoSecondsLater) {
  struct Case {
    bool second_succeeds;
    FetchResult expected;
  };
  const Case cases[] = {{true, std::optional<std::string>("catalog")},
                        {false, tl::unexpected(std::string("HTTP 503"))}};
  int round = 0;
  for (const auto& c : cases) {
    const std::string target = "/doc" + std::to_string(round++);
    server.on(target, FixtureAnswer::text(503, "busy"));
    // Once the first request is in, the host recovers (or not) before the second try.
    std::thread recover([&] {
      while (server.requests().empty() || server.requests().back().target != target) std::this_thread::sleep_for(5ms);
      if (c.second_succeeds) server.on(target, FixtureAnswer::text(200, "catalog"));
    });
    const auto before = server.requests().size();
    Stopwatch watch;
    auto result = run_task(pool, fetch_with_retry(context(), server.url(target), 1024));
    recover.join();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(server.requests().size() - before, 2u);
    EXPECT_GE(watch.seconds(), 1.95);
    EXPECT_LT(watch.seconds(), 4.0);
  }
}

TEST_F(FetchTest, StopBetweenTriesEndsCancelledAtOnce) {
  server.on("/doc", FixtureAnswer::text(503, "busy"));
  std::thread firer([&] {
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    stop.fire();
  });
  Stopwatch watch;
  auto result = run_task(pool, fetch_with_retry(context(), server.url("/doc"), 1024));
  firer.join();
  EXPECT_EQ(result, FetchResult(tl::unexpected(std::string("cancelled"))));
  EXPECT_LT(watch.seconds(), 1.5);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchTest, AMissingDocumentIsNotAskedForAgain) {
  auto result = run_task(pool, fetch_with_retry(context(), server.url("/nothing"), 1024));
  EXPECT_EQ(result, FetchResult(std::nullopt));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchTest, PairCombinesTheTwoResultsInOrder) {
  server.on("/both", FixtureAnswer::text(200, "doc"));
  server.on("/both.sig", FixtureAnswer::text(200, "sig"));
  server.on("/unsigned", FixtureAnswer::text(200, "doc"));
  server.on("/oversize", FixtureAnswer::sized(signed_document_cap + 1));
  struct Case {
    std::string document;
    std::string signature;
    std::string error;  // empty: both bodies
  };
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
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->document, "doc");
      EXPECT_EQ(result->signature, "sig");
    } else {
      ASSERT_FALSE(result) << c.document;
      EXPECT_EQ(result.error(), c.error) << c.document;
    }
  }
}

}  // namespace
}  // namespace kelo
