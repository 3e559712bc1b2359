// Following a launch across the gap between handing the game to Steam and seeing it run: the age
// rule of a journal found at start-up and the verdicts that turn the watch's times into an
// outcome. Pure: the caller passes the clock readings and the limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/launch_intent.hpp"
#include "core/problem.hpp"

namespace kelo {

using MonotonicTime = std::chrono::steady_clock::time_point;

// Where a watched launch stands: undecided, or decided with the launch problem it ends in. Decided
// without a problem means the game started, or that the outcome cannot be told.
struct WatchOutcome {
  bool decided = false;
  std::optional<Problem> problem;
  friend bool operator==(const WatchOutcome&, const WatchOutcome&) = default;
};

// A launch being followed until its outcome is known.
struct LaunchWatch {
  // The `started_unix` of the journal this watch clears once decided; absent without a journal.
  std::optional<std::uint64_t> journal_started_unix;
  WatchOutcome outcome;
  MonotonicTime launch_start;
  std::optional<MonotonicTime> first_seen;  // first sighting of the game during this watch
  std::optional<MonotonicTime> last_seen;
  bool battleye_seen = false;  // "dayz_be.exe" was seen during this watch
  // The first sighting counts from `launch_start`: the game may have run since before a restart.
  bool seen_from_launch_start = false;
  bool restored = false;  // re-created from the journal at start-up

  // The watch of a launch just handed to Steam.
  static LaunchWatch for_launch(std::uint64_t journal_started_unix, MonotonicTime now);
  // The watch re-created from a journal `age_secs` old; its launch lies that far back (or at
  // now, when that instant cannot be formed).
  static LaunchWatch restored_from(std::uint64_t journal_started_unix, std::uint64_t age_secs, MonotonicTime now);
  // The watch of a game that showed up after its launch was reported failed: seen from now on.
  static LaunchWatch for_late_sighting(MonotonicTime now);

  friend bool operator==(const LaunchWatch&, const LaunchWatch&) = default;
};

// The times of one watch at one tick, as the tick reads them from the watch and the clock.
struct WatchTimes {
  std::chrono::nanoseconds since_launch{};  // now minus the launch
  // Last sighting minus first sighting; zero when the game was never seen.
  std::chrono::nanoseconds seen_for{};
  std::optional<std::chrono::nanoseconds> since_first_seen;  // absent: never seen in this watch
  bool battleye_seen = false;                                 // BattlEye was seen during the watch
  bool battleye_now = false;  // BattlEye is in the current process list (false when it is unknown)
  friend bool operator==(const WatchTimes&, const WatchTimes&) = default;
};

enum class LaunchVerdictKind : std::uint8_t {
  Waiting,      // keep watching
  Started,      // the game ran long enough
  TimedOut,     // the game never showed up in time
  ExitedEarly,  // the game showed up and was gone too soon
  Unknown,      // the outcome cannot be told
};

struct LaunchVerdict {
  LaunchVerdictKind kind = LaunchVerdictKind::Waiting;
  bool battleye_seen = false;          // TimedOut: whether BattlEye was seen meanwhile
  std::chrono::nanoseconds after{};    // ExitedEarly: time since the game was first seen

  static LaunchVerdict waiting() { return {LaunchVerdictKind::Waiting}; }
  static LaunchVerdict started() { return {LaunchVerdictKind::Started}; }
  static LaunchVerdict timed_out(bool battleye_seen) { return {LaunchVerdictKind::TimedOut, battleye_seen}; }
  static LaunchVerdict exited_early(std::chrono::nanoseconds after) {
    return {LaunchVerdictKind::ExitedEarly, false, after};
  }
  static LaunchVerdict unknown() { return {LaunchVerdictKind::Unknown}; }

  friend bool operator==(const LaunchVerdict&, const LaunchVerdict&) = default;
};

// The verdict input of a watch at `now`. `battleye_now`: the current process list holds BattlEye
// (false when the list is unknown).
WatchTimes watch_times(const LaunchWatch& watch, MonotonicTime now, bool battleye_now);

// The outcome a verdict decides; nothing while it waits. A restored watch whose game never showed
// up cannot tell a failed launch from one that ran while the launcher was away: no problem.
std::optional<WatchOutcome> verdict_outcome(const LaunchVerdict& verdict, bool restored);

// How long a launch may stay undecided at the most: four start limits (BattlEye may hold the
// game that long) and one run limit (240 s with 45 s and 60 s).
std::chrono::nanoseconds launch_watch_limit(std::chrono::nanoseconds start_limit,
                                            std::chrono::nanoseconds run_limit);

struct JournalAge {
  std::uint64_t secs = 0;  // whole seconds since the launch; 0 when the clock went back
  bool stale = false;      // too old to watch, or started in the future
  friend bool operator==(const JournalAge&, const JournalAge&) = default;
};

// The age of a journal at start-up. A launch that lies in the future (the clock was set back)
// cannot be timed and is stale; otherwise it is stale from `launch_watch_limit` on.
JournalAge launch_elapsed(const LaunchIntent& intent, std::uint64_t now_unix,
                          std::chrono::nanoseconds start_limit, std::chrono::nanoseconds run_limit);

// The verdict of a tick that knows the process list: `game_present` says the game is in it.
LaunchVerdict launch_verdict(const WatchTimes& times, bool game_present,
                             std::chrono::nanoseconds start_limit, std::chrono::nanoseconds run_limit);

// The verdict of a tick whose process list is unknown: nothing is decided before
// `launch_watch_limit`, then the sightings so far decide.
LaunchVerdict launch_verdict_deadline(const WatchTimes& times, std::chrono::nanoseconds start_limit,
                                      std::chrono::nanoseconds run_limit);

}  // namespace kelo
