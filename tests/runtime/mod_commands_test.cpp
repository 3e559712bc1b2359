#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/mod_files.hpp"
#include "platform/workshop_items.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/steam_control.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CoordinatorHarness;

constexpr const char* kRecord =
    "\"AppWorkshop\"\n{\n\t\"appid\"\t\t\"221100\"\n\t\"WorkshopItemsInstalled\"\n\t{\n"
    "\t\t\"123\"\n\t\t{\n\t\t\t\"size\"\t\t\"6\"\n\t\t}\n\t}\n}\n";

// A game library holding one installed mod, and a coordinator whose chosen server lists it.
struct ModFixture {
  testing::TempDir library;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;

  explicit ModFixture(ModState state = ModState::Ready, TimingConfig timing = {}) {
    fs::create_directories(workshop_record_path(library.path()).parent_path());
    fs::create_directories(workshop_content_dir(library.path(), "123") / "addons");
    testing::write_file(workshop_record_path(library.path()), kRecord);
    testing::write_file(workshop_content_dir(library.path(), "123") / "addons" / "a.pbo", "x");
    h.config.builtin_servers = R"([{"id": "main", "name": "Main", "host": "127.0.0.1", "port": 2302}])";
    h.config.timing = timing;
    c = h.start();
    testing::on_strand(c, [&](CoordinatorState& s) {
      Readiness r;
      r.server_id = "main";
      r.mods.push_back(ModEntry{"123", "Mod", state, "v1", std::nullopt, std::nullopt});
      s.readiness = r;
      DayzInstall dayz;
      dayz.library = library.path();
      dayz.game_dir = library / "steamapps" / "common" / "DayZ";
      s.dayz_install = dayz;
    });
  }

  CommandResult run(CommandTask task) { return testing::run_task(h.threads, std::move(task)); }

