/*
 * Runs the launcher's blocking steps and the state checks in front of them, with fake programs
 * standing in for steam and xdg-open. The game start and user action tests look at both the
 * outcome of the run and the recorded program arguments, because a run can time out while its step
 * still goes ahead. The later tests set coordinator state on its strand and compare the answer or
 * the exact refusal. Where nothing may start, a short sleep comes before the check in the tests
 * whose wrong start could show up late.
 */
#include "runtime/steps.hpp"

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/selected_mod.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;
using testing::FakePrograms;
using testing::run_task;

// Members are destroyed in reverse order: this fixture lets go of the coordinator before the
// harness it runs on, and of the harness before the fake programs.
struct GameStartTest : ::testing::Test {
  FakePrograms programs;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  testing::TempDir steam_root;

  void SetUp() override {
    programs.add("steam");
    // The server list goes into the configuration before h.start() makes the coordinator. Its id
    // "main" is the one that request() names.
    h.config.builtin_servers = R"([{"id": "main", "name": "Main", "host": "10.0.0.1", "port": 2302}])" "\n";
    c = h.start();
    std::filesystem::create_directories(steam_root / "steamapps" / "common" / "DayZ");
  }

  // Takes config_generation from the live state at the time of the call, so a request goes stale
  // when the state moves on. Tests that need a stale one build it first and change the state
  // afterwards.
  GameStartRequest request() {
    GameStartRequest r;
    r.start.steam = SteamInstall{steam_root.path(), false};
    r.start.game_folder = steam_root / "steamapps" / "common" / "DayZ";
    r.start.connect_args = {"-connect=10.0.0.1", "-port=2302"};
    r.config_generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
    r.server_id = "main";
    r.passport = PassportState::none();
    return r;
  }
};

TEST_F(GameStartTest, AStartedGameHandsSteamTheConnectArguments) {
  auto outcome = run_task(h.threads, launch_game(c, request()));
  ASSERT_EQ(outcome.end, RunEnd::Done);
  EXPECT_EQ(outcome.value, GameStartAnswer::Started);
  const auto runs = programs.wait_for_runs("steam");
  ASSERT_EQ(runs.size(), 1u);
  // The request's connect arguments come last and in their given order, behind the ones
  // launch_game puts in front.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-applaunch", "221100", "-nolauncher", "-connect=10.0.0.1", "-port=2302"}));
}

// A changed world is an ordinary answer, not an error: the run ends in Done with NotStarted. In
// the passport case the request carries 3 while the state already holds 4 for the same server.
TEST_F(GameStartTest, NothingStartsWhenTheWorldMoved) {
  struct Case {
    std::string name;
    bool moved_generation;
    bool newer_passport;
  };
  const Case cases[] = {{"server list replaced", true, false}, {"newer passport accepted", false, true}};
  for (const auto& k : cases) {
    // Built anew for each case. The second request picks up the generation that the first case
    // raised, so only the passport can stop it.
    GameStartRequest r = request();
    if (k.moved_generation) testing::on_strand(c, [](CoordinatorState& s) { ++s.config_generation; });
    if (k.newer_passport) {
      r.passport = PassportState::accepted(3, "b", false);
      testing::on_strand(c, [](CoordinatorState& s) { s.revisions.passports["main"] = 4; });
    }
    auto outcome = run_task(h.threads, launch_game(c, r));
    ASSERT_EQ(outcome.end, RunEnd::Done) << k.name;
    EXPECT_EQ(outcome.value, GameStartAnswer::NotStarted) << k.name;
  }
  // Steam would start as a process of its own, so a wrong start gets a moment to be recorded
  // before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(programs.runs("steam").empty());
}

// The launch stands once its step is under way: a step that outlasts the limit still asks Steam,
// and the launch watch follows what comes of it.
TEST_F(GameStartTest, AStepPastItsLimitStillStartsTheGame) {
  // One pool thread, busy well past the run's limit: the game start waits behind it.
  h.pool = std::make_shared<async::BlockingPool>(1);
  // SetUp has already made a coordinator. This one is started after the pool was swapped, and the
  // request has to be built from its state.
  c = h.start();
  const GameStartRequest r = request();
  std::promise<void> held;
  h.pool->submit("busy", [&held](std::stop_token) {
    held.set_value();
    std::this_thread::sleep_for(600ms);
  });
  // Makes sure the busy job holds the only thread before the launch is queued. Otherwise the
  // launch could run first and never reach its limit.
  held.get_future().wait();
  // The limit of 100 ms passes while the thread is blocked for 600 ms, so the run reports TimedOut
  // with its step still waiting. The step then runs anyway and Steam is asked exactly once.
  const RetryPolicy short_limit{100ms, 0s, 1, true};
  auto outcome = run_task(h.threads, launch_game(c, r, short_limit));
  EXPECT_EQ(outcome.end, RunEnd::TimedOut);
  const auto runs = programs.wait_for_runs("steam");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-applaunch", "221100", "-nolauncher", "-connect=10.0.0.1", "-port=2302"}));
}

