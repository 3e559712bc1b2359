/*
 * Runs the Steam control commands and the automatic restart for mod updates against a fake Steam
 * client, and judges them by the arguments that client was run with, the log text and the
 * published snapshots. Closing or restarting goes through tasks on the harness threads, while the
 * restart for mods is driven by repeated calls to steam_restart_step on the coordinator's strand.
 * Between those calls the tests sleep past the settle time, since a warning has to come first and
 * can be declined or called off before the restart.
 */
#include <gtest/gtest.h>

#include "core/mods_wanted.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/restart_for_mods.hpp"
#include "runtime/steam_control.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;
using testing::FakeSteam;

// The log once `needle` is in it; Steam's shutdown may take a few seconds.
std::string wait_log(CoordinatorHarness& h, const std::string& needle) {
  std::string log;
  // Calls the harness's own wait up to five times and stops once the text is there. On a miss the
  // last log is returned as it is, so callers still have to search it.
  for (int i = 0; i < 5 && log.find(needle) == std::string::npos; ++i) log = h.wait_for_log(needle);
  return log;
}

// Reduces the seen snapshots to the changes of steam_restarting: false, false, true, true, false
// becomes false, true, false. Snapshots published for other reasons therefore do not disturb the
// comparison.
std::vector<bool> restarting_flags(CoordinatorHarness& h) {
  std::lock_guard lock(h.seen_mutex);
  std::vector<bool> flags;
  for (const auto& s : h.seen_snapshots)
    if (flags.empty() || flags.back() != s.steam_restarting) flags.push_back(s.steam_restarting);
  return flags;
}

// These cases look at the machine's process list, so they run one after another.
TEST(SteamControl, CloseSteamAsksOnlyARunningClientAndWatchesItGo) {
  struct Case {
    const char* what;
    bool running;
    bool ignores_shutdown;
    // True also when no client ran at all: the question is whether Steam is gone, not whether it
    // was told to go.
    bool want_closed;
    std::vector<std::string> want_runs;
  };
  const Case cases[] = {
      {"the client obeys", true, false, true, {"-shutdown"}},
      {"the client stays past the limit", true, true, false, {"-shutdown"}},
      {"no client runs: nothing is sent", false, false, true, {}},
  };
  for (const Case& k : cases) {
    FakeSteam steam;
    if (k.running) steam.start_client();
    if (k.ignores_shutdown) steam.ignore_shutdown();
    CoordinatorHarness h;
    // Bounds how long the stubborn client is watched. The check below asks for at least 1.4 s, a
    // little under this limit to leave room for timer slack.
    h.config.timing.steam_close_wait = 1500ms;
    auto c = h.start();
    auto install = testing::run_task(h.threads, steam_for_action(c, Action::StartSteam));
    ASSERT_TRUE(install) << k.what << ": " << debug_text(install.error());
    const testing::Stopwatch clock;
    auto closed = testing::run_task(h.threads, close_steam(c, *install, Action::StartSteam));
    ASSERT_TRUE(closed) << k.what << ": " << debug_text(closed.error());
    EXPECT_EQ(*closed, k.want_closed) << k.what;
    // An early give-up would answer false as well, so the elapsed time is what shows that the wait
    // was used in full.
    if (!k.want_closed) {
      EXPECT_GE(clock.seconds(), 1.4) << k.what;
    }
    EXPECT_EQ(steam.runs(), k.want_runs) << k.what;
    testing::on_strand(c, [&](CoordinatorState& s) { EXPECT_EQ(s.steam_state.steam_action, 1) << k.what; });
  }
}