  std::vector<std::optional<ModCheckPhase>> shown_phases() {
    std::lock_guard lock(h.seen_mutex);
    std::vector<std::optional<ModCheckPhase>> out;
    for (const auto& s : h.seen_snapshots) {
      std::optional<ModCheckPhase> p;
      if (s.mod_check) p = s.mod_check->phase;
      if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
  }
};

TEST(ModCommands, ResultLineNamesEveryFault) {
  struct Case {
    std::vector<ModFault> faults;
    std::optional<std::uint64_t> recorded;
    std::string want;
  };
  const Case cases[] = {
      {{}, 6, "mod 7 files: [] (40 bytes on disk, Steam recorded Some(6))"},
      {{mod_fault::NoFolder{}}, std::nullopt, "mod 7 files: [NoFolder] (40 bytes on disk, Steam recorded None)"},
      {{mod_fault::NoAddons{}, mod_fault::Unsigned{2}, mod_fault::Damaged{{"a.pbo", "b.pbo"}}, mod_fault::Smaller{9},
        mod_fault::Unreadable{}},
       std::nullopt,
       "mod 7 files: [NoAddons, Unsigned { count: 2 }, Damaged { names: [\"a.pbo\", \"b.pbo\"] }, "
       "Smaller { missing: 9 }, Unreadable] (40 bytes on disk, Steam recorded None)"},
  };
  for (const auto& k : cases) {
    ModScan scan;
    scan.size_on_disk = 40;
    scan.expected_size = k.recorded;
    EXPECT_EQ(mod_check_line("7", k.faults, scan), k.want);
  }
}

TEST(ModCommands, CheckPublishesItsProgressAndLogsTheResult) {
  ModFixture f;
  auto checked = f.run(check_mod_files_command(f.c, "123"));
  ASSERT_TRUE(checked) << debug_text(checked.error());
  EXPECT_EQ(f.shown_phases(), (std::vector<std::optional<ModCheckPhase>>{std::nullopt, ModCheckPhase::Checking,
                                                                         ModCheckPhase::Done}));
  const std::string log = f.h.wait_for_log("mod 123 files: ");
  EXPECT_NE(log.find("mod 123 files: ["), std::string::npos) << log;
  EXPECT_NE(log.find("Steam recorded Some(6))"), std::string::npos) << log;

  auto other = f.run(check_mod_files_command(f.c, "999"));
  EXPECT_EQ(other.error(), Problem::action_failed(Action::CheckModFiles, "not a mod of the selected server"));
}

TEST(ModCommands, CheckRefusals) {
  {
    ModFixture f(ModState::Missing);
    auto r = f.run(check_mod_files_command(f.c, "123"));
    EXPECT_EQ(r.error(), Problem::action_failed(Action::CheckModFiles, "the mod is not on disk"));
  }
  {
    ModFixture f;
    testing::on_strand(f.c, [](CoordinatorState& s) { s.dayz_install.reset(); });
    auto r = f.run(check_mod_files_command(f.c, "123"));
    EXPECT_EQ(r.error(), Problem::action_failed(Action::CheckModFiles, "game not found"));
  }
  {
    // A check under way: nothing is started and the running one is left alone.
    ModFixture f;
    const ModCheckState running{"main", "555", std::nullopt, ModCheckPhase::Checking, {}};
    testing::on_strand(f.c, [&](CoordinatorState& s) { s.mods.check = running; });
    auto r = f.run(check_mod_files_command(f.c, "123"));
    EXPECT_TRUE(r);
    testing::on_strand(f.c, [&](CoordinatorState& s) { EXPECT_EQ(s.mods.check, running); });
  }
}

TEST(ModCommands, RedownloadRemovesTheFilesAndStartsSteam) {
  testing::FakeSteam steam;
  ModFixture f;
  auto refused = f.run(redownload_mod_command(f.c, "123"));
  EXPECT_EQ(refused.error(), Problem::action_failed(Action::RedownloadMod, "the mod's files were not looked at"));
  EXPECT_TRUE(steam.runs().empty());

  ASSERT_TRUE(f.run(check_mod_files_command(f.c, "123")));
  auto done = f.run(redownload_mod_command(f.c, "123"));
  ASSERT_TRUE(done) << debug_text(done.error());
  EXPECT_FALSE(fs::exists(workshop_content_dir(f.library.path(), "123")));
  EXPECT_EQ(testing::read_file(workshop_record_path(f.library.path())).find("\"123\""), std::string::npos);
  // Steam did not run, so it is only started.
  EXPECT_EQ(steam.wait_for_runs(1), (std::vector<std::string>{""}));
  EXPECT_EQ(f.shown_phases().back(), std::nullopt);
  bool restarting_shown = false;
  {
    std::lock_guard lock(f.h.seen_mutex);
    for (const auto& s : f.h.seen_snapshots) restarting_shown = restarting_shown || s.steam_restarting;
    EXPECT_FALSE(f.h.seen_snapshots.back().steam_restarting);
  }
  EXPECT_TRUE(restarting_shown);
  const std::string log = f.h.wait_for_log("removed mod 123 and started Steam to fetch it again");
  EXPECT_NE(log.find("removed mod 123 and started Steam to fetch it again"), std::string::npos);
}

const Problem kRemovalRefusal = Problem::action_failed(Action::StartSteam, "Steam is closed while a mod is removed");

// While the re-download has Steam closed for the removal, every other Steam action is refused;
// the re-download itself still finds Steam.
TEST(ModCommands, OtherSteamActionsAreRefusedWhileTheRedownloadHasSteamClosed) {
  testing::FakeSteam steam;
  steam.start_client();
  steam.ignore_shutdown();  // keeps the re-download waiting for Steam to go
  TimingConfig slow_close;
  slow_close.steam_close_wait = 3s;
  ModFixture f(ModState::Ready, slow_close);
  ASSERT_TRUE(f.run(check_mod_files_command(f.c, "123")));

  auto redownload = boost::asio::co_spawn(testing::task_executor(f.h.threads), redownload_mod_command(f.c, "123"),
                                          boost::asio::use_future);
  ASSERT_EQ(steam.wait_for_runs(1), (std::vector<std::string>{"-shutdown"}));
  auto during = testing::run_task(f.h.threads, steam_for_action(f.c, Action::StartSteam));
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error(), kRemovalRefusal);
  EXPECT_TRUE(testing::run_task(f.h.threads, steam_for_action(f.c, Action::RedownloadMod)));
  ASSERT_EQ(redownload.wait_for(20s), std::future_status::ready);
  const auto outcome = redownload.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Problem::action_failed(Action::RedownloadMod, "Steam did not close in time"));
  EXPECT_TRUE(testing::run_task(f.h.threads, steam_for_action(f.c, Action::StartSteam)));
  EXPECT_NE(f.h.wait_for_log("StartSteam failed").find("StartSteam failed: Steam is closed while a mod is removed"),
            std::string::npos);
}

// The Steam commands that wait for the turn the re-download holds are refused before they queue
// for it: none of them acts once the re-download has ended.
TEST(ModCommands, SteamCommandsDuringTheRedownloadAreRefusedWithoutWaitingForIt) {
  testing::FakeSteam steam;
  steam.start_client();
  steam.ignore_shutdown();
  TimingConfig slow_close;
  slow_close.steam_close_wait = 3s;
  ModFixture f(ModState::Ready, slow_close);
  ASSERT_TRUE(f.run(check_mod_files_command(f.c, "123")));
  auto redownload = boost::asio::co_spawn(testing::task_executor(f.h.threads), redownload_mod_command(f.c, "123"),
                                          boost::asio::use_future);
  ASSERT_EQ(steam.wait_for_runs(1), (std::vector<std::string>{"-shutdown"}));

  struct Case {
    const char* what;
    std::function<CommandTask()> command;
    Action action;
  };
  const Case cases[] = {
      {"start Steam", [&] { return start_steam_command(f.c); }, Action::StartSteam},
      {"restart Steam", [&] { return restart_steam_command(f.c); }, Action::RestartSteam},
      {"open downloads", [&] { return open_downloads_command(f.c); }, Action::OpenDownloads},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto answer = boost::asio::co_spawn(testing::task_executor(f.h.threads), k.command(), boost::asio::use_future);
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready) << "it queued behind the re-download";
    const auto outcome = answer.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Problem::action_failed(k.action, "Steam is closed while a mod is removed"));
  }
  ASSERT_EQ(redownload.wait_for(20s), std::future_status::ready);
  redownload.get();
  // Steam was asked to close and started again once, by the re-download itself: none of the
  // refused commands acted afterwards.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(steam.runs(), (std::vector<std::string>{"-shutdown", ""}));
}

