// The catalog loop against a loopback data host: what each pass stores, the two flags, the log
// lines written only when a flag changes, and the intervals between passes.
#include <cerrno>
#include <chrono>
#include <limits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_out.hpp"
#include "runtime/catalog_loop.hpp"
#include "tests/platform/fault_injection.hpp"
#include "runtime/loops.hpp"
#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::catalog_json;
using testing::catalog_key;
using testing::catalog_server;
using testing::FixtureAnswer;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct CatalogLoopTest : ::testing::Test {
  // Lets every call through until a test arms it; made before the harness's threads start.
  testing::InjectFault inject{{testing::Step::Open, std::numeric_limits<int>::max()}};
  testing::HttpsFixture host;
  testing::CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;

  CatalogLoopTest() {
    h.wall_seconds = testing::now;
    h.client_options.ca_file = host.ca_file();
    h.config.catalog_keys = {catalog_key().public_text};
    h.config.catalog_url = host.url("/catalog.json");
  }
  void serve(const std::string& body, const testing::TestKey& key = catalog_key()) {
    host.on("/catalog.json", FixtureAnswer::text(200, body));
    host.on("/catalog.json.sig", FixtureAnswer::text(200, testing::sign_p256(key, body)));
  }
  bool pass() { return testing::run_task(h.threads, catalog_pass(c)); }
  std::pair<bool, bool> flags() {
    return testing::on_strand(c, [](CoordinatorState& s) { return std::pair(s.catalog.outdated, s.catalog.newer_format); });
  }
  // The catalog problem and the server list's error, as the page reads them.
  std::pair<nlohmann::json, nlohmann::json> problems() {
    return testing::on_strand(c, [](CoordinatorState& s) {
      return std::pair(s.catalog.problem ? json::value_tree(*s.catalog.problem) : nlohmann::json(),
                       s.config_error ? json::value_tree(*s.config_error) : nlohmann::json());
    });
  }
  std::size_t server_count() {
    return testing::on_strand(c, [](CoordinatorState& s) { return s.servers.size(); });
  }
  // The log once the line has been written: the writer works on its own thread.
  std::string log_with(const std::string& line) { return h.wait_for_log(line); }
};

TEST_F(CatalogLoopTest, AFirstDownloadIsStoredAppliedAndPublished) {
  c = h.start();
  const std::string body = catalog_json({.revision = 12});
  serve(body);
  const auto seq = c->snapshot().seq;
  EXPECT_TRUE(pass());
  EXPECT_EQ(testing::read_file(h.dir / "catalog.json"), body);
  EXPECT_EQ(server_count(), 1u);
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_GT(c->snapshot().seq, seq);
  EXPECT_EQ(c->snapshot().servers.size(), 1u);
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.catalog; }), 12u);
  const std::string log = log_with("servers: alpha");
  EXPECT_EQ(count_of(log, "catalog: downloaded revision 12\n"), 1u) << log;
}

// A first start on a data folder that takes no writes: the catalog is fetched and verifies but
// cannot be kept there, so it is not used (its revision could not be recorded either), and the
// player is told so, with the folder and its fault, rather than shown an empty list. Once the
// folder takes writes again, the next pass keeps it.
TEST_F(CatalogLoopTest, ACatalogThatCannotBeKeptIsNamedWhyTheListIsEmpty) {
  c = h.start();
  serve(catalog_json({.revision = 12}));
  inject.rearm({testing::Step::Open, 0, "catalog.json.sig.", ENOSPC});
  EXPECT_FALSE(pass());
  EXPECT_EQ(inject.failures(), 1);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "catalog.json"));
  EXPECT_EQ(server_count(), 0u);
  const nlohmann::json unkept{{"code", "STATE_UNAVAILABLE"},
                              {"detail", "No space left on device (os error 28)"},
                              {"folder", h.data_dir.string()},
                              {"folder_fault", "DISK_FULL"}};
  EXPECT_EQ(problems(), std::pair(unkept, nlohmann::json{{"code", "CATALOG_REJECTED"}, {"error", unkept}}));
  ASSERT_TRUE(c->snapshot().catalog_problem);
  EXPECT_EQ(json::value_tree(*c->snapshot().catalog_problem), unkept);
  const std::string line = "catalog: fetched from the CDN but not kept: No space left on device (os error 28)\n";
  EXPECT_EQ(count_of(log_with(line), line), 1u);
  EXPECT_EQ(count_of(log_with(line), "not fetched"), 0u);

  inject.disarm();
  EXPECT_TRUE(pass());
  EXPECT_EQ(server_count(), 1u);
  EXPECT_EQ(problems(), std::pair(nlohmann::json(), nlohmann::json()));
  EXPECT_FALSE(c->snapshot().catalog_problem);
}

// The same first start where the player's own servers.json names a server: that server stays
// usable, and the catalog's problem still says why the community's servers are missing.
TEST_F(CatalogLoopTest, ACatalogThatCannotBeKeptLeavesThePlayersOwnServersUsable) {
  testing::write_file(h.data_dir / "servers.json",
                      R"({"servers": [{"id": "mine", "name": "Mine", "host": "127.0.0.1", "port": 2302}]})");
  c = h.start();
  serve(catalog_json({.revision = 12}));
  inject.rearm({testing::Step::Open, 0, "catalog.json.sig.", ENOSPC});
  EXPECT_FALSE(pass());
  EXPECT_EQ(inject.failures(), 1);
  const nlohmann::json unkept{{"code", "STATE_UNAVAILABLE"},
                              {"detail", "No space left on device (os error 28)"},
                              {"folder", h.data_dir.string()},
                              {"folder_fault", "DISK_FULL"}};
  EXPECT_EQ(problems(), std::pair(unkept, nlohmann::json()));
  const auto ids = testing::on_strand(c, [](CoordinatorState& s) {
    std::vector<std::string> out;
    for (const auto& server : s.servers) out.push_back(server.id);
    return out;
  });
  EXPECT_EQ(ids, std::vector<std::string>{"mine"});

  inject.disarm();
  EXPECT_TRUE(pass());
  EXPECT_EQ(server_count(), 2u);
  EXPECT_EQ(problems(), std::pair(nlohmann::json(), nlohmann::json()));
}

