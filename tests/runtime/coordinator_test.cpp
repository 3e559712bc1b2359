/*
 * Prepares files and settings in a temporary data directory, starts a coordinator over them, and
 * checks what it publishes, logs and leaves on disk. Files and config have to be in place before
 * the harness's start(), since that call hands the config over and startup reads the directory.
 * Afterwards the tests edit the coordinator's state on its strand, publish there, and read the
 * result back as a snapshot, whose seq tells whether anything was sent. The log is written on
 * another thread, so log checks poll for their text. Smaller tests between these call helper
 * functions directly on a plain state, a list of names or a string, with no coordinator running.
 */
#include "runtime/coordinator.hpp"
#include "runtime/server_list_apply.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "runtime/admission_loop.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "runtime/site_account.hpp"
#include "tests/platform/fault_injection.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;
using testing::read_file;
using testing::write_file;

// Has to run before start(), which is when the journal is looked for. The directory is created
// here because a fresh data directory has no state folder yet. The start time goes in as a bare
// JSON number.
void write_journal(CoordinatorHarness& h, std::uint64_t started_unix) {
  std::filesystem::create_directories(h.dir / "state");
  write_file(h.dir / "state" / "launch.json",
             R"({"server_id": "main", "started_unix": )" + std::to_string(started_unix) + "}\n");
}

// The age is measured against the harness's fixed wall clock, so the boundary is exact: 239 s is
// still watched and 240 s is not. A start time in the future is discarded too, with the same log
// line as one that is too old.
TEST(CoordinatorStart, AJournalIsWatchedOnlyWhileYoungerThanTheLimit) {
  struct Case {
    std::int64_t age;  // seconds before now; negative: in the future
    bool watched;
    std::string line;
  };
  const Case cases[] = {
      {239, true, "watching the launch for main from 239 s ago"},
      {0, true, "watching the launch for main from 0 s ago"},
      {240, false, "launch for main not watched to the end: outcome unknown"},
      {-5, false, "launch for main not watched to the end: outcome unknown"},
  };
  for (const auto& c : cases) {
    // A new harness for each case gives it its own directory and log, so a line or journal from
    // the case before can't satisfy the checks.
    CoordinatorHarness h;
    // The subtraction is done in signed numbers so that a negative age works: with the clock at
    // 1800000000, age 239 gives 1799999761 and age -5 gives 1800000005.
    write_journal(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(h.wall_seconds) - c.age));
    auto coordinator = h.start();
    EXPECT_EQ(coordinator->snapshot().launching, c.watched) << c.age;
    // wait_for_log returns whatever text it last read even when it gives up, so its result has to
    // be searched again for the check to mean anything.
    EXPECT_NE(h.wait_for_log(c.line).find(c.line), std::string::npos) << c.age;
    // A watched journal stays until the launch is settled; a discarded one is removed.
    EXPECT_EQ(std::filesystem::exists(h.dir / "state" / "launch.json"), c.watched) << c.age;
  }
}