// A restart is a shutdown followed by a start without arguments, which the fake client records as
// an empty string. The flag has to go up and come down again, or the page would show a restart
// that never ends.
TEST(SteamControl, RestartSteamShowsItsFlagAndStartsTheClientAgain) {
  FakeSteam steam;
  steam.start_client();
  CoordinatorHarness h;
  auto c = h.start();
  auto restarted = testing::run_task(h.threads, restart_steam(c));
  ASSERT_TRUE(restarted) << debug_text(restarted.error());
  EXPECT_EQ(steam.wait_for_runs(2), (std::vector<std::string>{"-shutdown", ""}));
  EXPECT_EQ(restarting_flags(h), (std::vector<bool>{false, true, false}));
  EXPECT_NE(wait_log(h, "restarted Steam").find("restarted Steam"), std::string::npos);
  // Closing alone leaves 1 here, as the test above expects; a completed restart ends on 2.
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_EQ(s.steam_state.steam_action, 2); });
  // The launcher's own variables never reach Steam.
  EXPECT_EQ(steam.environment().find("KELO_"), std::string::npos);
}

TEST(SteamControl, ALinkGoesToTheClientAndAMissingClientIsNotFound) {
  FakeSteam steam;
  steam.start_client();
  CoordinatorHarness h;
  auto c = h.start();
  auto opened = testing::run_task(h.threads, open_steam_url(c, "steam://open/downloads", Action::OpenDownloads));
  EXPECT_TRUE(opened);
  EXPECT_EQ(steam.wait_for_runs(1), (std::vector<std::string>{"steam://open/downloads"}));

  // The install disappears while the coordinator stays up, so this lookup has to notice the change
  // on disk instead of relying on anything found earlier.
  std::filesystem::remove_all(steam.home() / ".local");
  auto missing = testing::run_task(h.threads, steam_for_action(c, Action::StartSteam));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Problem::of(ProblemCode::SteamNotFound));
  EXPECT_FALSE(testing::run_task(h.threads, crash_dumps(c)).has_value()) << "no game found yet";
}

// A small verdict from which pending_mod_updates has something to return: one mod in UpdatePending
// and a notice that counts it. Its server id matches the server the tests put into the state.
Readiness update_pending_verdict() {
  Readiness r;
  r.server_id = "s1";
  r.state = ReadinessState::ModsNotReady;
  r.notice = Problem::with_count(ProblemCode::ModsUpdatePending, 1);
  ModEntry mod;
  mod.id = "100";
  mod.state = ModState::UpdatePending;
  mod.workshop = "7";
  r.mods.push_back(mod);
  return r;
}

// Each case makes the same steam_restart_step call three times: the first warns, the second
// restarts or calls off, the third must not warn again. The list passed in never names a game, so
// one started after the warning can only be found by a fresh look at the running processes.
TEST(SteamRestartForMods, WarnsThenRestartsOrCallsOffWhenTheGameAppears) {
  struct Case {
    const char* game_process;  // started between the warning and the restart; nullptr: none
    const char* want_log;
    // Two runs are the shutdown and the new start; a restart that is called off must not even send
    // the shutdown.
    std::size_t want_runs;
  };
  const Case cases[] = {
      {nullptr, "restarted Steam", 2},
      {"dayz_x64.exe", "Steam restart for mod updates: called off, things changed meanwhile", 0},
      {"dayz_be.exe", "Steam restart for mod updates: called off, things changed meanwhile", 0},
  };
  for (const Case& k : cases) {
    FakeSteam steam;
    steam.start_client();
    CoordinatorHarness h;
    h.config.timing.restart_settle = 300ms;
    h.config.timing.restart_cooldown = 2s;
    h.config.timing.steam_close_wait = 3s;
    auto c = h.start();
    const Readiness verdict = update_pending_verdict();
    testing::on_strand(c, [&](CoordinatorState& s) {
      KnownServer server;
      server.id = "s1";
      server.host = "127.0.0.1";
      s.servers = {server};
      s.readiness = verdict;
      s.settings.steam_restart_auto = true;
    });
    const auto pending = pending_mod_updates(verdict);
    ASSERT_TRUE(pending);
    const ProcessList quiet{"bash", "steam"};

    testing::in_strand(c, [&] { return steam_restart_step(c, pending, quiet); });
    EXPECT_NE(wait_log(h, "player warned").find("Steam restart for mod updates: player warned"), std::string::npos);
    EXPECT_TRUE(c->snapshot().steam_restart_warning);

    std::optional<testing::FakeProcess> game;
    if (k.game_process) game.emplace(steam.dir() / "game", k.game_process);
    // 400 ms is past the settle time of 300 ms, so the next step finds the warning due and has to
    // decide.
    std::this_thread::sleep_for(400ms);
    testing::in_strand(c, [&] { return steam_restart_step(c, pending, quiet); });
    const std::string log = wait_log(h, k.want_log);
    EXPECT_NE(log.find(k.want_log), std::string::npos) << log;
    EXPECT_EQ(steam.wait_for_runs(k.want_runs).size(), k.want_runs) << log;
    if (k.want_runs) {
      EXPECT_NE(log.find("restarting Steam by itself: mods wait for Steam to fetch them"), std::string::npos);
    }

    // Whatever happened, the same updates are not warned about again.
    testing::in_strand(c, [&] { return steam_restart_step(c, pending, quiet); });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(c->snapshot().steam_restart_warning);
  }
}

