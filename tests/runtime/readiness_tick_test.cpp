#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/command_handlers.hpp"
#include "runtime/loops.hpp"
#include "runtime/readiness_tick.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/stuck_file.hpp"

namespace kelo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CoordinatorHarness;
using testing::FakeProcess;

std::string problem_text(const std::optional<Problem>& p) { return p ? serialize(*p) : "null"; }

// A coordinator without servers (its readiness needs no refresh) on a machine whose game
// processes this test alone starts; waits of the watch and the crash check are short.
struct TickWorld {
  TickWorld() {
    h.config.timing.launch_wait = 400ms;
    h.config.timing.launch_grace = 800ms;
    h.config.timing.crash_first_look = 100ms;
    h.config.timing.crash_second_look = 300ms;
    h.config.timing.crash_settle_every = 50ms;
  }
  // The jobs a tick started end with the stop, not with the test.
  ~TickWorld() {
    if (!c) return;
    c->stop.fire();
    std::this_thread::sleep_for(100ms);
  }
  void tick() { testing::run_task(h.threads, readiness_tick(c)); }
  fs::path journal() const { return h.dir / "state" / "launch.json"; }
  void write_journal(std::uint64_t started_unix) const {
    testing::put_file(journal(), nlohmann::json{{"server_id", ""}, {"started_unix", started_unix}}.dump(2) + "\n");
  }
  // Starts or ends the game's process (`name`).
  void run(std::optional<FakeProcess>& process, const char* name, bool on) {
    if (on && !process) process.emplace(bin.path(), name);
    if (!on) process.reset();
  }

  testing::MachineTurn turn;
  testing::TempDir bin;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  std::optional<FakeProcess> game, battleye;
};

// Without a server the line has no id to name, and no blank where the id would stand.
TEST(ReadinessLine, WithoutAServerTheLineNamesNone) {
  TickWorld w;
  w.c = w.h.start();
  w.tick();
  const std::string log = w.h.wait_for_log("readiness");
  EXPECT_NE(log.find(" readiness: ConfigError, notice "), std::string::npos) << log;
  EXPECT_EQ(log.find("readiness :"), std::string::npos) << log;
}

TEST(LaunchWatch, OutcomesAtTheirDeadlines) {
  struct Step {
    bool game;
    bool battleye;
    std::chrono::milliseconds wait_before;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string want_problem;
    std::string want_line;
  };
  const Case cases[] = {
      {"never seen", {{false, false, 0ms}, {false, false, 450ms}}, R"({"code":"LAUNCH_TIMED_OUT"})",
       "launch failed: LaunchTimedOut"},
      {"BattlEye seen, the game never", {{false, true, 0ms}, {false, false, 450ms}}, R"({"code":"BATTLEYE_FAILED"})",
       "launch failed: BattleyeFailed"},
      {"the game gone within the grace", {{true, false, 0ms}, {false, false, 300ms}},
       R"({"code":"GAME_EXITED_EARLY","after_secs":0})", "launch failed: GameExitedEarly"},
      {"the game seen through the grace", {{true, false, 0ms}, {true, false, 850ms}}, "null", "game started"},
  };
  for (const Case& k : cases) {
    TickWorld w;
    w.c = w.h.start();
    w.write_journal(w.h.wall_seconds);
    testing::on_strand(w.c, [&](CoordinatorState& s) {
      s.launch_record = LaunchWatch::for_launch(w.h.wall_seconds, std::chrono::steady_clock::now());
    });
    for (const Step& step : k.steps) {
      std::this_thread::sleep_for(step.wait_before);
      w.run(w.game, "dayz_x64.exe", step.game);
      w.run(w.battleye, "dayz_be.exe", step.battleye);
      testing::on_strand(w.c, [&](CoordinatorState& s) {
        EXPECT_TRUE(s.launch_record) << k.what << ": decided before the last tick";
      });
      w.tick();
    }
    testing::on_strand(w.c, [&](CoordinatorState& s) {
      EXPECT_FALSE(s.launch_record) << k.what;
      EXPECT_EQ(problem_text(s.launch_problem), k.want_problem) << k.what;
    });
    EXPECT_NE(w.h.wait_for_log(k.want_line).find(k.want_line), std::string::npos) << k.what;
    EXPECT_FALSE(fs::exists(w.journal())) << k.what << ": the decided launch's journal is cleared";
  }
}

