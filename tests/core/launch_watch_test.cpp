/*
 * Runs a launch through the stages of its watch with made-up times, so no test sleeps or reads a
 * clock. The LaunchWatch creators build the record, watch_times turns it into the durations of one
 * tick, launch_verdict or launch_verdict_deadline judges those against the caller's limits, and
 * verdict_outcome turns the verdict into what is recorded. launch_elapsed stands before this chain
 * and tells from the journal whether a launch is still young enough. The tables sit on both sides
 * of each boundary, because reaching a limit exactly already counts as past it.
 */
#include "core/launch_watch.hpp"

#include <chrono>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace kelo {

// Readable failures for the verdict tables.
void PrintTo(const LaunchVerdict& v, std::ostream* os) {
  // The kind's number is the index, so the names have to stand in the order of the enum, and a new
  // kind needs its name here as well.
  static constexpr const char* names[] = {"Waiting", "Started", "TimedOut", "ExitedEarly", "Unknown"};
  *os << names[static_cast<int>(v.kind)] << "{battleye_seen=" << v.battleye_seen
      << ", after=" << v.after.count() << "ns}";
}

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The tables are written for these two values: 45 s is the plain start limit, 4 x 45 = 180 s the
// one with BattlEye running, and 180 + 60 = 240 s the overall limit. Changing either one moves the
// boundaries in the rows below.
constexpr nanoseconds kStart = 45s;
constexpr nanoseconds kRun = 60s;

// Both times are whole Unix seconds. The expected pair is the age in seconds and whether the
// launch is stale.
struct ElapsedCase {
  const char* name;
  std::uint64_t started;
  std::uint64_t now;
  JournalAge expected;
};