TEST_F(GameStartTest, ARefusedLinkIsTheTrysText) {
  GameStartRequest r = request();
  r.start.mods = {ModRef{"123", std::nullopt}};
  // An ordinary file sits where the link for mod 123 would go. The step must leave it and fail
  // before Steam is asked, with its own text as the run's error.
  testing::write_file(r.start.game_folder / "@123", "not a link");
  auto outcome = run_task(h.threads, launch_game(c, r));
  ASSERT_EQ(outcome.end, RunEnd::Failed);
  EXPECT_NE(outcome.error.find("exists and is not a link"), std::string::npos) << outcome.error;
  EXPECT_TRUE(programs.runs("steam").empty());
}

struct UserSteps : ::testing::Test {
  FakePrograms programs;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  void SetUp() override {
    programs.add("xdg-open");
    c = h.start();
  }
  // Runs a step under the user action policy and blocks until its outcome is known, so the tests
  // can compare the ending and the error text directly.
  RunOutcome<Nothing> run(std::string name, BlockingStep<Nothing> s) {
    return run_task(h.threads, run_user_action_step<Nothing>(c->step_runner(), policy::USER_ACTION, std::move(name), std::move(s)));
  }
};

TEST_F(UserSteps, AnHttpLinkIsRefusedAndNothingStarts) {
  // The empty string is refused with the same text as a plain http address, so a missing link
  // needs no case of its own.
  for (const std::string link : {"http://example.org/", ""}) {
    auto outcome = run("open news", step::open_https_url(link));
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    EXPECT_EQ(outcome.error, "not an https address");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

TEST_F(UserSteps, OpeningTheLogMakesAMissingFileAndKeepsAnExistingOne) {
  const auto log = c->platform->log.path;
  // Takes away the log's folder as well as the file, so the folder has to be made again before the
  // file can exist.
  std::filesystem::remove_all(log.parent_path());
  auto outcome = run("open log", step::open_path());
  EXPECT_EQ(outcome.end, RunEnd::Done);
  auto runs = programs.wait_for_runs("xdg-open");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{log.string()}));
  EXPECT_TRUE(std::filesystem::exists(log));

  // Known content replaces the log before the second opening. A step that created the file without
  // looking would empty it.
  testing::write_file(log, "kept\n");
  EXPECT_EQ(run("open log", step::open_path()).end, RunEnd::Done);
  programs.wait_for_runs("xdg-open", 2);
  EXPECT_EQ(testing::read_file(log), "kept\n");
}

TEST_F(UserSteps, OpeningTheServerListCreatesItOnceAndNeverRewritesIt) {
  EXPECT_EQ(run("open config", step::open_servers_file()).end, RunEnd::Done);
  const auto file = h.dir / "servers.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The space after the closing brace is deliberate: parsing the list and writing it back would
  // lose it, so even a rewrite with equal content would be noticed.
  testing::write_file(file, "{\"servers\": []} ");
  EXPECT_EQ(run("open config", step::open_servers_file()).end, RunEnd::Done);
  EXPECT_EQ(testing::read_file(file), "{\"servers\": []} ");
  EXPECT_EQ(programs.wait_for_runs("xdg-open", 2).size(), 2u);
}

// Both hosts are numeric, so no name has to be looked up. The IPv4 text comes back unchanged and
// the IPv6 one gives no result. A link sample without an address likewise has no probes and no
// address.
TEST(PlainCalls, AddressesAndSamplesWithoutAskingAnybody) {
  CoordinatorHarness h;
  auto c = h.start();
  struct Case {
    std::string host;
    std::optional<std::string> ipv4;
  };
  for (const auto& k : {Case{"192.0.2.7", "192.0.2.7"}, Case{"2001:db8::1", std::nullopt}}) {
    auto address = run_task(h.threads, plain::resolve_ipv4(*c, k.host, std::chrono::milliseconds(3000)));
    EXPECT_EQ(address ? std::optional<std::string>(ip_address_text(*address)) : std::nullopt, k.ipv4) << k.host;
  }
  auto sample = run_task(h.threads, plain::sample_server_link(*c, std::nullopt, 2302));
  EXPECT_TRUE(sample.probes.empty());
  EXPECT_FALSE(sample.address);
}

// An install with default values is enough for the first step, whose answer is false. Asking for
// the covers of no names gives an empty set.
TEST(BlockingSteps, TheWorkshopDownloadIsNeverAvailableAndNoNamesNeedNoDisk) {
  CoordinatorHarness h;
  auto c = h.start();
  auto available = run_task(h.threads, run_blocking_step<bool>(c->step_runner(), policy::STEP, "mods available",
                                                              step::check_mods_available(DayzInstall{})));
  EXPECT_EQ(available.value, false);
  auto covers = run_task(h.threads, run_blocking_step<std::set<std::string>>(c->step_runner(), policy::STEP, "covers",
                                                                            step::find_cached_covers({})));
  EXPECT_EQ(covers.value, std::set<std::string>{});
}

// Fills in just the fields that the mod selection and download checks depend on and leaves the
// rest of the verdict at its defaults.
Readiness verdict_for(std::string server, ReadinessState state, std::vector<ModEntry> mods) {
  Readiness r;
  r.server_id = std::move(server);
  r.state = state;
  r.mods = std::move(mods);
  return r;
}