TEST(LaunchWatch, AWatchRestoredAtStartIsDecidedByTheFirstTick) {
  struct Case {
    bool game_running;
    std::string want_line;
  };
  const Case cases[] = {
      {true, "game started"},
      {false, "launch outcome unknown: the game was not seen through"},
  };
  for (const Case& k : cases) {
    TickWorld w;
    w.h.config.timing = TimingConfig{};
    w.write_journal(w.h.wall_seconds - 100);
    w.run(w.game, "dayz_x64.exe", k.game_running);
    w.c = w.h.start();
    testing::on_strand(w.c, [&](CoordinatorState& s) {
      ASSERT_TRUE(s.launch_record);
      EXPECT_TRUE(s.launch_record->restored);
    });
    w.tick();
    testing::on_strand(w.c, [&](CoordinatorState& s) {
      EXPECT_FALSE(s.launch_record) << k.want_line;
      EXPECT_EQ(problem_text(s.launch_problem), "null") << k.want_line;
    });
    EXPECT_NE(w.h.wait_for_log(k.want_line).find(k.want_line), std::string::npos);
    EXPECT_FALSE(fs::exists(w.journal())) << k.want_line;
  }
}

TEST(LaunchWatch, AGameAppearingAfterAFailedLaunchIsFollowedAgain) {
  TickWorld w;
  w.c = w.h.start();
  testing::on_strand(w.c, [](CoordinatorState& s) { s.launch_problem = Problem::of(ProblemCode::LaunchTimedOut); });
  w.run(w.game, "dayz_x64.exe", true);
  w.tick();
  testing::on_strand(w.c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.launch_problem);
    ASSERT_TRUE(s.launch_record);
    EXPECT_FALSE(s.launch_record->journal_started_unix);
    EXPECT_FALSE(s.launch_record->outcome.decided);
  });
  const std::string line = "game appeared after the launch was reported failed";
  EXPECT_NE(w.h.wait_for_log(line).find(line), std::string::npos);
}

// The crash dumps folder of a game installed in `library`.
fs::path dumps_in(const fs::path& library) {
  return library / "steamapps/compatdata/221100/pfx/drive_c/users/steamuser/AppData/Local/DayZ";
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(GameRun, ARunThatEndsWithANewCrashDumpShowsGameCrashed) {
  TickWorld w;
  w.h.wall_seconds = unix_now();
  w.c = w.h.start();
  const fs::path library = w.h.dir / "library";
  testing::put_file(dumps_in(library) / "old.mdmp", "x");
  testing::on_strand(w.c, [&](CoordinatorState& s) {
    s.dayz_install = DayzInstall{library, library / "steamapps/common/DayZ", {}, std::nullopt};
  });

  w.run(w.game, "dayz_x64.exe", true);
  w.tick();
  testing::on_strand(w.c, [](CoordinatorState& s) {
    EXPECT_TRUE(s.game_running);
    EXPECT_TRUE(s.game_state_known) << "the played time may be asked once the processes are known";
    ASSERT_TRUE(s.readiness_memory.game_run);
    EXPECT_EQ(s.readiness_memory.game_run->start_counter, 1u);
  });
  // The follow job notes the dumps already there.
  std::optional<std::vector<std::string>> at_start;
  for (int i = 0; i < 200 && !at_start; ++i) {
    std::this_thread::sleep_for(10ms);
    at_start = testing::on_strand(w.c, [](CoordinatorState& s) {
      return s.readiness_memory.game_run ? s.readiness_memory.game_run->dumps_at_start : std::nullopt;
    });
  }
  EXPECT_EQ(at_start, std::vector<std::string>{"old.mdmp"});

  w.run(w.game, "dayz_x64.exe", false);
  testing::put_file(dumps_in(library) / "crash.MDMP", "x");
  testing::on_strand(w.c, [](CoordinatorState& s) { s.played_state.due = false; });
  w.tick();
  testing::on_strand(w.c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.game_running);
    EXPECT_FALSE(s.readiness_memory.game_run);
    EXPECT_TRUE(s.played_state.due) << "a session end asks for the played time again";
  });
  const std::string line = "game crashed: dump crash.MDMP, Windows record none, cause None";
  EXPECT_NE(w.h.wait_for_log(line).find(line), std::string::npos);
  std::string shown;
  for (int i = 0; i < 100 && shown != R"({"code":"GAME_CRASHED","cause":null})"; ++i) {
    std::this_thread::sleep_for(10ms);
    shown = testing::on_strand(w.c, [](CoordinatorState& s) { return problem_text(s.launch_problem); });
  }
  EXPECT_EQ(shown, R"({"code":"GAME_CRASHED","cause":null})");
}

