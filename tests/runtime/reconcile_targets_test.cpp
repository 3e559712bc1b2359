/*
 * Checks which loops reconcile_targets wakes after a change to the coordinator state, and what it
 * does to the played-time state on the way. Cases start from a state in which the loops have
 * already taken their targets, change one thing, and compare the returned wakes and the played
 * fields. The weather and admission targets are taken when their passes start, while the played
 * target is recorded by the reconcile itself.
 */
#include "runtime/reconcile_targets.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "runtime/admission_loop.hpp"
#include "runtime/weather_loop.hpp"

namespace kelo {
namespace {

Server listed(std::string id) {
  Server server;
  server.id = std::move(id);
  server.name = "Server " + server.id;
  server.host = "10.0.0.1";
  server.port = 2302;
  return server;
}

// A signed-in launcher with server "a" chosen, whose loops have all run once for it: the weather
// and admission passes took their targets, and the played time was fetched for the key.
CoordinatorState settled(const RuntimeConfig& config) {
  CoordinatorState s;
  s.servers = {listed("a"), listed("b")};
  s.settings.server_id = "a";
  s.catalog.showcase_key = "catalog key";
  s.sign_in.key = "key";
  s.sign_in.generation = 1;
  // The order matters: this first reconcile records the played target, and the two passes then
  // take theirs. Without the passes, the weather and admission wakes would still be pending in the
  // "nothing changed" case.
  reconcile_targets(s, config);
  start_weather_pass(config, s);
  start_admission_pass(config, s);
  auto& played = s.played_state;
  played.values = PlayedList{{"a", 100, std::nullopt}};
  // Equal to the sign-in generation above, which marks the values as fetched for the current key.
  // Raising the generation to 2 in a case makes them stale.
  played.values_generation = 1;
  played.fetched_at = MonotonicTime{} + std::chrono::seconds(5);
  // The first reconcile made the played time due; a finished fetch is imitated by clearing it, so
  // that a later true comes from the change under test.
  played.due = false;
  return s;
}

// A wake holds for weather, admission and played time, in that order. A second reconcile repeats
// the first two, because no pass has started to take the new target, but not the third, whose
// target was stored the first time.
TEST(ReconcileTargets, WakesTheLoopsWhoseTargetMovedAndFollowsTheKeyAndServer) {
  RuntimeConfig config;
  config.cdn_base = "https://cdn.test/";
  struct Case {
    const char* name;
    std::function<void(CoordinatorState&)> change;
    LoopWakes wakes;
    bool played_due;     // a new played target asks at once
    bool values_kept;    // the played values of the same key stay until replaced
  };
  const auto choose = [](const char* id) { return [id](CoordinatorState& s) { s.settings.server_id = id; }; };
  const Case cases[] = {
      {"nothing changed", [](CoordinatorState&) {}, {}, false, true},
      {"another setting", [](CoordinatorState& s) { s.settings.ru_relay = true; }, {}, false, true},
      {"the window lost focus without a game", [](CoordinatorState& s) { s.window_focused = false; }, {}, false,
       true},
      {"another server chosen", choose("b"), {true, true, true}, true, true},
      {"the same server chosen by name", choose("a"), {}, false, true},
      {"another server chosen while the game runs in front",
       [](CoordinatorState& s) {
         // With the game running in front, weather and admission still follow the new server. The
         // played time becomes due without a wake.
         s.settings.server_id = "b";
         s.game_running = true;
       },
       {true, true, false}, true, true},
      {"another server chosen while resting",
       [](CoordinatorState& s) {
         // A running game together with an unfocused window holds back every wake, yet the played
         // time is still marked due, so the change isn't lost.
         s.settings.server_id = "b";
         s.game_running = true;
         s.window_focused = false;
       },
       {false, false, false}, true, true},
      {"another server chosen while unfocused without a game",
       [](CoordinatorState& s) {
         s.settings.server_id = "b";
         s.window_focused = false;
       },
       {true, true, true}, true, true},
      {"the chosen server left the list", [](CoordinatorState& s) { s.servers = {listed("b")}; }, {true, true, true},
       true, true},
      {"the list emptied", [](CoordinatorState& s) { s.servers.clear(); }, {true, true, true}, true, true},
      {"a new sign-in key", [](CoordinatorState& s) { s.sign_in.generation = 2; }, {false, false, true}, true, false},
      {"a new sign-in key while the game runs", [](CoordinatorState& s) {
         // The new generation drops the old key's values at once, even though the running game
         // holds back the wake.
         s.sign_in.generation = 2;
         s.game_running = true;
       },
       {}, true, false},
      {"another catalog showcase key", [](CoordinatorState& s) { s.catalog.showcase_key = "new key"; }, {true, false, false},
       false, true},
      {"the showcase key gone", [](CoordinatorState& s) { s.catalog.showcase_key.reset(); }, {true, false, false}, false,
       true},
      {"the chosen server's own showcase key",
       [](CoordinatorState& s) { s.servers.front().showcase_key = "own key"; }, {true, false, false}, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CoordinatorState s = settled(config);
    const PlayedState before = s.played_state;
    k.change(s);
    EXPECT_EQ(reconcile_targets(s, config), k.wakes);
    const auto& played = s.played_state;
    EXPECT_EQ(played.due, k.played_due);
    EXPECT_EQ(played.values.has_value(), k.values_kept);
    // The fetch time lives and dies with the values: both stay on a server change and both go on a
    // key change.
    EXPECT_EQ(played.fetched_at.has_value(), k.values_kept);
    const KnownServer* selected = selected_server(s);
    ASSERT_TRUE(played.target);
    // When the list is emptied no server is selected, and the target is then the generation with
    // no server id.
    EXPECT_EQ(*played.target, (PlayedTarget{s.sign_in.generation, selected ? std::optional(selected->id) : std::nullopt}));
    // A target that didn't move must leave the played state wholly untouched, including the values
    // and their fetch time.
    if (!k.played_due) {
      EXPECT_EQ(played, before);
    }
    // Done once, the state is consistent: a second reconcile finds nothing more to do.
    EXPECT_EQ(reconcile_targets(s, config), (LoopWakes{k.wakes.weather, k.wakes.admission, false}));
    EXPECT_EQ(played, s.played_state);
  }
}

TEST(ReconcileTargets, ANewPlayedTargetForgetsTheLastFailure) {
  // No data host is configured, so weather and admission have nothing to follow and only the
  // played wake can appear.
  RuntimeConfig config;
  CoordinatorState s = settled(config);
  // The last ask failed: the values went and a retry is scheduled.
  s.played_state.values.reset();
  s.played_state.retry_at = MonotonicTime{} + std::chrono::seconds(60);
  s.played_state.failure_logged = true;
  // The target is unchanged, so the scheduled retry stands and isn't cut short by an unrelated
  // reconcile.
  EXPECT_EQ(reconcile_targets(s, config), LoopWakes{});
  EXPECT_TRUE(s.played_state.retry_at);
  EXPECT_TRUE(s.played_state.failure_logged);

  s.settings.server_id = "b";
  EXPECT_EQ(reconcile_targets(s, config), (LoopWakes{false, false, true}));
  EXPECT_FALSE(s.played_state.retry_at);
  EXPECT_FALSE(s.played_state.failure_logged);
  EXPECT_TRUE(s.played_state.due);
}

TEST(ReconcileTargets, AtStartThePlayedTimeIsDueAndTheLoopsHaveATarget) {
  RuntimeConfig config;
  config.cdn_base = "https://cdn.test/";
  CoordinatorState s;
  s.servers = {listed("a")};
  s.catalog.showcase_key = "catalog key";
  s.sign_in.generation = 1;
  EXPECT_EQ(reconcile_targets(s, config), (LoopWakes{true, true, true}));
  EXPECT_TRUE(s.played_state.due);
  // No server id is set in the settings here, and the target still names "a", the only one listed.
  EXPECT_EQ(s.played_state.target, (PlayedTarget{1, "a"}));

  // Without a data host there are no documents to follow.
  RuntimeConfig bare;
  CoordinatorState quiet;
  quiet.servers = {listed("a")};
  EXPECT_EQ(reconcile_targets(quiet, bare), (LoopWakes{false, false, true}));
}

}  // namespace
}  // namespace kelo
