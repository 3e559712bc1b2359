/*
 * Plays whole launches and readiness passes against a fake Steam, a fake game server and a
 * coordinator on test folders, then checks the answer, Steam's command lines, the journal, the log
 * and the coordinator's state. Files and configuration are prepared before the coordinator starts;
 * afterwards its state is read and changed on its strand. Many tests hold back the game server's
 * answer, which opens a known window in which something else can change. The machine has no
 * Workshop details unless a test supplies them.
 */
#include "runtime/launch_flow.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "runtime/command_handlers.hpp"
#include "runtime/loops.hpp"
#include "runtime/steam_control.hpp"
#include "tests/runtime/game_machine.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/stuck_file.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::CoordinatorHarness;
using testing::FakeA2sServer;
using testing::GameMachine;

// A ready machine, a game server answering with `mods`, and a coordinator whose list holds that
// server as "main" (with `extra` fields) and, when asked, a second server "other".
struct World {
  // The fake server is built first because the server list needs its port. Each mod is installed
  // with manifest "5", so a Workshop offer of "5" means up to date and "6" means an update is
  // pending. Without mods no record of installed items is written.
  World(const std::vector<std::uint64_t>& mods, json extra = {}, int delay_ms = 0, bool second = false)
      : server(testing::dayz_server_answers(mods, delay_ms)) {
    json servers = json::array({testing::listed_server("main", server.port(), extra)});
    // Both entries lead to the same fake server and differ in id and name, so a test can change
    // the chosen server without a second one to run.
    if (second) servers.push_back(testing::listed_server("other", server.port()));
    GameMachine::prepare(h, servers);
    std::map<std::string, std::string> installed;
    for (const auto id : mods) installed[std::to_string(id)] = "5";
    if (!installed.empty()) machine.install_mods(installed);
  }
  // Call this after the last change to `h.config` or to files the coordinator reads when it
  // starts.
  std::shared_ptr<Coordinator> start() { return c = h.start(); }
  // Gives back the log text even when the needle never shows up, so callers search it again, and
  // some expect not to find it.
  std::string log(const std::string& needle) { return h.wait_for_log(needle); }

  GameMachine machine;
  FakeA2sServer server;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
};

// Blocks until the flow has ended. No problem in the answer means that the launch went through.
std::optional<Problem> launch(World& w) { return testing::run_task(w.h.threads, launch_flow(w.c)); }

// Turns success into "null", so that one string comparison covers both a launch that went through
// and a refusal with all its fields.
std::string answer_text(const std::optional<Problem>& p) { return p ? serialize(*p) : "null"; }

// Counts the A2S info requests. A preparation asks the server once, so the count tells how many
// preparations ran.
std::size_t info_queries(const FakeA2sServer& server) {
  std::size_t n = 0;
  for (const auto& d : server.received())
    if (d.bytes.find("TSource Engine Query") != std::string::npos) ++n;
  return n;
}