TEST(InGameMonitor, LooksTwiceAfterTheStopAndReportsOnlyANewDump) {
  enum class Dump { None, Before, Between, GoneBetween, KnownAtStart };
  struct Case {
    const char* what;
    Dump dump;
    std::optional<Problem> problem_before;
    bool game_again;  // the player started the game again before the report
    std::string want_problem;
    bool want_line;
  };
  const Problem crashed = Problem::game_crashed(std::nullopt);
  const Case cases[] = {
      {"a dump at the first look", Dump::Before, std::nullopt, false, serialize(crashed), true},
      {"a dump that shows up between the looks", Dump::Between, std::nullopt, false, serialize(crashed), true},
      {"a dump moved away before the second look", Dump::GoneBetween, std::nullopt, false, serialize(crashed), true},
      {"a dump known at the start", Dump::KnownAtStart, std::nullopt, false, "null", false},
      {"no dump", Dump::None, std::nullopt, false, "null", false},
      {"an early exit gives way to the crash", Dump::Before, Problem::game_exited_early(3), false, serialize(crashed), true},
      {"a timed-out launch stays", Dump::Before, Problem::of(ProblemCode::LaunchTimedOut), false,
       R"({"code":"LAUNCH_TIMED_OUT"})", true},
      {"the game runs again: logged, not shown", Dump::Before, std::nullopt, true, "null", true},
  };
  for (const Case& k : cases) {
    TickWorld w;
    w.h.config.timing.crash_second_look = 1000ms;
    w.c = w.h.start();
    const fs::path library = w.h.dir / "library";
    const fs::path dump = dumps_in(library) / "dayz_2026.mdmp";
    fs::create_directories(dumps_in(library));
    testing::put_file(dumps_in(library) / "script.log", "not a dump");
    if (k.dump == Dump::Before || k.dump == Dump::GoneBetween || k.dump == Dump::KnownAtStart)
      testing::put_file(dump, "x");
    GameRun run;
    run.dumps_at_start = std::vector<std::string>{};
    if (k.dump == Dump::KnownAtStart) run.dumps_at_start->push_back("dayz_2026.mdmp");
    run.start_counter = 1;
    run.first_seen_unix = unix_now();
    testing::on_strand(w.c, [&](CoordinatorState& s) {
      s.dayz_install = DayzInstall{library, library / "steamapps/common/DayZ", {}, std::nullopt};
      s.readiness_memory.game_start_counter = 1;
      s.launch_problem = k.problem_before;
      s.game_running = k.game_again;
    });
    auto job = asio::co_spawn(testing::task_executor(w.h.threads), in_game_monitor(run, w.c), asio::use_future);
    std::this_thread::sleep_for(500ms);  // past the first look, well before the second
    if (k.dump == Dump::Between) testing::put_file(dump, "x");
    if (k.dump == Dump::GoneBetween) fs::remove(dump);
    job.get();
    testing::on_strand(w.c, [&](CoordinatorState& s) { EXPECT_EQ(problem_text(s.launch_problem), k.want_problem) << k.what; });
    const std::string line = "game crashed: dump dayz_2026.mdmp";
    const std::string log = k.want_line ? w.h.wait_for_log(line) : testing::read_file(w.h.dir / "logs" / "launcher.log");
    EXPECT_EQ(log.find(line) != std::string::npos, k.want_line) << k.what;
  }
}

TEST(InGameMonitor, AFoundCrashWaitsForTheLaunchOutcomeToSettle) {
  TickWorld w;
  w.c = w.h.start();
  const fs::path library = w.h.dir / "library";
  testing::put_file(dumps_in(library) / "a.mdmp", "x");
  GameRun run{std::vector<std::string>{}, std::nullopt, 1, unix_now()};
  testing::on_strand(w.c, [&](CoordinatorState& s) {
    s.dayz_install = DayzInstall{library, library / "steamapps/common/DayZ", {}, std::nullopt};
    s.readiness_memory.game_start_counter = 1;
    s.launch_record = LaunchWatch::for_launch(1, std::chrono::steady_clock::now());
  });
  auto job = asio::co_spawn(testing::task_executor(w.h.threads), in_game_monitor(run, w.c), asio::use_future);
  std::this_thread::sleep_for(600ms);
  testing::on_strand(w.c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.launch_problem) << "nothing is shown while the launch is still being decided";
    s.launch_record.reset();
    s.launch_problem = Problem::game_exited_early(2);
  });
  job.get();
  testing::on_strand(w.c, [](CoordinatorState& s) {
    EXPECT_EQ(problem_text(s.launch_problem), R"({"code":"GAME_CRASHED","cause":null})");
  });
}