TEST(CoordinatorStart, AnUnreadableJournalIsRemovedWithItsReason) {
  CoordinatorHarness h;
  std::filesystem::create_directories(h.dir / "state");
  // Not valid JSON, so there is no start time to judge by age. The outcome is the same as for an
  // expired journal, nothing launching and the file gone, but the log line differs.
  write_file(h.dir / "state" / "launch.json", "{not json");
  auto coordinator = h.start();
  EXPECT_FALSE(coordinator->snapshot().launching);
  // Only the fixed start of the line is matched, since the parser's own reason follows it.
  EXPECT_NE(h.wait_for_log("launch journal unreadable: ").find("launch journal unreadable: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "state" / "launch.json"));
}

TEST(CoordinatorStart, AFreshDirectorySendsSeqOneAfterTheUnsentSeqZero) {
  CoordinatorHarness h;
  h.config.catalog_url = "https://cdn.test/catalog.json";
  h.config.catalog_keys = {"key"};
  auto coordinator = h.start();
  const Snapshot first = coordinator->snapshot();
  EXPECT_EQ(first.seq, 1u);
  // The snapshot callback has run twice by the time start() returns: for seq 0 and then for seq 1,
  // which is the one snapshot() gives back.
  EXPECT_EQ(h.seen_seqs, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(first.catalog_outdated);
  EXPECT_EQ(first.settings, Settings{});
  EXPECT_FALSE(first.launching);
  EXPECT_EQ(first.launcher.version, "0.1.5");
  // An empty built-in list and no servers.json: the list is in error until one is configured.
  ASSERT_TRUE(first.config_error);
  EXPECT_EQ(first.config_error->code, ConfigErrorCode::NoServers);
}

// Separates a file whose content is bad from one that can't be opened. With bad content the
// launcher goes on with empty revisions and keeps the file under another name. With a failed open
// the real revisions are unknown, so the reason is stored, nothing is accepted, and the file stays
// where it is.
TEST(CoordinatorStart, RevisionsAreEmptyWhenMissingOrDamagedAndUnavailableWhenUnreadable) {
  struct Case {
    std::optional<std::string> file;
    bool read_fails;  // the file's open fails as on a disk error
    std::optional<std::string> unavailable;
    bool moved_aside;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, false},
      {"{\"catalog\": 3}", false, std::nullopt, false},
      {"[garbage", false, std::nullopt, true},
      {"{\"catalog\": 3}", true, "state/revisions.json: Input/output error (os error 5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(none)"));
    // Declared before the harness so that the fault is in force while the coordinator starts and
    // is destroyed after the harness.
    std::optional<testing::InjectFault> inject;
    // EIO is error 5 on Linux, which is where the "Input/output error (os error 5)" in the
    // expected text comes from. The fault is tied to the file name, so the start's other files
    // open as usual.
    if (c.read_fails) inject.emplace(testing::Fault{testing::Step::Open, 0, "revisions.json", EIO});
    CoordinatorHarness h;
    if (c.file) {
      std::filesystem::create_directories(h.dir / "state");
      write_file(h.dir / "state" / "revisions.json", *c.file);
    }
    auto coordinator = h.start();
    EXPECT_EQ(testing::on_strand(coordinator, [](CoordinatorState& s) { return s.revisions_unavailable; }), c.unavailable);
    if (c.unavailable) {
      // The newline is part of the needle, so the reason has to end the line with nothing after
      // it.
      const std::string line = "revisions: not read, no catalog or passport can be accepted: " +
                               *c.unavailable + "\n";
      EXPECT_NE(h.wait_for_log(line).find(line), std::string::npos);
    }
    // A readable file is never rewritten at start; a damaged one is moved aside as it was.
    if (c.file) {
      const auto kept = h.dir / "state" / (c.moved_aside ? "revisions.json.bad" : "revisions.json");
      EXPECT_EQ(read_file(kept), *c.file);
      EXPECT_EQ(std::filesystem::exists(h.dir / "state" / "revisions.json"), !c.moved_aside);
    }
    coordinator.reset();
  }
}

TEST(CoordinatorStart, TheTemporaryFilesOfAnEndedRunAreRemovedWithOneLine) {
  CoordinatorHarness h;
  // Linux hands out process ids below pid_max, so this number can't belong to a running process
  // and the files named with it must come from one that has ended. stol stops at the newline after
  // the digits.
  const long gone = std::stol(read_file("/proc/sys/kernel/pid_max"));
  const auto stale = h.dir / "state" / ("revisions.json." + std::to_string(gone) + ".4.tmp");
  std::filesystem::create_directories(h.dir / "state");
  write_file(stale, "{\"catalog\": 1");
  // A second leftover, in the data directory itself and not under state, so the count of 2 in the
  // log line shows that both places are swept and reported together.
  write_file(h.dir / ("settings.json." + std::to_string(gone) + ".9.tmp"), "{");
  auto coordinator = h.start();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(h.dir / ("settings.json." + std::to_string(gone) + ".9.tmp")));
  const std::string line = "removed 2 temporary files left by an earlier run\n";
  EXPECT_NE(h.wait_for_log(line).find(line), std::string::npos);
}