// The verdict belongs to server "a" and lists mod "42". With no server chosen, "a" is used and the
// mod is accepted. The id "4" is refused although "42" begins with it, and with "b" chosen the
// verdict of "a" does not count.
TEST(SelectedMod, OnlyAModOfTheChosenServersVerdictIsAccepted) {
  CoordinatorHarness h;
  h.config.builtin_servers = R"([{"id": "a", "name": "A", "host": "h", "port": 1}, {"id": "b", "name": "B", "host": "h", "port": 2}])" "\n";
  auto c = h.start();
  ModEntry mod;
  mod.id = "42";
  mod.state = ModState::Ready;
  mod.local = "v1";
  testing::on_strand(c, [&](CoordinatorState& s) { s.readiness = verdict_for("a", ReadinessState::Ready, {mod}); });
  struct Case {
    std::optional<std::string> chosen;
    std::string mod;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {{std::nullopt, "42", ""}, {"a", "4", "not a mod of the selected server"},
                        {"b", "42", "not a mod of the selected server"}};
  for (const auto& k : cases) {
    auto answer = testing::on_strand(c, [&](CoordinatorState& s) {
      s.settings.server_id = k.chosen;
      return selected_server_mod(*c, s, k.mod, Action::CheckModFiles);
    });
    if (k.refusal.empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, (SelectedMod{"a", ModState::Ready, "v1"}));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), Problem::action_failed(Action::CheckModFiles, k.refusal));
    }
  }
  // The last case left "b" as the chosen id. With the list emptied, that id has no server to point
  // to, and this refusal comes before any look at the mod.
  auto none = testing::on_strand(c, [&](CoordinatorState& s) {
    s.servers.clear();
    return selected_server_mod(*c, s, "42", Action::RedownloadMod);
  });
  EXPECT_EQ(none.error(), Problem::action_failed(Action::RedownloadMod, "no server selected"));
}

// Where several conditions fail at once, the answer shows which is tested first. With the game
// running nothing is wanted either, yet the answer is Running, so that test comes before the one
// for an empty list.
TEST(DownloadMods, PreconditionsAreTestedInOrder) {
  CoordinatorHarness h;
  h.config.builtin_servers = R"([{"id": "a", "name": "A", "host": "h", "port": 1}])" "\n";
  auto c = h.start();
  ModEntry missing;
  missing.id = "7";
  missing.state = ModState::Missing;
  missing.server = "m1";
  const auto fail = [](std::string text) { return Problem::action_failed(Action::DownloadMods, std::move(text)); };
  struct Case {
    std::string name;
    std::function<void(CoordinatorState&)> set;
    tl::expected<ModsToFetch, Problem> expected;
  };
  const std::vector<Case> cases = {
      {"not offered here", [](CoordinatorState&) {}, tl::unexpected(fail("not available here"))},
      {"game running", [](CoordinatorState& s) { s.mods.available = true; s.game_running = true; },
       tl::unexpected(Problem::of(ProblemCode::Running))},
      {"nothing wanted", [](CoordinatorState& s) { s.mods.available = true; }, tl::unexpected(fail("nothing to download"))},
      {"a missing mod", [&](CoordinatorState& s) {
         s.mods.available = true;
         // The mod's id and its `server` value become the reference to fetch, here "7" with "m1".
         s.readiness = verdict_for("a", ReadinessState::ModsNotReady, {missing});
       }, ModsToFetch{"a", {ModRef{"7", "m1"}}}},
      {"verdict not usable yet", [&](CoordinatorState& s) {
         // The same missing mod as in the case before, but under SteamNotRunning. Mods from a
         // verdict in that state are not taken, so the answer is that there is nothing to
         // download.
         s.mods.available = true;
         s.readiness = verdict_for("a", ReadinessState::SteamNotRunning, {missing});
       }, tl::unexpected(fail("nothing to download"))},
  };
  for (const auto& k : cases) {
    auto answer = testing::on_strand(c, [&](CoordinatorState& s) {
      // The cases share one coordinator, so each field that a case may set is put back first;
      // otherwise a running game would carry over into the next case.
      s.mods.available = false;
      s.game_running = false;
      s.readiness.reset();
      k.set(s);
      return download_mods_step(*c, s);
    });
    EXPECT_EQ(answer, k.expected) << k.name;
  }
}

}  // namespace
}  // namespace kelo

namespace kelo {
namespace {

// An unknown schema gets a text of its own with the schema number and without the document's name.
// The missing document shows the other form, the name followed by the error code.
TEST(DocumentProblems, AnUnknownSchemaIsANewerFormat) {
  EXPECT_EQ(log_text(document_problem_from_fetch("catalog", DocumentError{DocumentErrorCode::UnknownSchema, 2})),
            "newer format (schema 2)");
  EXPECT_EQ(log_text(document_problem_from_fetch("catalog", DocumentError::missing())), "catalog: Missing");
}

}  // namespace
}  // namespace kelo