// Steam's library list on a share that stopped answering: every pass looks for the game and none
// finds an answer. The look that hangs holds one blocking thread however many passes follow, and
// a settings change and the log's opener still answer at once.
TEST(ReadinessTick, ALibraryFileThatNeverAnswersHoldsOneThreadAndCommandsStillAnswer) {
  // Another test's game process would read here as the game running: the machine's turn keeps
  // them apart.
  testing::MachineTurn turn;
  testing::FakeHome home;
  const auto steam = home.steam_root(".local/share/Steam");
  testing::FakePrograms programs;
  programs.add("xdg-open");
  CoordinatorHarness h;
  // A small pool, so that passes that each left a thread behind would use it up soon.
  h.pool = std::make_shared<async::BlockingPool>(4);
  h.config.builtin_servers = R"([{"id": "main", "name": "Main", "host": "127.0.0.1", "port": 2302}])";
  // Released before the harness joins the pool's threads.
  testing::StuckFile library(steam / "steamapps" / "libraryfolders.vdf");
  auto c = h.start();
  // Whatever an assertion leaves running ends before the harness does: the file lets go, and
  // work still on its way gets a while to finish, so a failure reads as a failure and never as
  // a frame torn down off the coordinator's strand.
  std::future<int> ticks;
  std::vector<std::future<CommandResult>> answers;
  struct Settle {
    testing::StuckFile& file;
    std::future<int>& ticks;
    std::vector<std::future<CommandResult>>& answers;
    ~Settle() {
      file.release();
      if (ticks.valid()) ticks.wait_for(120s);
      for (auto& a : answers)
        if (a.valid()) a.wait_for(30s);
    }
  } settle{library, ticks, answers};

  constexpr int passes = 40;
  ticks = asio::co_spawn(testing::task_executor(h.threads), [](std::shared_ptr<Coordinator> c) -> asio::awaitable<int> {
    int done = 0;
    for (; done < passes; ++done) co_await readiness_tick(c);
    co_return done;
  }(c), asio::use_future);
  // The first pass waits out its step's limit (10 s); each later one is answered without waiting
  // on the file. Passes that each waited would need 400 s; a loaded machine gets room below that.
  ASSERT_EQ(ticks.wait_for(120s), std::future_status::ready) << "the passes waited on the file again and again";
  EXPECT_EQ(ticks.get(), passes);
  // Other steps of the coordinator's own (a process list, say) may be running at this moment;
  // what counts is that the look at the file holds exactly one thread.
  const auto running = h.pool->running_steps();
  EXPECT_EQ(std::count(running.begin(), running.end(), "find DayZ"), 1) << fmt::format("{}", fmt::join(running, ", "));
  testing::on_strand(c, [](CoordinatorState& s) {
    ASSERT_TRUE(s.readiness);
    EXPECT_EQ(s.readiness->state, ReadinessState::DayzNotFound);
  });

  struct Case {
    const char* what;
    std::function<CommandTask()> command;
  };
  const Case cases[] = {
      {"a settings change", [&] { return set_flag_command(c, SettingFlag::AutoUpdate, false); }},
      {"the log's opener", [&] { return open_log_command(c); }},
      {"another settings change", [&] { return set_flag_command(c, SettingFlag::AutoUpdate, true); }},
  };
  answers.reserve(std::size(cases));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto& answer = answers.emplace_back(asio::co_spawn(testing::task_executor(h.threads), k.command(), asio::use_future));
    // A second, where an exhausted pool never answered the settings change at all and the log's
    // opener only after 20 s.
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
    const auto outcome = answer.get();
    EXPECT_TRUE(outcome) << debug_text(outcome.error());
  }
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.settings.auto_update; }));
}

}  // namespace
}  // namespace kelo