TEST(LaunchFlow, StartsTheGameThroughSteamWithTheServersArgumentsAndModLinks) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> mods;
    json extra;
    std::optional<std::string> profile;
    std::string want_run;
  };
  // The server reports its mods last to first, here 2 and then 1559212036, and the command line
  // must have them back in load order: `-mod=@1559212036;@2`.
  const Case cases[] = {
      {"mods, no password, no name", {1559212036, 2}, json::object(), std::nullopt,
       "-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302 -mod=@1559212036;@2"},
      {"no mods, password and name", {}, json{{"password", "s3cret"}}, "Ann",
       "-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302 -password=s3cret -name=Ann"},
  };
  for (const Case& k : cases) {
    World w(k.mods, k.extra);
    auto c = w.start();
    // Set straight in the state, so this name does not pass through settings.json and its check.
    if (k.profile) testing::on_strand(c, [&](CoordinatorState& s) { s.settings.profile_name = k.profile; });
    EXPECT_EQ(answer_text(launch(w)), "null") << k.what;
    // The command runs in a process of its own, so the test waits for its record instead of
    // reading it at once.
    EXPECT_EQ(w.machine.steam.wait_for_runs(1), std::vector<std::string>{k.want_run}) << k.what;
    for (const auto id : k.mods) {
      const fs::path link = w.machine.game_dir() / fmt::format("@{}", id);
      ASSERT_TRUE(fs::is_symlink(link)) << k.what << ": " << link;
      // `equivalent` follows the link, so this proves that it leads to the mod's Workshop folder
      // and not merely that a link exists.
      EXPECT_TRUE(fs::equivalent(link, w.machine.steam_root() / "steamapps/workshop/content/221100" / std::to_string(id)))
          << k.what;
    }
    // The launch is followed: journal, watch and the shown state.
    EXPECT_EQ(json::parse(testing::read_file(w.h.dir / "state" / "launch.json")),
              (json{{"server_id", "main"}, {"started_unix", w.h.wall_seconds}}))
        << k.what;
    // An ASSERT in here leaves the lambda, not the test. It still keeps the lines below it from
    // reading an empty optional.
    testing::on_strand(c, [&](CoordinatorState& s) {
      ASSERT_TRUE(s.launch_record) << k.what;
      EXPECT_EQ(s.launch_record->journal_started_unix, w.h.wall_seconds) << k.what;
      ASSERT_TRUE(s.readiness) << k.what;
      EXPECT_EQ(s.readiness->state, ReadinessState::Launching) << k.what;
    });
    // Waiting for the launch's own line first gives the search for the password a log in which the
    // launch is already described.
    const std::string log = w.log("play: main");
    EXPECT_NE(log.find("play: main"), std::string::npos) << k.what;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the password never reaches the log";
  }
}

// The name in settings.json is the player's own text: it passes the same rule as a name the
// player types before it is shown or given to the game, and a failing one is dropped with a line.
TEST(LaunchFlow, TheSettingsNameIsCheckedBeforeItIsShownOrGivenToTheGame) {
  const std::string base = "-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302";
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> shown;
    const char* error;  // the rule's code in the log line; none for a name that passes
  };
  // The name with the quote brings a `-connect` of its own, which must not end up among Steam's
  // arguments. The name of only spaces starts with U+3000, the wide space, so the trimming has to
  // know more than ASCII blanks.
  const Case cases[] = {
      {"too long", std::string(5000, 'x'), std::nullopt, "TOO_LONG"},
      {"a quote", "Ann\" -connect=10.0.0.1", std::nullopt, "BAD_CHARACTER"},
      {"a backslash", "Ann\\", std::nullopt, "BAD_CHARACTER"},
      {"a control character", "Ann\nBob", std::nullopt, "BAD_CHARACTER"},
      {"only spaces", "\xe3\x80\x80 \t", std::nullopt, "EMPTY"},
      {"spaces to trim", "  Ann Lee \t", "Ann Lee", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    World w({});
    // Written before the start, because that is when the settings are read.
    testing::write_file(w.h.dir / "settings.json", json{{"profile_name", k.name}, {"server_id", "main"}}.dump());
    auto c = w.start();
    EXPECT_EQ(c->snapshot().settings.profile_name, k.shown);
    EXPECT_EQ(answer_text(launch(w)), "null");
    // A dropped name leaves out `-name=` altogether; the launch itself still goes ahead.
    EXPECT_EQ(w.machine.steam.wait_for_runs(1),
              std::vector<std::string>{k.shown ? base + " -name=" + *k.shown : base});
    const std::string log = w.log("play: main");
    // Null for a name that passes, and then the log must not mention the field at all.
    if (k.error) {
      const std::string line = fmt::format("settings: profile_name in settings.json dropped: {}\n", k.error);
      EXPECT_NE(log.find(line), std::string::npos) << log;
      EXPECT_EQ(log.find(k.name), std::string::npos) << "the dropped name itself never reaches the log";
    } else {
      EXPECT_EQ(log.find("profile_name"), std::string::npos) << log;
    }
  }
}

