/*
 * Tests the coordinator's background work: the tick loop with substitute bodies, all loops
 * together, and single passes of the Steam and server loops. Loops are started as futures, ended
 * with the coordinator's stop and awaited with a time limit, so one that hangs fails its test
 * instead of blocking it. Passes run to completion and report whether they did their work or
 * skipped it. State is prepared and read on the coordinator's strand, which the loops share.
 */
#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/loops.hpp"
#include "runtime/tick_loop.hpp"
#include "tests/platform/steam_fixture.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::CoordinatorHarness;

// Only asks whether the future is ready and does not fetch the result, so a loop that ended with
// an exception counts as ended too.
template <class T>
bool ends_within(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

std::size_t snapshot_count(CoordinatorHarness& h) {
  // The harness's list may grow from another thread while a test counts, hence the lock.
  std::lock_guard lock(h.seen_mutex);
  return h.seen_seqs.size();
}

TEST(TickLoop, WakeUpsDuringATickGiveOneMoreTickAndTheStopEndsTheLoop) {
  CoordinatorHarness h;
  h.config.timing.tick_every = 30s;  // only wake-ups start a tick in this test
  auto c = h.start();
  std::atomic<int> ticks{0};
  TickBody tick = [&]() -> asio::awaitable<void> {
    // The ten wake-ups arrive while the first tick is still sleeping. They must merge into one
    // further tick, giving two in total and not eleven.
    if (++ticks == 1) {
      for (int i = 0; i < 10; ++i) c->wake(LoopId::Tick);
      co_await testing::sleep_for(100ms);
    }
  };
  auto loop = asio::co_spawn(testing::task_executor(h.threads), run_tick_loop_with(c, tick), asio::use_future);
  // The first tick takes about 100 ms, so there is ample time for surplus ticks to show, while the
  // 30 s interval cannot have started one.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ticks.load(), 2);
  c->stop.fire();
  EXPECT_TRUE(ends_within(loop, 3000ms));
  // Counted again because the stop must not cause a last tick.
  EXPECT_EQ(ticks.load(), 2);
}

TEST(TickLoop, ATickUnderWayFinishesBeforeTheStopEndsTheLoop) {
  CoordinatorHarness h;
  auto c = h.start();
  std::atomic<bool> finished{false};
  TickBody tick = [&]() -> asio::awaitable<void> {
    // Fired before the tick's own sleep, so a loop that dropped the running tick would end with
    // finished still false.
    c->stop.fire();
    co_await testing::sleep_for(200ms);
    finished = true;
  };
  auto loop = asio::co_spawn(testing::task_executor(h.threads), run_tick_loop_with(c, tick), asio::use_future);
  ASSERT_TRUE(ends_within(loop, 3000ms));
  EXPECT_TRUE(finished.load());
}

// Resting means that the game runs while the launcher's window has no focus. Only the third case
// is resting; a focused window keeps the short interval even during a game.
TEST(TickLoop, RestingStretchesTheInterval) {
  struct Case {
    bool game_running;
    bool focused;
    int min_ticks;
    int max_ticks;
  };
  // 100 ms apart while not resting, 30 s while resting: 900 ms give about 9 or just the first.
  const Case cases[] = {{false, false, 4, 12}, {true, true, 4, 12}, {true, false, 1, 1}};
  for (const Case& k : cases) {
    CoordinatorHarness h;
    h.config.timing.tick_every = 100ms;
    h.config.timing.tick_every_resting = 30s;
    auto c = h.start();
    // Set before the loop starts, so that its first wait already uses the right interval.
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.game_running = k.game_running;
      s.window_focused = k.focused;
    });
    std::atomic<int> ticks{0};
    TickBody tick = [&]() -> asio::awaitable<void> {
      ++ticks;
      co_return;
    };
    auto loop = asio::co_spawn(testing::task_executor(h.threads), run_tick_loop_with(c, tick), asio::use_future);
    std::this_thread::sleep_for(900ms);
    c->stop.fire();
    ASSERT_TRUE(ends_within(loop, 3000ms));
    EXPECT_GE(ticks.load(), k.min_ticks) << k.game_running << k.focused;
    EXPECT_LE(ticks.load(), k.max_ticks) << k.game_running << k.focused;
  }
}