TEST(CoordinatorStart, CatalogIsOutdatedOnlyWithAnAddressAndAKey) {
  struct Case {
    bool url;
    bool key;
    bool outdated;
  };
  // Dropping either half of the setting is enough to turn the flag off: without an address or
  // without a key there is no catalog to call outdated.
  for (const auto& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    CoordinatorHarness h;
    if (c.url) h.config.catalog_url = "https://cdn.test/catalog.json";
    if (c.key) h.config.catalog_keys = {"key"};
    EXPECT_EQ(h.start()->snapshot().catalog_outdated, c.outdated);
  }
}

TEST(UpdatePhaseShown, EachPhaseSetsTheFlagsThePageReads) {
  struct Case {
    UpdatePhase phase;
    bool checked, check_failed, checking, installing, install_failed;
  };
  // The outcome of the last check and whether one is running now are separate inputs, so checking
  // can be shown together with checked or check_failed. The installation's state is laid over both
  // without changing them.
  const Case cases[] = {
      {{UpdateCheck::NotChecked, false, UpdateInstall::Idle}, false, false, false, false, false},
      {{UpdateCheck::NotChecked, true, UpdateInstall::Idle}, false, false, true, false, false},
      {{UpdateCheck::Checked, false, UpdateInstall::Idle}, true, false, false, false, false},
      // A check again after a good one: the earlier outcome stays on show while it runs.
      {{UpdateCheck::Checked, true, UpdateInstall::Idle}, true, false, true, false, false},
      {{UpdateCheck::Failed, false, UpdateInstall::Idle}, false, true, false, false, false},
      {{UpdateCheck::Failed, true, UpdateInstall::Idle}, false, true, true, false, false},
      {{UpdateCheck::Checked, false, UpdateInstall::Installing}, true, false, false, true, false},
      // The check command during the loop's installation.
      {{UpdateCheck::Checked, true, UpdateInstall::Installing}, true, false, true, true, false},
      {{UpdateCheck::Checked, false, UpdateInstall::Failed}, true, false, false, false, true},
      {{UpdateCheck::Failed, true, UpdateInstall::Failed}, false, true, true, false, true},
  };
  for (const auto& k : cases) {
    LauncherStatus shown;
    show_update_phase(shown, k.phase);
    // Comparing the five flags as one tuple makes a flag that was set by mistake fail the case
    // just as a missing one does.
    const auto flags = std::tuple(shown.checked, shown.check_failed, shown.checking, shown.installing,
                                  shown.install_failed);
    EXPECT_EQ(flags, std::tuple(k.checked, k.check_failed, k.checking, k.installing, k.install_failed))
        << static_cast<int>(k.phase.check) << k.phase.checking << static_cast<int>(k.phase.install);
  }
}

// Three configured servers, the second with an IPv6 host. No server is chosen in the settings, so
// the first one, a, is what the snapshot shows until a test picks another.
struct Published : ::testing::Test {
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  void SetUp() override {
    h.config.builtin_servers =
        R"([{"id": "a", "name": "A", "host": "10.0.0.1", "port": 2302},)"
        R"( {"id": "b", "name": "B", "host": "fe80::1", "port": 2402},)"
        R"( {"id": "c", "name": "C", "host": "10.0.0.3", "port": 2502}])"
        "\n";
    h.config.cdn_base = "https://cdn.test/";
    c = h.start();
  }
  // The edit alone is not visible outside: snapshot() returns what was last published, so the
  // publish has to follow the edit. Both run on the strand, and each is waited for before the next
  // step.
  template <class F>
  Snapshot change(F f) {
    testing::on_strand(c, f);
    testing::in_strand(c, [&] { return c->publish(); });
    return c->snapshot();
  }
};

TEST_F(Published, APublishWithNothingChangedSendsNothing) {
  const auto seq = c->snapshot().seq;
  testing::in_strand(c, [&] { return c->publish(); });
  testing::in_strand(c, [&] { return c->publish(); });
  EXPECT_EQ(c->snapshot().seq, seq);
  // A single real change moves seq by exactly one, which also shows that the two empty publishes
  // before it used up no numbers.
  const auto after = change([](CoordinatorState& s) { s.game_running = true; });
  EXPECT_EQ(after.seq, seq + 1);
  EXPECT_TRUE(after.game_running);
}