TEST(LaunchFlow, Refusals) {
  struct Case {
    const char* what;
    std::function<void(CoordinatorState&)> set;
    // Null keeps the list that World prepared; an empty array replaces it with a list of no
    // servers. The two must stay distinct.
    json servers;
    std::string want;
  };
  const Case cases[] = {
      {"an update is being installed", [](CoordinatorState& s) { s.update.phase.install = UpdateInstall::Installing; }, json(nullptr),
       R"({"code":"LAUNCHER_UPDATING"})"},
      {"a launch is under way",
       [](CoordinatorState& s) { s.launch_record = LaunchWatch::for_launch(1, MonotonicTime{}); }, json(nullptr),
       R"({"code":"ALREADY_LAUNCHING"})"},
      {"the game runs", [](CoordinatorState& s) { s.game_running = true; }, json(nullptr), R"({"code":"RUNNING"})"},
      {"no server at all", [](CoordinatorState&) {}, json::array(), R"({"code":"CONFIG","error":{"code":"NO_SERVERS"}})"},
  };
  for (const Case& k : cases) {
    World w({});
    // Has to come before the start, as it rewrites the configuration the coordinator is started
    // with.
    if (!k.servers.is_null()) GameMachine::prepare(w.h, k.servers);
    auto c = w.start();
    testing::on_strand(c, k.set);
    EXPECT_EQ(answer_text(launch(w)), k.want) << k.what;
    // No waiting is needed here: the flow has already answered, and a refusal must leave neither a
    // Steam run nor a journal behind.
    EXPECT_TRUE(w.machine.steam.runs().empty()) << k.what;
    EXPECT_FALSE(fs::exists(w.h.dir / "state" / "launch.json")) << k.what;
  }
}

// The server still asks for mod 77 while its files and the record of installed items are gone, so
// one mod is missing. A refusal for this reason also leaves the readiness in the state for the
// player to see.
TEST(LaunchFlow, APlayerWhoCannotPlayGetsTheReadinessNotice) {
  World w({77});
  fs::remove_all(w.machine.steam_root() / "steamapps/workshop");
  auto c = w.start();
  EXPECT_EQ(answer_text(launch(w)), R"({"code":"MODS_MISSING","count":1})");
  EXPECT_TRUE(w.machine.steam.runs().empty());
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(s.readiness->state, ReadinessState::ModsNotReady);
    EXPECT_FALSE(s.launch_record);
  });
}

// Each answer takes 300 ms and the generation goes up about every 100 ms, so no preparation ends
// with the configuration it began with. The flow must give up instead of repeating without end.
TEST(LaunchFlow, AConfigurationChangingDuringEveryPreparationEndsInChangedAfterThreePasses) {
  World w({}, json::object(), 300);
  auto c = w.start();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done) {
      testing::on_strand(c, [](CoordinatorState& s) { ++s.config_generation; });
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto answer = launch(w);
  // Set before the join, or the thread would keep looping and the join would never return.
  done = true;
  changer.join();
  EXPECT_EQ(answer_text(answer), R"({"code":"CHANGED"})");
  // One info query for each preparation, so three passes and no fourth.
  EXPECT_EQ(info_queries(w.server), 3u);
  EXPECT_TRUE(w.machine.steam.runs().empty());
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_FALSE(s.launch_record); });
}

// The client counts as running, so the flow gets as far as starting the command and fails there.
// By then the launch is already recorded, and everything has to be taken back: record, journal and
// shown state.
TEST(LaunchFlow, AFailedSteamStartUndoesTheLaunch) {
  World w({});
  // Steam runs, but its command cannot be started.
  fs::remove(w.machine.steam.dir() / "bin" / "steam");
  auto c = w.start();
  const auto answer = launch(w);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, ProblemCode::ActionFailed);
  EXPECT_NE(serialize(*answer).find("\"LAUNCH\""), std::string::npos) << serialize(*answer);
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.launch_record);
    // The failure goes to the caller as the answer; it is not also kept in the state as a launch
    // problem.
    EXPECT_FALSE(s.launch_problem);
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(s.readiness->state, ReadinessState::Ready);
  });
  EXPECT_FALSE(fs::exists(w.h.dir / "state" / "launch.json"));
  EXPECT_NE(w.log("play failed:").find("play failed: "), std::string::npos);
}