TEST(LoopDriver, TheStopEndsAllNineLoops) {
  // Created before the harness, so the loops find this empty home from their first pass on.
  testing::FakeHome home;  // no Steam here
  CoordinatorHarness h;
  auto c = h.start();
  auto run = asio::co_spawn(testing::task_executor(h.threads), c->run(), asio::use_future);
  std::this_thread::sleep_for(300ms);
  // A zero limit just looks: after 300 ms the loops must still be running, or their end after the
  // stop would prove nothing.
  EXPECT_FALSE(ends_within(run, 0ms));
  c->stop.fire();
  EXPECT_TRUE(ends_within(run, 5000ms));
}

// A Steam client under the fake home with `users` as its accounts file.
void steam_accounts(const testing::FakeHome& home, std::string_view users) {
  testing::put_file(home.steam_root(".local/share/Steam") / "config" / "loginusers.vdf", users);
}

// Doubled braces are single ones in the output. The id and name are inserted unescaped, so they
// must not contain quotes.
std::string account(std::string_view id, std::string_view name) {
  return fmt::format("\"users\"\n{{\n\t\"{}\"\n\t{{\n\t\t\"PersonaName\"\t\t\"{}\"\n\t\t\"MostRecent\"\t\t\"1\"\n\t}}\n}}\n",
                     id, name);
}

TEST(SteamLoop, PublishesOnlyWhenTheAccountChangesAndKeepsItWhenUnreadable) {
  testing::FakeHome home;
  CoordinatorHarness h;
  auto c = h.start();
  // The page shows the local account only to a player signed in to the site.
  testing::on_strand(c, [](CoordinatorState& s) { s.sign_in.key = "k"; });
  const auto pass = [&] { return testing::run_task(h.threads, steam_pass(c)); };
  const auto local_id = [&] {
    return testing::on_strand(c, [](CoordinatorState& s) { return s.local_steam_account ? s.local_steam_account->id : "none"; });
  };

  struct Step {
    const char* what;
    std::optional<std::string> users;  // nothing: Steam removed
    std::string want_id;
    std::size_t new_snapshots;
  };
  // The order matters, as each step starts from the account the one before left stored. The
  // damaged file, for instance, has to keep account ...001 without publishing, and the renaming
  // after it is measured against that kept account.
  const Step steps[] = {
      {"no Steam, nothing stored before", std::nullopt, "none", 0},
      {"an account appears", account("76561198000000001", "One"), "76561198000000001", 1},
      {"the same account again", account("76561198000000001", "One"), "76561198000000001", 0},
      {"the file is caught damaged", std::string("\"users\" {"), "76561198000000001", 0},
      {"only the name changes", account("76561198000000001", "Uno"), "76561198000000001", 1},
      {"another account", account("76561198000000002", "Two"), "76561198000000002", 1},
      {"Steam is gone", std::nullopt, "none", 1},
  };
  for (const Step& step : steps) {
    // The previous step's files go first, so a step without users really has no Steam folder.
    std::filesystem::remove_all(home / ".local");
    if (step.users) steam_accounts(home, *step.users);
    // Taken before the pass, so the difference counts this step's snapshots alone.
    const std::size_t before = snapshot_count(h);
    EXPECT_TRUE(pass()) << step.what;
    EXPECT_EQ(local_id(), step.want_id) << step.what;
    EXPECT_EQ(snapshot_count(h) - before, step.new_snapshots) << step.what;
  }

  testing::on_strand(c, [](CoordinatorState& s) {
    s.game_running = true;
    s.window_focused = false;
  });
  // A new account is there to be found, but the resting pass returns false without reading it, and
  // the id stays "none" from the last step.
  steam_accounts(home, account("76561198000000003", "Three"));
  EXPECT_FALSE(pass());
  EXPECT_EQ(local_id(), "none");
}

KnownServer server_at(std::string id, std::uint16_t query_port) {
  KnownServer s;
  s.id = std::move(id);
  s.name = s.id;
  s.host = "127.0.0.1";
  s.port = 2302;
  s.query_port = query_port;
  return s;
}