TEST_F(Published, TheSelectionFallsBackToTheFirstServer) {
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> shown;
  };
  // An id that is not in the list, such as one whose server was removed, is treated like no choice
  // at all: "gone" shows a, while "b" is kept.
  const Case cases[] = {{std::nullopt, "a"}, {"b", "b"}, {"gone", "a"}};
  for (const auto& k : cases) {
    const auto s = change([&](CoordinatorState& st) { st.settings.server_id = k.chosen; });
    EXPECT_EQ(s.settings.server_id, k.shown) << k.chosen.value_or("(none)");
  }
  // With no servers there is nothing to fall back to, so the shown selection is empty even though
  // the state still holds "gone" from the last case.
  const auto empty = change([](CoordinatorState& st) { st.servers.clear(); });
  EXPECT_EQ(empty.settings.server_id, std::nullopt);
}

TEST_F(Published, AddressesBracketIPv6AndFollowTheRelay) {
  auto s = c->snapshot();
  // ASSERT and not EXPECT, because the lines below index into the list.
  ASSERT_EQ(s.servers.size(), 3u);
  EXPECT_EQ(s.servers[0].address, "10.0.0.1:2302");
  EXPECT_EQ(s.servers[1].address, "[fe80::1]:2402");
  s = change([](CoordinatorState& st) { st.settings.ru_relay = true; });
  EXPECT_EQ(s.servers[1].address, "[fe80::1]:2402");  // no relay configured
}

TEST_F(Published, WeatherAndQueueAreShownOnlyWhileFresh) {
  struct Case {
    std::int64_t weather_age;
    bool weather_shown;
    std::int64_t queue_age;
    bool queue_shown;
  };
  // The limits are inclusive and hold in both directions: weather up to 600 s and a queue up to 90
  // s from now. Times ahead of the clock are tolerated by the same margin, so -600 is shown and
  // -601 is not.
  const Case cases[] = {{600, true, 90, true}, {601, false, 91, false}, {-600, true, -90, true}, {-601, false, -91, false}};
  const auto now = static_cast<std::int64_t>(h.wall_seconds);
  for (const auto& k : cases) {
    const auto s = change([&](CoordinatorState& st) {
      // The key comes first because the weather has no target without one, and the next line
      // computes that target from this state.
      st.catalog.showcase_key = "feed key";
      st.weather_state.target = weather_target(c->config, st);
      // With the clock at 1800000000, age 601 gives 1799999399 and age -601 gives 1800000601. The
      // age is subtracted while still signed and cast afterwards.
      const auto observed = static_cast<std::uint64_t>(now - k.weather_age);
      st.weather_state.observation = WeatherObservation{1, observed, Weather{12, Sky::Rain, 3, observed}};
      st.admission_state.target = admission_target(c->config, st);
      st.admission_state.record = AdmissionRecord{std::nullopt, 7, static_cast<std::uint64_t>(now - k.queue_age), std::nullopt};
    });
    EXPECT_EQ(s.weather.has_value(), k.weather_shown) << k.weather_age;
    EXPECT_EQ(s.queue.has_value(), k.queue_shown) << k.queue_age;
  }
  // An observation stored for another server is never shown.
  const auto other = change([](CoordinatorState& st) { st.settings.server_id = "b"; });
  EXPECT_FALSE(other.weather);
  EXPECT_FALSE(other.queue);
}

TEST_F(Published, AModsJobOfAnotherServerIsHiddenUntilItIsChosenAgain) {
  // No server is chosen yet, so a is the shown one and its job is visible. Choosing b hides the
  // job in the snapshot but leaves it in the state, which is why it is back once a is chosen
  // again.
  auto s = change([](CoordinatorState& st) {
    st.mods.job_server = "a";
    st.mods.job.items["42"] = ItemProgress{5, 0, 0, false};
  });
  EXPECT_EQ(s.mods_job.items.size(), 1u);
  s = change([](CoordinatorState& st) { st.settings.server_id = "b"; });
  EXPECT_TRUE(s.mods_job.items.empty());
  s = change([](CoordinatorState& st) { st.settings.server_id = "a"; });
  EXPECT_EQ(s.mods_job.items.size(), 1u);
}