// The first launch is held in its preparation by the 300 ms answer. After 50 ms the second comes
// in, waits for the first to end and only then looks at the state, where it finds the recorded
// launch.
TEST(LaunchFlow, ASecondLaunchWaitsForTheFirstAndFindsItUnderWay) {
  World w({}, json::object(), 300);
  auto c = w.start();
  auto first = asio::co_spawn(testing::task_executor(w.h.threads), launch_flow(c), asio::use_future);
  std::this_thread::sleep_for(50ms);
  const auto second = launch(w);
  EXPECT_EQ(answer_text(first.get()), "null");
  EXPECT_EQ(answer_text(second), R"({"code":"ALREADY_LAUNCHING"})");
  // Two launches were asked for, yet Steam was called once.
  EXPECT_EQ(w.machine.steam.wait_for_runs(1).size(), 1u);
}

TEST(Readiness, AGoodSetupIsReadyAndTheWorkshopIsAskedOnceWithinItsCacheTime) {
  World w({1559212036});
  // The same manifest as the installed one, so no update is pending and the mod counts as ready.
  w.machine.workshop_offers({{"1559212036", "5"}});
  auto c = w.start();
  testing::run_task(w.h.threads, readiness_tick(c));
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(s.readiness->state, ReadinessState::Ready);
    EXPECT_EQ(serialize(s.readiness->notice), R"({"code":"READY"})");
    ASSERT_TRUE(s.readiness->server);
    // The list calls this server "main", so the name shown is not the list's.
    EXPECT_EQ(s.readiness->server->name, "KELO Chernarus");
    ASSERT_EQ(s.readiness->mods.size(), 1u);
    EXPECT_EQ(s.readiness->mods[0].state, ModState::Ready);
    // The name comes from the server's mod list; the Workshop answer used here carries no title.
    EXPECT_EQ(s.readiness->mods[0].name, "Mod 1559212036");
    // Checked first because `[]` on the next line would insert a missing entry.
    ASSERT_TRUE(s.live_servers.count("main"));
    EXPECT_TRUE(s.live_servers["main"].has_value());
  });
  EXPECT_NE(w.log("readiness main: Ready").find("readiness main: Ready, notice Ready"), std::string::npos);
  // Follows at once, well within the cache time, so it must not run curl again.
  testing::run_task(w.h.threads, readiness_tick(c));
  EXPECT_EQ(w.machine.web.runs("curl").size(), 1u) << "the details are kept for 300 s";
}

// Once the game (or Steam with it) is no longer found, its folders are forgotten: nothing may
// look for crash dumps or remove mods in an installation that is gone.
TEST(Readiness, AGameNoLongerFoundIsForgotten) {
  struct Case {
    const char* what;
    // The first row removes the game's manifest and leaves Steam in place; the second removes the
    // tree that holds Steam itself.
    const char* removed;  // under the fake home
    ReadinessState state;
  };
  const Case cases[] = {
      {"the game is uninstalled", ".local/share/Steam/steamapps/appmanifest_221100.acf", ReadinessState::DayzNotFound},
      {"Steam is gone", ".local", ReadinessState::SteamNotFound},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    World w({});
    auto c = w.start();
    testing::run_task(w.h.threads, readiness_tick(c));
    // Makes sure that the game was found at first; otherwise the later check for an empty install
    // would prove nothing.
    ASSERT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.dayz_install.has_value(); }));
    fs::remove_all(w.machine.steam.home() / k.removed);
    testing::run_task(w.h.threads, readiness_tick(c));
    testing::on_strand(c, [&](CoordinatorState& s) {
      ASSERT_TRUE(s.readiness);
      EXPECT_EQ(s.readiness->state, k.state);
      EXPECT_FALSE(s.dayz_install);
    });
    // With the install forgotten there is no place to look, so the search gives no result at all.
    EXPECT_FALSE(testing::run_task(w.h.threads, crash_dumps(c)).has_value());
  }
}