TEST(ServersLoop, SixSilentServersAreAskedAtMostFourAtATime) {
  // An empty script means that the server takes the queries on its six ports and answers none, so
  // each query runs until it gives up.
  testing::FakeA2sServer silent(nlohmann::json{{"ports", 6}, {"script", nlohmann::json::array()}});
  CoordinatorHarness h;
  auto c = h.start();
  testing::on_strand(c, [&](CoordinatorState& s) {
    for (std::size_t i = 0; i < 6; ++i) s.servers.push_back(server_at(fmt::format("s{}", i), silent.port(i)));
  });
  EXPECT_TRUE(testing::run_task(h.threads, servers_pass(c)));

  // The first datagram each server saw: four at once, the last two only once a query gave up.
  std::map<std::size_t, double> first;
  // Keeps the earliest datagram of each port; later ones may be repeats of the same query.
  for (const auto& d : silent.received())
    if (!first.count(d.port_index)) first[d.port_index] = d.at_ms;
  ASSERT_EQ(first.size(), 6u);
  std::vector<double> starts;
  for (const auto& [port, at] : first) starts.push_back(at);
  std::sort(starts.begin(), starts.end());
  // Sorted, entries 0 to 3 are the first four queries and start within a second. The fifth starts
  // over two seconds later, once a silent query has freed its place.
  EXPECT_LT(starts[3] - starts[0], 1000.0);
  EXPECT_GT(starts[4] - starts[0], 2000.0);
  testing::on_strand(c, [](CoordinatorState& s) {
    // A server that was asked and stayed silent has an entry with an empty value, which differs
    // from having no entry at all.
    EXPECT_EQ(s.live_servers.size(), 6u);
    for (const auto& [id, live] : s.live_servers) EXPECT_FALSE(live.has_value()) << id;
  });
}

TEST(ServersLoop, APassWhoseRelayFlagChangedStoresNothing) {
  using namespace testing::a2s_bytes;
  for (const bool flip : {false, true}) {
    // The answer comes after 600 ms and the flag changes at about 200 ms, so the change falls in
    // the middle of the pass. The run without the change shows that the same answer is otherwise
    // stored.
    testing::FakeA2sServer server(nlohmann::json{{"info", testing::to_hex(info_payload(Info{}))}, {"delay_ms", 600}});
    CoordinatorHarness h;
    h.config.relay_address = "127.0.0.1";
    auto c = h.start();
    testing::on_strand(c, [&](CoordinatorState& s) { s.servers.push_back(server_at("s1", server.port())); });
    auto pass = asio::co_spawn(testing::task_executor(h.threads), servers_pass(c), asio::use_future);
    std::this_thread::sleep_for(200ms);
    if (flip) testing::on_strand(c, [](CoordinatorState& s) { s.settings.ru_relay = true; });
    ASSERT_TRUE(ends_within(pass, 6000ms));
    testing::on_strand(c, [&](CoordinatorState& s) {
      if (flip) {
        EXPECT_TRUE(s.live_servers.empty());
      } else {
        // Both assertions come before the indexing, because operator[] would itself insert a
        // missing entry.
        ASSERT_TRUE(s.live_servers.count("s1"));
        ASSERT_TRUE(s.live_servers["s1"].has_value());
        EXPECT_EQ(s.live_servers["s1"]->name, "KELO Chernarus");
      }
    });
  }
}

TEST(ServersLoop, ResultsAreStoredOnlyForRecordsStillListedUnchanged) {
  ServerInfo answer;
  answer.name = "up";
  const KnownServer a = server_at("a", 1);
  const KnownServer b = server_at("b", 2);
  KnownServer b_moved = b;
  // The listed record now has query port 3, while the result below was obtained for the one with
  // port 2.
  b_moved.query_port = 3;

  CoordinatorState s;
  s.servers = {a, b_moved};
  s.live_servers["a"] = answer;
  // The flag says which relay setting the pass ran with; false agrees with the state here, so the
  // results are judged record by record.
  merge_query_results(s, false, {{a, std::nullopt}, {b, answer}});
  EXPECT_FALSE(s.live_servers.at("a").has_value()) << "a silent server replaces its earlier answer";
  EXPECT_FALSE(s.live_servers.count("b")) << "the record changed during the pass";

  // Now the flag disagrees with the state, so even the unchanged record "a" keeps its empty value.
  merge_query_results(s, true, {{a, answer}});
  EXPECT_FALSE(s.live_servers.at("a").has_value()) << "the relay flag of the pass differs";
}

TEST(ServersLoop, RestingSkipsThePass) {
  CoordinatorHarness h;
  auto c = h.start();
  testing::on_strand(c, [](CoordinatorState& s) {
    s.game_running = true;
    s.window_focused = false;
    // A server is listed, so the empty result below comes from skipping the pass and not from
    // having nobody to ask.
    s.servers.push_back(server_at("s1", 9));
  });
  EXPECT_FALSE(testing::run_task(h.threads, servers_pass(c)));
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_TRUE(s.live_servers.empty()); });
}

}  // namespace
}  // namespace kelo