// Hands a call to the dispatcher as the page does; its one answer arrives on the future.
std::future<CommandReply> send(const std::shared_ptr<Coordinator>& c, std::string name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto answer = promise->get_future();
  CommandCall call{std::move(name), std::move(args), [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
  EXPECT_TRUE(invoke_dispatcher(CommandContext{c, {}}, call));
  return answer;
}

// A Steam start asked for while a re-download is under way is refused, as any Steam action
// during the removal is: it never follows the re-download's own start of Steam, nor makes it
// close a client that was just started, so Steam is started once. Sent in the same instant, or
// once the re-download has started Steam again: then a readiness pass reading Steam's log holds
// the Steam state's turn, so that the re-download waits to note its start while the start is sent.
TEST(ModCommands, AStartOfSteamSentDuringTheRedownloadStartsSteamOnce) {
  const std::string refused = serialize(Problem::action_failed(Action::StartSteam, "Steam is closed while a mod is removed"));
  struct Case {
    const char* what;
    bool steam_running;
    bool after_the_restart;
    std::vector<std::string> want_runs;
  };
  const Case cases[] = {
      {"sent together, Steam closed", false, false, {""}},
      {"sent together, Steam running", true, false, {"-shutdown", ""}},
      {"sent as the re-download has started Steam", false, true, {""}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testing::FakeSteam steam;
    if (k.steam_running) steam.start_client();
    ModFixture f;
    ASSERT_TRUE(f.run(check_mod_files_command(f.c, "123")));

    std::future<CommandReply> redownload, start;
    if (!k.after_the_restart) {
      redownload = send(f.c, "redownload_mod", {{"modId", "123"}});
      start = send(f.c, "start_steam", nlohmann::json::object());
    } else {
      auto steam_turn = testing::run_task(f.h.threads, f.c->locks.steam.lock());
      redownload = send(f.c, "redownload_mod", {{"modId", "123"}});
      ASSERT_EQ(steam.wait_for_runs(1), (std::vector<std::string>{""}));
      // The start's task is queued on the coordinator's strand before the turn is given back, so
      // it asks before the re-download can end.
      start = send(f.c, "start_steam", nlohmann::json::object());
      steam_turn.release();
    }
    ASSERT_EQ(redownload.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(start.wait_for(20s), std::future_status::ready);
    const CommandReply removed = redownload.get();
    EXPECT_TRUE(removed.ok) << removed.json;
    const CommandReply started = start.get();
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(nlohmann::json::parse(started.json), nlohmann::json::parse(refused));
    // A start made after the answers would be recorded by now.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(steam.runs(), k.want_runs);
  }
}

// However the re-download ends, Steam actions are not refused afterwards.
TEST(ModCommands, NoWayOutOfTheRedownloadLeavesSteamActionsRefused) {
  struct Case {
    const char* what;
    bool steam_installed;
    bool steam_running;
    std::optional<Problem> want;
  };
  const Case cases[] = {
      {"Steam is not installed", false, false, Problem::of(ProblemCode::SteamNotFound)},
      {"Steam is closed and the mod removed", true, true, std::nullopt},
      {"Steam did not run: the mod is removed", true, false, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testing::FakeSteam steam;
    if (k.steam_running) steam.start_client();
    if (!k.steam_installed) fs::remove_all(steam.home() / ".local");
    ModFixture f;
    ASSERT_TRUE(f.run(check_mod_files_command(f.c, "123")));
    const auto outcome = f.run(redownload_mod_command(f.c, "123"));
    if (k.want) EXPECT_EQ(outcome.error(), *k.want);
    else EXPECT_TRUE(outcome) << debug_text(outcome.error());
    const auto after = testing::run_task(f.h.threads, steam_for_action(f.c, Action::StartSteam));
    EXPECT_TRUE(after || after.error() != kRemovalRefusal);
    EXPECT_EQ(bool(after), k.steam_installed);
  }
}

}  // namespace
}  // namespace kelo
