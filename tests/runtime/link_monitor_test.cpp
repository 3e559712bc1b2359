/*
 * Runs the watcher of the game's network link for one numbered session and looks at the summary it
 * leaves in the coordinator's state and log. The watcher looks up which adapter leads to the
 * server, reads that adapter's counters once per period and sums up when the session is over. The
 * tests open the session first, then let the route or counter callbacks end it, replace it or fire
 * the stop, so a number of calls decides the length of a run and not the clock.
 */
#include "runtime/link_monitor.hpp"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;

// The watcher needs a server to look up a route for. The loopback host makes the real lookup
// answer "lo".
constexpr const char* one_server =
    R"([{"id":"main","name":"Main","host":"127.0.0.1","port":2302,"query_port":27016}])";

// Opens game session `n` the way the readiness tick does.
void open_session(Coordinator& c, std::uint64_t n) {
  // The start counter and the run carry the same number, which is also handed to the watcher so it
  // can tell its own session from a newer one.
  testing::on_strand(c, [&](CoordinatorState& s) {
    s.readiness_memory.game_start_counter = n;
    s.readiness_memory.game_run = GameRun{std::nullopt, std::nullopt, n, 0};
    s.game_running = true;
  });
}

void end_session(Coordinator& c) {
  testing::on_strand(c, [](CoordinatorState& s) {
    // The start counter is left alone, so the ended session still counts as the newest and its
    // summary may be stored.
    s.readiness_memory.game_run.reset();
    s.game_running = false;
  });
}

std::optional<LinkSummary> last_link(Coordinator& c) {
  return testing::on_strand(c, [](CoordinatorState& s) { return s.last_link; });
}

// Sources that count their calls and end the session after `cycles` counter reads.
struct ScriptedSources {
  std::mutex mutex;
  std::vector<std::optional<std::string>> routes;  // answer of each lookup; the last repeats
  std::size_t route_calls = 0;
  std::size_t counter_calls = 0;
  std::uint64_t rx = 0;

  // The callbacks hold a pointer to this object, so it must outlive the watcher that uses them.
  LinkSources make(std::shared_ptr<Coordinator> c, std::size_t cycles) {
    LinkSources s;
    s.period = 10ms;
    s.read_limit = 2s;
    s.route_every = 2;
    s.route = [this](const std::string&) {
      std::lock_guard lock(mutex);
      // The index stops at the last entry, so the last answer repeats. The list must not be empty,
      // as size() - 1 would wrap around.
      const auto answer = routes[std::min(route_calls, routes.size() - 1)];
      ++route_calls;
      return answer;
    };
    s.counters = [this, c, cycles](const std::string&) -> std::optional<LinkCounters> {
      std::lock_guard lock(mutex);
      // The read that reaches the limit ends the session but still returns its sample.
      if (++counter_calls >= cycles) end_session(*c);
      rx += 100;
      return LinkCounters{rx, 0, 1, std::nullopt};
    };
    return s;
  }
};

TEST(WatchGameLink, RealRouteAndCountersOfLoopback) {
  CoordinatorHarness h;
  h.config.builtin_servers = one_server;
  auto c = h.start();
  // An old summary is planted to show that the new session's result replaces it.
  testing::on_strand(c, [](CoordinatorState& s) { s.last_link = LinkSummary{1, 2, 0, 0, 0, std::nullopt, false, 0}; });
  open_session(*c, 1);
  LinkSources sources = system_link_sources();
  sources.period = 20ms;
  std::atomic<int> reads{0};
  // Copied before the member is overwritten; otherwise the wrapper would end up calling itself.
  auto read = sources.counters;
  sources.counters = [&, read, c](const std::string& adapter) {
    EXPECT_EQ(adapter, "lo");
    if (++reads >= 3) end_session(*c);
    return read(adapter);
  };
  testing::run_task(h.threads, watch_game_link(c, 1, sources));
  const auto summary = last_link(*c);
  ASSERT_TRUE(summary);
  // The harness clock stands still: every pair of samples has the same time.
  EXPECT_EQ(summary->from, h.wall_seconds);
  EXPECT_EQ(summary->to, h.wall_seconds);
  EXPECT_TRUE(summary->gaps);
  EXPECT_EQ(summary->switches, 0u);
  h.wait_for_log("link during the game: LinkSummary");
  EXPECT_NE(h.wait_for_log("link during the game: LinkSummary").find(
                "link during the game: LinkSummary { from: 1800000000, to: 1800000000, stalls: 0"),
            std::string::npos);
}