TEST_F(Published, ChangingServerKeepsPlayedValuesButMarksThemDue) {
  testing::on_strand(c, [](CoordinatorState& st) {
    st.sign_in.key = "k";
    st.played_state.values = PlayedList{{"a", 100, std::nullopt}, {"b", 50, std::nullopt}};
    // Ties the values to the current sign-in. Signing out further down drops them from the
    // snapshot and from the state.
    st.played_state.values_generation = st.sign_in.generation;
    st.played_state.due = false;
  });
  testing::in_strand(c, [&] { return c->publish(); });
  EXPECT_EQ(c->snapshot().played, (Played{100, std::nullopt}));
  // Cleared again after the publish, so that a true flag below can only come from the change of
  // server.
  testing::on_strand(c, [](CoordinatorState& st) { st.played_state.due = false; });
  // The values cover both servers, so b's 50 can be shown at once from what is already held, while
  // the due flag and the wake ask the loop for newer ones.
  ASSERT_TRUE(testing::run_task(h.threads, select_server_command(c, "b")));
  EXPECT_EQ(c->snapshot().played, (Played{50, std::nullopt}));
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& st) { return st.played_state.due; }));
  EXPECT_TRUE(c->wake_pending(LoopId::Played));
  // Another key drops them.
  ASSERT_TRUE(testing::run_task(h.threads, sign_out(c)));
  EXPECT_FALSE(c->snapshot().played);
  EXPECT_FALSE(testing::on_strand(c, [](CoordinatorState& st) { return st.played_state.values.has_value(); }));
}

TEST_F(Published, AServerChosenWhileRestingIsFollowedWhenTheWindowIsLookedAtAgain) {
  // The start gave the admission loop its first target (the weather has none without a key).
  ASSERT_TRUE(c->wake_pending(LoopId::Admission));
  // Takes the wake left by the start. Otherwise it would still be pending further down, and the
  // check that a choice made while resting wakes nothing would fail.
  testing::run_task(h.threads, c->wakes(LoopId::Admission).wait());
  testing::on_strand(c, [&](CoordinatorState& st) {
    // The loop's pass took the target.
    EXPECT_FALSE(start_admission_pass(c->config, st).rested);
    // Resting needs both a running game and a window without focus. This supplies the first, and
    // the focus call below the second.
    st.game_running = true;
  });
  testing::in_strand(c, [&] { c->set_window_focused(false); });
  ASSERT_TRUE(c->snapshot().resting);
  ASSERT_TRUE(testing::run_task(h.threads, select_server_command(c, "b")));
  EXPECT_FALSE(c->wake_pending(LoopId::Admission));
  // Looking at the window again ends the rest, and the admission loop is woken then to follow b,
  // the target it was not told about at the time of the choice.
  testing::in_strand(c, [&] { c->set_window_focused(true); });
  EXPECT_TRUE(c->wake_pending(LoopId::Admission));
}

TEST_F(Published, FocusLostWithoutAGamePublishesNothingAndRegainedWakesTheLoops) {
  const auto seq = c->snapshot().seq;
  testing::in_strand(c, [&] { c->set_window_focused(false); });
  EXPECT_EQ(c->snapshot().seq, seq);
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  // Set without a publish, so the change waits in the state until the focus call below publishes
  // it.
  testing::on_strand(c, [](CoordinatorState& st) { st.game_running = true; });
  testing::in_strand(c, [&] { c->set_window_focused(true); });
  EXPECT_TRUE(c->wake_pending(LoopId::Steam));
  EXPECT_TRUE(c->wake_pending(LoopId::Servers));
  EXPECT_EQ(c->snapshot().seq, seq + 1);  // game_running became visible
  testing::in_strand(c, [&] { c->set_window_focused(false); });
  EXPECT_TRUE(c->snapshot().resting);
}