// The age is now minus started, and 240 s is the first stale age. A clock that reads earlier than
// the start gives age 0 and stale at once, where a plain unsigned subtraction would wrap to a huge
// number. The last row has the largest possible age, which must reach the result uncut and still
// compare as stale.
TEST(LaunchElapsed, AgeAndStaleness) {
  const std::uint64_t t = 1'700'000'000;
  const ElapsedCase cases[] = {
      {"just launched", t, t, {0, false}},
      {"a restart 100 s later", t, t + 100, {100, false}},
      {"one second short of the limit", t, t + 239, {239, false}},
      {"at the limit", t, t + 240, {240, true}},
      {"clock set back by a second", t, t - 1, {0, true}},
      {"launched at the epoch, read at the end of time", 0, std::numeric_limits<std::uint64_t>::max(),
       {std::numeric_limits<std::uint64_t>::max(), true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_elapsed(LaunchIntent{"main", c.started}, c.now, kStart, kRun), c.expected) << c.name;
  }
}

TEST(LaunchElapsed, WholeSecondsAgainstALimitWithFractions) {
  // 4 x 45.25 s + 60 s = 241 s: 240 whole seconds are still younger, 241 are not.
  const auto start = 45'250ms;
  // The age is 250 - 10 = 240 s. Cutting the start limit to 45 whole seconds first would put the
  // limit at 4 x 45 + 60 = 240 s and wrongly make this launch stale.
  EXPECT_FALSE(launch_elapsed(LaunchIntent{"a", 10}, 250, start, kRun).stale);
  EXPECT_TRUE(launch_elapsed(LaunchIntent{"a", 10}, 251, start, kRun).stale);
}

// The watch's times at one tick. `first` absent: never seen.
WatchTimes times(nanoseconds since_launch, std::optional<nanoseconds> first = std::nullopt,
                 nanoseconds seen_for = 0s, bool battleye_seen = false, bool battleye_now = false) {
  // The order differs from the parameters: WatchTimes takes seen_for before the time since the
  // first sighting. The first is last sighting minus first sighting, the second runs on to the
  // tick, so it is the larger one once the game is gone.
  return WatchTimes{since_launch, seen_for, first, battleye_seen, battleye_now};
}

// `present` says whether the game is in the process list at this tick. The deadline table has no
// list to go by, so it leaves the field false and does not pass it on.
struct VerdictCase {
  const char* name;
  WatchTimes times;
  bool present;
  LaunchVerdict expected;
};

// A game that was seen is judged by the run limit alone, and one not seen by the start limit.
// BattlEye running now stretches the start limit to 180 s, while BattlEye seen earlier only
// changes the flag in the timeout. An early exit reports the time since the first sighting: seen
// for 59 s and first seen 62 s ago gives 62 s.
TEST(LaunchVerdict, KnownProcessList) {
  const VerdictCase cases[] = {
      // Never seen, no BattlEye: the start limit.
      {"44 s, nothing yet", times(44s), false, LaunchVerdict::waiting()},
      {"just below 45 s", times(45s - 1ns), false, LaunchVerdict::waiting()},
      {"45 s, nothing", times(45s), false, LaunchVerdict::timed_out(false)},
      {"46 s, nothing", times(46s), false, LaunchVerdict::timed_out(false)},
      {"BattlEye seen earlier but gone", times(45s, std::nullopt, 0s, true, false), false,
       LaunchVerdict::timed_out(true)},
      // Never seen, BattlEye running now: four start limits.
      {"45 s with BattlEye running", times(45s, std::nullopt, 0s, true, true), false, LaunchVerdict::waiting()},
      {"179 s with BattlEye running", times(179s, std::nullopt, 0s, true, true), false, LaunchVerdict::waiting()},
      {"180 s with BattlEye running", times(180s, std::nullopt, 0s, true, true), false,
       LaunchVerdict::timed_out(true)},
      {"181 s with BattlEye running", times(181s, std::nullopt, 0s, true, true), false,
       LaunchVerdict::timed_out(true)},
      // The game shows up only now: the sighting starts the run clock, however late.
      {"present at 500 s, first sighting", times(500s), true, LaunchVerdict::waiting()},
      // Seen and still running: the run limit.
      {"seen 59 s, present", times(120s, 59s, 59s), true, LaunchVerdict::waiting()},
      {"seen 60 s, present", times(120s, 60s, 60s), true, LaunchVerdict::started()},
      {"seen 61 s, present", times(120s, 61s, 61s), true, LaunchVerdict::started()},
      // Seen and gone.
      {"seen 59 s, gone", times(120s, 62s, 59s), false, LaunchVerdict::exited_early(62s)},
      {"seen just under 60 s, gone", times(120s, 60s, 60s - 1ns), false, LaunchVerdict::exited_early(60s)},
      {"seen 60 s, gone", times(120s, 63s, 60s), false, LaunchVerdict::started()},
      {"seen 61 s, gone", times(120s, 63s, 61s), false, LaunchVerdict::started()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_verdict(c.times, c.present, kStart, kRun), c.expected) << c.name;
  }
}

// Without a process list nobody can tell whether the game is gone, so even 120 s of sightings wait
// until 240 s. From then on the sightings decide: 60 s or more is started, fewer is unknown, and
// none at all is a timeout that carries the BattlEye flag.
TEST(LaunchVerdict, UnknownProcessListDecidesNothingBefore240Seconds) {
  const VerdictCase cases[] = {
      {"never seen, 239 s", times(239s), false, LaunchVerdict::waiting()},
      {"never seen, just below 240 s", times(240s - 1ns), false, LaunchVerdict::waiting()},
      {"seen long enough, 239 s", times(239s, 200s, 120s), false, LaunchVerdict::waiting()},
      {"never seen, 240 s", times(240s), false, LaunchVerdict::timed_out(false)},
      {"never seen but BattlEye was, 241 s", times(241s, std::nullopt, 0s, true), false,
       LaunchVerdict::timed_out(true)},
      {"seen 60 s, 240 s", times(240s, 100s, 60s), false, LaunchVerdict::started()},
      {"seen 59 s, 240 s", times(240s, 100s, 59s), false, LaunchVerdict::unknown()},
      {"seen 61 s, 241 s", times(241s, 100s, 61s), false, LaunchVerdict::started()},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_verdict_deadline(c.times, kStart, kRun), c.expected) << c.name;
}

TEST(LaunchVerdict, LimitsComeFromTheCaller) {
  // Shorter limits move every boundary: start 2 s, run 3 s, deadline 11 s.
  EXPECT_EQ(launch_verdict(times(2s), false, 2s, 3s), LaunchVerdict::timed_out(false));
  // Only battleye_now is set here, which shows that the current state alone stretches the limit: 4
  // x 2 = 8 s, so 7 s still waits.
  EXPECT_EQ(launch_verdict(times(7s, std::nullopt, 0s, false, true), false, 2s, 3s), LaunchVerdict::waiting());
  // Seen for 3 s meets the run limit of 3 s exactly, which is enough.
  EXPECT_EQ(launch_verdict(times(9s, 4s, 3s), true, 2s, 3s), LaunchVerdict::started());
  EXPECT_EQ(launch_verdict_deadline(times(10s), 2s, 3s), LaunchVerdict::waiting());
  EXPECT_EQ(launch_verdict_deadline(times(11s), 2s, 3s), LaunchVerdict::timed_out(false));
  // 4 x 2 s + 3 s, the same sum that gives 240 s for kStart and kRun.
  EXPECT_EQ(launch_watch_limit(2s, 3s), 11s);
}

// ---- the watch record ------------------------------------------------------------------------

const MonotonicTime kNow = MonotonicTime{} + std::chrono::hours(5);

// The three creators differ in what is known at the start: a fresh launch has a journal time and
// no sighting, a restored one also has an age, and a late sighting has a game but no journal.
TEST(LaunchWatch, Creators) {
  const auto launch = LaunchWatch::for_launch(1'700'000'000, kNow);
  EXPECT_EQ(launch.journal_started_unix, 1'700'000'000u);
  EXPECT_FALSE(launch.outcome.decided);
  EXPECT_EQ(launch.launch_start, kNow);
  EXPECT_FALSE(launch.first_seen || launch.last_seen);
  EXPECT_FALSE(launch.battleye_seen || launch.seen_from_launch_start || launch.restored);

  const auto restored = LaunchWatch::restored_from(1'700'000'000, 100, kNow);
  EXPECT_EQ(restored.journal_started_unix, 1'700'000'000u);
  EXPECT_FALSE(restored.outcome.decided);
  // The start is moved back by the journal's age, so the limits go on counting across a restart of
  // the launcher instead of beginning anew.
  EXPECT_EQ(restored.launch_start, kNow - 100s);
  EXPECT_FALSE(restored.first_seen || restored.last_seen || restored.battleye_seen);
  EXPECT_TRUE(restored.seen_from_launch_start && restored.restored);

  const auto late = LaunchWatch::for_late_sighting(kNow);
  EXPECT_FALSE(late.journal_started_unix);
  EXPECT_FALSE(late.outcome.decided);
  EXPECT_EQ(late.launch_start, kNow);
  // Start, first and last sighting are the same moment, so the run clock begins at zero.
  EXPECT_EQ(late.first_seen, kNow);
  EXPECT_EQ(late.last_seen, kNow);
  EXPECT_FALSE(late.battleye_seen || late.seen_from_launch_start || late.restored);
}

TEST(LaunchWatch, RestoredAgeThatTheClockCannotStepBackOverStartsNow) {
  // 9.3e9 s are 9.3e18 ns, just above the 9.22e18 or so that a signed 64-bit count holds. The step
  // back must be checked before it is computed, and an age that does not fit falls back to now.
  for (std::uint64_t age : {std::uint64_t{9'300'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(LaunchWatch::restored_from(1, age, kNow).launch_start, kNow) << age;
  }
  // Near the bottom of the clock's range even a short age cannot be stepped back over.
  const MonotonicTime bottom{MonotonicTime::duration::min() + 50s};
  EXPECT_EQ(LaunchWatch::restored_from(1, 100, bottom).launch_start, bottom);
  // 50 s back lands exactly on the lowest value of the clock, which is still in range; the 100 s
  // above would pass it.
  EXPECT_EQ(LaunchWatch::restored_from(1, 50, bottom).launch_start, MonotonicTime{MonotonicTime::duration::min()});
}

// With the first sighting at 10 s, the last at 25 s and the tick at 30 s, the game was seen for 25
// - 10 = 15 s, and the first sighting is 30 - 10 = 20 s old. While last_seen is absent the seen
// time stays 0. battleye_seen comes from the record, battleye_now from the argument.
TEST(LaunchWatch, TimesAtATick) {
  auto w = LaunchWatch::for_launch(7, kNow);
  w.battleye_seen = true;
  EXPECT_EQ(watch_times(w, kNow + 30s, true), (WatchTimes{30s, 0s, std::nullopt, true, true}));
  w.first_seen = kNow + 10s;
  EXPECT_EQ(watch_times(w, kNow + 30s, false), (WatchTimes{30s, 0s, 20s, true, false}));
  w.last_seen = kNow + 25s;
  EXPECT_EQ(watch_times(w, kNow + 30s, false), (WatchTimes{30s, 15s, 20s, true, false}));
}

TEST(LaunchWatch, RestoredWatchCountsARunningGameFromItsLaunch) {
  // The launcher restarts 100 s after a launch while the game runs. At the first tick the game
  // is present and its first sighting counts from the launch, so it has run long enough.
  auto w = LaunchWatch::restored_from(1'700'000'000, 100, kNow);
  const auto tick = kNow + 3s;
  // The test sets the sightings itself, before watch_times reads them. With the tick as first
  // sighting the seen time would be 0 and the verdict waiting; counted from the launch it is 100 +
  // 3 = 103 s, past the 60 s limit.
  w.first_seen = w.seen_from_launch_start ? w.launch_start : tick;
  w.last_seen = tick;
  const auto verdict = launch_verdict(watch_times(w, tick, false), true, kStart, kRun);
  EXPECT_EQ(verdict, LaunchVerdict::started());
  EXPECT_EQ(verdict_outcome(verdict, w.restored), (WatchOutcome{true, std::nullopt}));

  // The same journal with no game and no BattlEye: timed out, which for a restored watch is an
  // unknown outcome rather than a failed launch.
  const auto gone = LaunchWatch::restored_from(1'700'000'000, 100, kNow);
  const auto timed_out = launch_verdict(watch_times(gone, tick, false), false, kStart, kRun);
  EXPECT_EQ(timed_out, LaunchVerdict::timed_out(false));
  EXPECT_EQ(verdict_outcome(timed_out, gone.restored), (WatchOutcome{true, std::nullopt}));
}

// Being restored drops the problem of a timeout but keeps that of an early exit, since there the
// game was really seen. Seconds are cut, not rounded, so 59.9 becomes 59. 2,000,000 hours are
// 7.2e9 s, more than 32 bits hold, and end at the largest 32-bit value instead of wrapping.
TEST(LaunchWatch, OutcomeOfEachVerdict) {
  const struct {
    const char* name;
    LaunchVerdict verdict;
    bool restored;
    // Absent means nothing is decided yet, which is not the same as a decided outcome without a
    // problem.
    std::optional<WatchOutcome> expected;
  } cases[] = {
      {"waiting", LaunchVerdict::waiting(), false, std::nullopt},
      {"started", LaunchVerdict::started(), false, WatchOutcome{true, std::nullopt}},
      {"unknown", LaunchVerdict::unknown(), false, WatchOutcome{true, std::nullopt}},
      {"timed out", LaunchVerdict::timed_out(false), false,
       WatchOutcome{true, Problem::of(ProblemCode::LaunchTimedOut)}},
      {"timed out after BattlEye", LaunchVerdict::timed_out(true), false,
       WatchOutcome{true, Problem::of(ProblemCode::BattleyeFailed)}},
      {"timed out, restored", LaunchVerdict::timed_out(true), true, WatchOutcome{true, std::nullopt}},
      {"exited after 59.9 s", LaunchVerdict::exited_early(59'900ms), false,
       WatchOutcome{true, Problem::game_exited_early(59)}},
      {"exited early, restored", LaunchVerdict::exited_early(3s), true, WatchOutcome{true, Problem::game_exited_early(3)}},
      {"exited after more seconds than 32 bits hold", LaunchVerdict::exited_early(std::chrono::hours(2'000'000)), false,
       WatchOutcome{true, Problem::game_exited_early(4'294'967'295u)}},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_outcome(c.verdict, c.restored), c.expected) << c.name;
}

}  // namespace
}  // namespace kelo