// Declines three times: before any warning, during one, and after it was dropped. Each call
// answers null, but only the middle one may change the snapshot and write a line.
TEST(SteamRestartForMods, ADeclinedWarningIsDroppedAndItsUpdatesAreNotRestartedFor) {
  FakeSteam steam;
  steam.start_client();
  CoordinatorHarness h;
  h.config.timing.restart_settle = 300ms;
  auto c = h.start();
  const Readiness verdict = update_pending_verdict();
  testing::on_strand(c, [&](CoordinatorState& s) {
    KnownServer server;
    server.id = "s1";
    server.host = "127.0.0.1";
    s.servers = {server};
    s.readiness = verdict;
    s.settings.steam_restart_auto = true;
  });
  const auto pending = pending_mod_updates(verdict);
  ASSERT_TRUE(pending);
  const ProcessList quiet{"bash", "steam"};

  // Nothing to decline: no line, no publication.
  auto seq = c->snapshot().seq;
  EXPECT_EQ(testing::run_task(h.threads, decline_steam_restart_command(c)), nlohmann::json(nullptr));
  EXPECT_EQ(c->snapshot().seq, seq);

  testing::in_strand(c, [&] { return steam_restart_step(c, pending, quiet); });
  ASSERT_TRUE(c->snapshot().steam_restart_warning);
  EXPECT_EQ(testing::run_task(h.threads, decline_steam_restart_command(c)), nlohmann::json(nullptr));
  EXPECT_FALSE(c->snapshot().steam_restart_warning);
  // Read again because the accepted decline has published a snapshot without the warning. The
  // repeated decline must leave this number alone.
  seq = c->snapshot().seq;
  EXPECT_EQ(testing::run_task(h.threads, decline_steam_restart_command(c)), nlohmann::json(nullptr));
  EXPECT_EQ(c->snapshot().seq, seq);

  // Past the time the warning would have run, the same updates start no restart.
  std::this_thread::sleep_for(400ms);
  testing::in_strand(c, [&] { return steam_restart_step(c, pending, quiet); });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(c->snapshot().steam_restart_warning);
  EXPECT_TRUE(steam.runs().empty());
  // A marker written last. Once it can be read, the earlier lines are there too, so a line that is
  // not found is absent and not merely late.
  c->log("end of test");
  const std::string log = wait_log(h, "end of test");
  const std::string line = "Steam restart for mod updates: declined";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The search goes on one character after the first hit. Had there been none, npos + 1 wraps to 0
  // and this finds nothing either, so it is the check above that reports a missing line.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "declined once only\n" << log;
  EXPECT_EQ(log.find("restarting Steam by itself"), std::string::npos) << log;
}

// No list means that the processes could not be told, which counts as a game that may be running.
// An empty list is a real answer and lets the restart go on.
TEST(SteamRestartForMods, GameNotRunningNeedsAListWithoutTheGameOrItsLauncher) {
  struct Case {
    std::optional<ProcessList> list;
    bool want;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {ProcessList{}, true},
      {ProcessList{"steam", "bash"}, true},
      {ProcessList{"dayz_x64.exe"}, false},
      {ProcessList{"dayz_be.exe"}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(game_not_running(k.list), k.want);
}

}  // namespace
}  // namespace kelo