// Steam's library list on a share that stops answering once the game was found says nothing
// about the game: the readiness and the launch go on with the game found before, and the log
// says why, once.
TEST(Readiness, ALibraryListThatStopsAnsweringKeepsTheGameFoundBefore) {
  World w({});
  auto c = w.start();
  testing::run_task(w.h.threads, readiness_tick(c));
  // Booting stands for "no readiness yet", so an empty state fails the comparison without being
  // read.
  ASSERT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.readiness ? s.readiness->state : ReadinessState::Booting; }),
            ReadinessState::Ready);
  // Let go before the harness joins the pool's threads.
  testing::StuckFile library(w.machine.steam_root() / "steamapps" / "libraryfolders.vdf");

  // The first pass waits out the look's limit; the next ones are turned away at once while it hangs.
  for (int pass = 0; pass < 2; ++pass) testing::run_task(w.h.threads, readiness_tick(c));
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(s.readiness->state, ReadinessState::Ready);
    EXPECT_EQ(serialize(s.readiness->notice), R"({"code":"READY"})");
    EXPECT_TRUE(s.dayz_install);
  });
  EXPECT_EQ(answer_text(launch(w)), "null");
  EXPECT_EQ(w.machine.steam.wait_for_runs(1),
            std::vector<std::string>{"-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302"});
  const std::string line = "Steam's library list did not answer in time: keeping the game found before";
  // By now two readiness passes and a launch have gone by with the list hanging, and still the
  // line may stand in the log once.
  const std::string log = w.log(line);
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once while the list stays silent: " << log;
}

TEST(Readiness, AReadinessOfAServerNoLongerChosenIsDropped) {
  // The 600 ms answer is still on its way when the choice changes after 250 ms, so the pass ends
  // with a result for a server that is no longer chosen.
  World w({}, json::object(), 600, true);
  auto c = w.start();
  auto tick = asio::co_spawn(testing::task_executor(w.h.threads), readiness_tick(c), asio::use_future);
  std::this_thread::sleep_for(250ms);
  testing::on_strand(c, [](CoordinatorState& s) {
    s.settings.server_id = "other";
    // The state is edited directly here, so the test itself must raise the generation that marks a
    // changed configuration.
    ++s.config_generation;
  });
  tick.get();
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_FALSE(s.readiness); });
  // Nothing may be logged for "main" either: the result is dropped before it is reported.
  EXPECT_EQ(w.log("readiness main").find("readiness main"), std::string::npos);
}

// A refresh whose query went out before the relay was switched on does not show what the server's
// own address answered once the switch has emptied the live states.
TEST(Readiness, AnAnswerThroughTheAddressOfBeforeARelaySwitchIsNotShown) {
  World w({}, json::object(), 600);
  w.h.config.relay_address = "127.0.0.2";
  auto c = w.start();
  auto tick = asio::co_spawn(testing::task_executor(w.h.threads), readiness_tick(c), asio::use_future);
  // Waits until the query has really arrived instead of sleeping for a guessed time. From then on
  // the 600 ms delay leaves room for the switch before the answer.
  ASSERT_FALSE(w.server.wait_for(1).empty()) << "the query never went out";
  auto switched = testing::run_task(w.h.threads, set_ru_relay_command(c, true));
  ASSERT_TRUE(switched) << debug_text(switched.error());
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_TRUE(s.live_servers.empty()); });
  // Now the late answer has come in. It must not put "main" back into the list that the switch
  // emptied.
  tick.get();
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.live_servers.contains("main")) << "a ping taken through the server's own address is shown";
  });
}