TEST(WatchGameLink, ARouteMovingToAnotherAdapterCountsOneSwitch) {
  CoordinatorHarness h;
  h.config.builtin_servers = one_server;
  auto c = h.start();
  open_session(*c, 4);
  ScriptedSources scripted;
  // Six cycles with a lookup every second one give lookups in cycles 1, 3 and 5, answering eth0,
  // eth0 and wlan0. That makes one change of adapter.
  scripted.routes = {"eth0", "eth0", "wlan0"};
  testing::run_task(h.threads, watch_game_link(c, 4, scripted.make(c, 6)));
  const auto summary = last_link(*c);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->switches, 1u);
  EXPECT_TRUE(summary->gaps);  // the marker sample
  EXPECT_EQ(scripted.route_calls, 3u);  // every second cycle here
  const std::string log = h.wait_for_log("link during the game: LinkSummary");
  EXPECT_NE(log.find("link during the game: now through wlan0\n"), std::string::npos) << log;
  // The first adapter found is not a move and is not announced.
  EXPECT_EQ(log.find("now through eth0"), std::string::npos);
}

TEST(WatchGameLink, AnUnknownAdapterIsLoggedAndNothingIsStored) {
  CoordinatorHarness h;
  h.config.builtin_servers = one_server;
  auto c = h.start();
  testing::on_strand(c, [](CoordinatorState& s) { s.last_link = LinkSummary{1, 2, 0, 0, 0, std::nullopt, false, 0}; });
  open_session(*c, 2);
  ScriptedSources scripted;
  scripted.routes = {std::nullopt};
  // The limit of one read has no effect, because counters are not read without an adapter. The
  // route callback ends the session at its third call instead, and looking up in each cycle gets
  // there soonest.
  LinkSources sources = scripted.make(c, 1);
  sources.route_every = 1;
  std::atomic<int> cycles{0};
  sources.route = [&, c](const std::string&) -> std::optional<std::string> {
    if (++cycles >= 3) end_session(*c);
    return std::nullopt;
  };
  testing::run_task(h.threads, watch_game_link(c, 2, sources));
  EXPECT_EQ(last_link(*c), std::nullopt);  // cleared at the start, nothing measured
  EXPECT_EQ(scripted.counter_calls, 0u);
  EXPECT_NE(h.wait_for_log("the adapter to the server is unknown").find(
                "link during the game: the adapter to the server is unknown"),
            std::string::npos);
}

TEST(WatchGameLink, ANewerSessionKeepsTheOldSummaryOut) {
  CoordinatorHarness h;
  h.config.builtin_servers = one_server;
  auto c = h.start();
  open_session(*c, 1);
  ScriptedSources scripted;
  scripted.routes = {"eth0"};
  LinkSources sources = scripted.make(c, 100);
  auto counters = sources.counters;
  std::atomic<int> reads{0};
  sources.counters = [&, counters, c](const std::string& a) {
    // Equality rather than "at least" opens session 2 just once. The watcher of session 1 then
    // still logs its summary but does not store it, as the newest session is no longer its own.
    if (++reads == 3) open_session(*c, 2);  // the game restarted between two looks
    return counters(a);
  };
  testing::run_task(h.threads, watch_game_link(c, 1, sources));
  EXPECT_EQ(last_link(*c), std::nullopt);
  EXPECT_NE(h.wait_for_log("link during the game: LinkSummary").find("link during the game: LinkSummary"),
            std::string::npos);
}

TEST(WatchGameLink, NoServerEndsAtOnceAndTheStopStoresNothing) {
  {
    CoordinatorHarness h;
    // No server is configured in this half, so the watcher returns before its first route lookup.
    auto c = h.start();
    open_session(*c, 1);
    ScriptedSources scripted;
    scripted.routes = {"eth0"};
    testing::run_task(h.threads, watch_game_link(c, 1, scripted.make(c, 100)));
    EXPECT_EQ(scripted.route_calls, 0u);
  }
  CoordinatorHarness h;
  h.config.builtin_servers = one_server;
  auto c = h.start();
  open_session(*c, 1);
  ScriptedSources scripted;
  scripted.routes = {"eth0"};
  // 1000 cycles of 10 ms would take about 10 s, so here it is the stop fired from the counter read
  // that ends the watcher, and the session is still open at that moment.
  LinkSources sources = scripted.make(c, 1000);
  auto counters = sources.counters;
  sources.counters = [counters, c](const std::string& a) {
    c->stop.fire();
    return counters(a);
  };
  testing::run_task(h.threads, watch_game_link(c, 1, sources));
  EXPECT_EQ(last_link(*c), std::nullopt);
}

}  // namespace
}  // namespace kelo