TEST(CoordinatorLog, AnActionFailureWithAnEmptyDetailStillLogsTheWholeLine) {
  CoordinatorHarness h;
  auto c = h.start();
  // The detail is allowed to be empty. The log line then keeps its colon and trailing space, and
  // the caller still gets the same Problem it would build by hand.
  const Problem p = c->action_failed(Action::OpenConfig, "");
  EXPECT_EQ(p, Problem::action_failed(Action::OpenConfig, ""));
  const auto log = h.wait_for_log("OpenConfig failed: \n");
  EXPECT_NE(log.find("OpenConfig failed: \n"), std::string::npos);
}

TEST(ProcessNames, OnlyExactNamesCount) {
  struct Case {
    std::vector<std::string> names;
    bool game, steam, battleye;
  };
  // Matching is on the whole name and is case-sensitive: "steamwebhelper" and "Steam" don't count,
  // nor does "DayZ_x64.exe". Steam is recognised under two names, "steam" and "steam.sh".
  const Case cases[] = {
      {{}, false, false, false},
      {{"steamwebhelper"}, false, false, false},
      {{"Steam", "DayZ_x64.exe"}, false, false, false},
      {{"steam.sh", "dayz_x64.exe", "dayz_be.exe"}, true, true, true},
      {{"bash", "steam"}, false, true, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(has_game_process(k.names), k.game);
    EXPECT_EQ(has_steam_process(k.names), k.steam);
    EXPECT_EQ(has_battleye_process(k.names), k.battleye);
  }
}

TEST(CoordinatorHelpers, AVerdictIsStaleOnceANewerPassportRevisionWasAccepted) {
  CoordinatorState s;
  Server a;
  a.id = "a";
  a.passport_key = "k";
  a.min_passport_revision = 1;
  a.passport_url = "https://p";
  s.servers = {a};
  // The newest accepted revision for a is 5. A verdict for revision 4 is behind it and stale, one
  // for 5 is current, and a state that accepted nothing is not stale whatever is recorded here.
  s.revisions.passports["a"] = 5;
  EXPECT_TRUE(passport_verdict_stale(s, "a", PassportState::accepted(4, "b", false)));
  EXPECT_FALSE(passport_verdict_stale(s, "a", PassportState::accepted(5, "b", false)));
  EXPECT_FALSE(passport_verdict_stale(s, "a", PassportState::none()));
  EXPECT_FALSE(passport_verdict_stale(s, "a", PassportState::rejected(DocumentError::not_fetched())));
}

TEST(CoordinatorHelpers, ALaunchUnderWayIsNotSettled) {
  CoordinatorState s;
  s.launch_record = LaunchWatch::for_launch(100, MonotonicTime{});
  // The record has no outcome yet, so this call must leave it alone: the launch is still being
  // watched.
  settle_launch_outcome(s);
  EXPECT_TRUE(s.launch_record);
  // Once an outcome is present, settling moves its problem into launch_problem and clears the
  // record.
  s.launch_record->outcome = WatchOutcome{true, Problem::of(ProblemCode::Changed)};
  settle_launch_outcome(s);
  EXPECT_FALSE(s.launch_record);
  EXPECT_EQ(s.launch_problem, Problem::of(ProblemCode::Changed));
}

TEST(CoordinatorConfig, TheSiteBaseIsKeptOnlyWhenItIsAnHttpsRootEndingInSlash) {
  struct Case {
    std::string_view text;
    std::optional<std::string> kept;
  };
  // Surrounding spaces and newlines are trimmed before the checks, and a path below the root is
  // fine. The query and fragment cases end in a slash too, so looking at the last character is not
  // enough: a path appended there would land in the query or fragment.
  const Case cases[] = {
      {"https://kelo.example/", "https://kelo.example/"},
      {"  https://kelo.example/sub/\n", "https://kelo.example/sub/"},
      {"https://kelo.example", std::nullopt},  // no root slash: the paths would join the host name
      {"http://kelo.example/", std::nullopt},
      {"https:///", std::nullopt},
      {"https://user@kelo.example/", std::nullopt},
      {"https://kelo.example/?next=/", std::nullopt},
      {"https://kelo.example/#/", std::nullopt},
      {"https://kelo.example/a b/", std::nullopt},
      {"https://k\xc3\xa9lo.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(site_base_setting(k.text), k.kept) << k.text;
}

// Slots are reached by position as well as by name, so their order matters: a slot inserted in the
// middle shifts the ones after it, and the checks at 0, 4, 16 and the end catch that.
TEST(CoordinatorConfig, TimingSlotsAreNamedInOrderWithTheirDefaults) {
  const auto& names = timing_slot_names();
  EXPECT_EQ(names.front(), "tick_every");
  EXPECT_EQ(names[4], "launch_wait");
  EXPECT_EQ(names.back(), "played_retry");
  TimingConfig timing;
  // By index on a const config the duration itself comes back. By name on a mutable one it is a
  // pointer that can be written through, null when the name is unknown.
  EXPECT_EQ(timing_slot(std::as_const(timing), std::size_t{0}), std::chrono::seconds(3));
  EXPECT_EQ(timing_slot(std::as_const(timing), std::size_t{16}), std::chrono::seconds(21600));
  ASSERT_NE(timing_slot(timing, "news_min_gap"), nullptr);
  EXPECT_EQ(*timing_slot(timing, "news_min_gap"), std::chrono::seconds(15));
  EXPECT_EQ(timing_slot(timing, "no_such_slot"), nullptr);
  // The crash check's waits are no slots but can be shortened by name all the same.
  ASSERT_NE(timing_slot(timing, "crash_second_look"), nullptr);
  EXPECT_EQ(*timing_slot(timing, "crash_second_look"), std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelo

namespace kelo {
namespace {

TEST(CoordinatorHelpers, AFinishedModCheckIsShownOnlyWhileTheFilesAreTheCheckedOnes) {
  CoordinatorState s;
  Readiness verdict;
  verdict.server_id = "a";
  ModEntry mod;
  mod.id = "42";
  mod.local = "v1";
  verdict.mods = {mod};
  s.readiness = verdict;
  // Matches the readiness verdict in server, mod id and local version, which is what a finished
  // check needs to be shown.
  s.mods.check = ModCheckState{"a", "42", "v1", ModCheckPhase::Done, {}};
  EXPECT_TRUE(mod_check_view(s));
  s.readiness->mods[0].local = "v2";
  EXPECT_FALSE(mod_check_view(s));
  s.mods.check->phase = ModCheckPhase::Checking;  // a check under way is shown whatever the files
  EXPECT_TRUE(mod_check_view(s));
  s.readiness->mods[0].local = "v1";
  s.mods.check->phase = ModCheckPhase::Done;
  EXPECT_TRUE(mod_check_view(s));
  // The local version is back at v1 here, so the view disappears because of the server alone.
  s.readiness->server_id = "b";
  EXPECT_FALSE(mod_check_view(s));
}

TEST(ServerList, TheUsersServersJoinTheListWhenItIsBuiltAgain) {
  CoordinatorHarness h;
  h.config.builtin_servers = R"([{"id": "a", "name": "A", "host": "10.0.0.1", "port": 2302}])" "\n";
  auto c = h.start();
  const auto generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
  // Written after the start, so the coordinator does not know server b until the list is applied
  // again.
  testing::write_file(h.dir / "servers.json",
                      R"({"profile_name": " Ann ", "servers": [{"id": "b", "name": "B", "host": "10.0.0.2", "port": 2402}]})");
  auto applied = testing::run_task(h.threads, reapply_server_list(c));
  EXPECT_TRUE(applied);
  // Publishing on the strand makes sure the snapshot read next reflects the new list.
  testing::in_strand(c, [&] { return c->publish(); });
  const auto s = c->snapshot();
  ASSERT_EQ(s.servers.size(), 2u);
  EXPECT_EQ(s.servers[1].id, "b");
  // The spaces around the name in the file are trimmed before it reaches the settings.
  EXPECT_EQ(s.settings.profile_name, "Ann");
  // The generation has to grow when the list is rebuilt; by how much is left open.
  EXPECT_GT(testing::on_strand(c, [](CoordinatorState& st) { return st.config_generation; }), generation);
  // The log names the merged list in its order: the built-in server first, then the user's.
  EXPECT_NE(h.wait_for_log("servers: a, b").find("servers: a, b"), std::string::npos);
}

}  // namespace
}  // namespace kelo