TEST(Readiness, TheRelayIsAskedAndConnectedToWhenChosen) {
  // The server's own address answers nothing; the relay is the fake server.
  World w({}, json{{"host", "127.0.0.2"}});
  w.h.config.relay_address = "127.0.0.1";
  auto c = w.start();
  testing::on_strand(c, [](CoordinatorState& s) { s.settings.ru_relay = true; });
  EXPECT_EQ(answer_text(launch(w)), "null");
  EXPECT_EQ(w.machine.steam.wait_for_runs(1),
            std::vector<std::string>{"-applaunch 221100 -nolauncher -connect=127.0.0.1 -port=2302"});
}

TEST(Readiness, PendingModUpdatesWarnThePlayerThenRestartSteam) {
  World w({1559212036});
  // Newer than the installed manifest "5", which makes one update pending.
  w.machine.workshop_offers({{"1559212036", "6"}});
  // Short enough for a test: the sleep of 350 ms further down outlasts it, so the second pass
  // finds the warning old enough to act on.
  w.h.config.timing.restart_settle = 300ms;
  w.h.config.timing.steam_close_wait = 2s;
  auto c = w.start();
  testing::on_strand(c, [](CoordinatorState& s) { s.settings.steam_restart_auto = true; });
  testing::run_task(w.h.threads, readiness_tick(c));
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(serialize(s.readiness->notice), R"({"code":"MODS_UPDATE_PENDING","count":1})");
  });
  const std::string warned = "Steam restart for mod updates: player warned";
  EXPECT_NE(w.log(warned).find(warned), std::string::npos);
  EXPECT_TRUE(c->snapshot().steam_restart_warning);
  EXPECT_TRUE(w.machine.steam.runs().empty()) << "a warning first";

  std::this_thread::sleep_for(350ms);
  testing::run_task(w.h.threads, readiness_tick(c));
  // First the request to close, then a start without arguments, which is recorded as an empty
  // string.
  EXPECT_EQ(w.machine.steam.wait_for_runs(2), (std::vector<std::string>{"-shutdown", ""}));
}

// World's server answers its queries, so this test builds its parts by hand around one whose
// script is empty. Time is the harness's clock, moved by the test, so the 91 seconds are not
// waited out.
TEST(Readiness, ASilentServerIsUnreachableAfter60SecondsWhileItsAdmissionRecordIsFresh) {
  GameMachine machine;
  FakeA2sServer silent(json{{"script", json::array()}});
  CoordinatorHarness h;
  GameMachine::prepare(h, json::array({testing::listed_server("main", silent.port())}));
  auto c = h.start();
  const std::uint64_t t0 = h.wall_seconds;
  struct Pass {
    std::uint64_t at;        // seconds after the first unanswered query
    std::uint64_t observed;  // of the admission record, seconds after t0
    std::string want;
  };
  // In the first three rows the record is as new as the pass, so only the silence grows: 59 s is
  // still "unavailable", 61 s is "unreachable". The last row has been silent even longer, but its
  // old record no longer supports the stronger notice.
  const Pass passes[] = {
      {0, 0, R"({"code":"SERVER_UNAVAILABLE"})"},
      {59, 59, R"({"code":"SERVER_UNAVAILABLE"})"},
      {61, 61, R"({"code":"SERVER_UNREACHABLE"})"},
      {91, 0, R"({"code":"SERVER_UNAVAILABLE"})"},  // the record is 91 s old: as if there were none
  };
  for (const Pass& p : passes) {
    h.wall_seconds = t0 + p.at;
    // Put in anew before each pass, so that the record's age is exactly `at` minus `observed`: 0,
    // 0, 0 and 91 s.
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.admission_state.target = AdmissionTarget{"main", "https://cdn.invalid/instances/main/admission.json"};
      s.admission_state.record = AdmissionRecord{std::nullopt, std::nullopt, t0 + p.observed, std::nullopt};
    });
    testing::run_task(h.threads, readiness_tick(c));
    testing::on_strand(c, [&](CoordinatorState& s) {
      ASSERT_TRUE(s.readiness) << p.at;
      EXPECT_EQ(serialize(s.readiness->notice), p.want) << "at " << p.at << " s";
    });
  }
}

}  // namespace
}  // namespace kelo