// The catalog was kept but its revision could not be recorded: it is refused as before, and
// the refusal names the folder and its fault.
TEST_F(CatalogLoopTest, ACatalogWhoseRevisionCannotBeRecordedNamesTheFolder) {
  c = h.start();
  serve(catalog_json({.revision = 12}));
  inject.rearm({testing::Step::Open, 0, "revisions.json.", EROFS});
  pass();
  EXPECT_EQ(inject.failures(), 1);
  EXPECT_EQ(server_count(), 0u);
  const nlohmann::json unrecorded{{"code", "STATE_UNAVAILABLE"},
                                  {"detail", "Read-only file system (os error 30)"},
                                  {"folder", h.data_dir.string()},
                                  {"folder_fault", "READ_ONLY"}};
  EXPECT_EQ(problems(), std::pair(unrecorded, nlohmann::json{{"code", "CATALOG_REJECTED"}, {"error", unrecorded}}));
}

TEST_F(CatalogLoopTest, AMissingSignatureIsLoggedOnceAndAnUnchangedCopyIsUpToDate) {
  const std::string body = catalog_json({});
  c = h.start();
  serve(body);
  ASSERT_TRUE(pass());  // stores revision 10
  host.on("/catalog.json.sig", FixtureAnswer::text(404, ""));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pass());
  EXPECT_EQ(flags(), std::pair(true, false));
  EXPECT_EQ(server_count(), 1u);  // the cached catalog stays in use

  serve(body);
  EXPECT_TRUE(pass());
  EXPECT_TRUE(pass());
  EXPECT_EQ(flags(), std::pair(false, false));
  const std::string log = log_with("catalog: up to date with the CDN");
  EXPECT_EQ(count_of(log, "catalog: not fetched from the CDN: not on the CDN\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "catalog: up to date with the CDN\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "catalog: downloaded"), 1u) << log;
}

TEST_F(CatalogLoopTest, OnlyACatalogSignedByAConfiguredKeyCanAskForANewerLauncher) {
  c = h.start();
  serve(catalog_json({}));
  ASSERT_TRUE(pass());  // stores revision 10
  const testing::TempDir keys;
  const testing::TestKey stranger = testing::make_p256_key(keys.path());
  struct Step {
    const char* name;
    std::string body;
    const testing::TestKey* key;  // none: no signature on the host
    bool ok;
    std::pair<bool, bool> flags;
    std::string line;  // logged once, when a flag changes
  };
  const Step steps[] = {
      {"a stranger's newer format", catalog_json({.revision = 11, .schema = 2}), &stranger, false, {true, false},
       "catalog: not fetched from the CDN: catalog: SignatureMismatch\n"},
      {"our newer format", catalog_json({.revision = 11, .schema = 2}), &catalog_key(), false, {true, true},
       "catalog: not fetched from the CDN: newer format (schema 2)\n"},
      {"another failure keeps the newer format", catalog_json({}), nullptr, false, {true, true}, ""},
      {"an older copy is no failure", catalog_json({.revision = 9}), &catalog_key(), true, {false, false},
       "catalog: up to date with the CDN\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.key) {
      serve(step.body, *step.key);
    } else {
      host.on("/catalog.json.sig", FixtureAnswer::text(404, ""));
    }
    EXPECT_EQ(pass(), step.ok);
    EXPECT_EQ(flags(), step.flags);
    EXPECT_EQ(server_count(), 1u);
    EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.catalog; }), 10u);
    if (!step.line.empty()) {
      EXPECT_EQ(count_of(log_with(step.line), step.line), 1u);
    }
  }
  EXPECT_EQ(count_of(log_with("up to date"), "not fetched from the CDN"), 2u);
}

TEST_F(CatalogLoopTest, AFailedPassIsRetriedSoonerThanAGoodOne) {
  h.config.timing.catalog_retry = 50ms;
  h.config.timing.catalog_every = 1h;
  c = h.start();
  // No signature on the host: each pass fails at once.
  host.on("/catalog.json", FixtureAnswer::text(200, catalog_json({})));
  auto loop = boost::asio::co_spawn(testing::task_executor(h.threads), run_catalog_loop(c), boost::asio::use_future);
  const auto catalog_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : host.requests()) n += r.target == "/catalog.json";
    return n;
  };
  for (int i = 0; i < 200 && catalog_requests() < 3; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(catalog_requests(), 3u);
  // A launcher that starts offline says so once, although the flag already stood at outdated.
  const std::string offline = log_with("catalog: not fetched from the CDN");
  EXPECT_EQ(count_of(offline, "catalog: not fetched from the CDN: not on the CDN\n"), 1u) << offline;
  serve(catalog_json({}));
  for (int i = 0; i < 200 && server_count() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_count(), 1u);
  const std::size_t after_success = catalog_requests();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(catalog_requests(), after_success);
  c->stop.fire();
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
}

TEST_F(CatalogLoopTest, WithoutAnAddressOrAKeyTheLoopNeverRuns) {
  h.config.catalog_keys.clear();
  c = h.start();
  testing::run_task(h.threads, run_catalog_loop(c));
  EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace kelo
