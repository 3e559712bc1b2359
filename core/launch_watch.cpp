/*
 * Turns the times of a followed game launch into a decision. A factory builds the watch,
 * watch_times reduces it to durations at one tick, a verdict function judges those, and
 * verdict_outcome maps the verdict to a result. launch_verdict serves ticks that know the process
 * list, launch_verdict_deadline those that do not. Nothing here reads a clock or updates the
 * sightings of an existing watch, so the caller must do both between ticks.
 */
#include "core/launch_watch.hpp"

#include <algorithm>
#include <limits>

namespace kelo {

LaunchWatch LaunchWatch::for_launch(std::uint64_t journal_started_unix, MonotonicTime now) {
  LaunchWatch w;
  w.journal_started_unix = journal_started_unix;
  w.launch_start = now;
  return w;
}

LaunchWatch LaunchWatch::restored_from(std::uint64_t journal_started_unix, std::uint64_t age_secs,
                                       MonotonicTime now) {
  LaunchWatch w;
  w.journal_started_unix = journal_started_unix;
  w.launch_start = now;
  // Step back by the age unless that instant lies outside the clock's range.
  using Duration = MonotonicTime::duration;
  // Duration::max() in whole seconds bounds the ages that convert to clock ticks without overflow;
  // a larger age leaves launch_start at now.
  const auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  if (age_secs <= static_cast<std::uint64_t>(max_secs)) {
    const auto age = std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(age_secs)));
    if (now.time_since_epoch() >= Duration::min() + age) w.launch_start = now - age;
  }
  w.seen_from_launch_start = true;
  w.restored = true;
  return w;
}

LaunchWatch LaunchWatch::for_late_sighting(MonotonicTime now) {
  LaunchWatch w;
  w.launch_start = now;
  w.first_seen = now;
  w.last_seen = now;
  return w;
}

WatchTimes watch_times(const LaunchWatch& watch, MonotonicTime now, bool battleye_now) {
  WatchTimes t;
  t.since_launch = now - watch.launch_start;
  // seen_for ends at the last sighting while since_first_seen runs on to now, so the two drift
  // apart once the game is gone.
  if (watch.first_seen && watch.last_seen) t.seen_for = *watch.last_seen - *watch.first_seen;
  if (watch.first_seen) t.since_first_seen = now - *watch.first_seen;
  t.battleye_seen = watch.battleye_seen;
  t.battleye_now = battleye_now;
  return t;
}

std::optional<WatchOutcome> verdict_outcome(const LaunchVerdict& verdict, bool restored) {
  switch (verdict.kind) {
    case LaunchVerdictKind::Waiting: return std::nullopt;
    case LaunchVerdictKind::Started:
    case LaunchVerdictKind::Unknown: return WatchOutcome{true, std::nullopt};
    case LaunchVerdictKind::TimedOut:
      if (restored) return WatchOutcome{true, std::nullopt};
      return WatchOutcome{true, Problem::of(verdict.battleye_seen ? ProblemCode::BattleyeFailed
                                                                  : ProblemCode::LaunchTimedOut)};
    case LaunchVerdictKind::ExitedEarly: {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(verdict.after).count();
      // Clamped before narrowing: a negative duration becomes 0, and one beyond 32 bits becomes
      // the largest value instead of wrapping.
      const auto capped = std::clamp<std::int64_t>(secs, 0, std::numeric_limits<std::uint32_t>::max());
      return WatchOutcome{true, Problem::game_exited_early(static_cast<std::uint32_t>(capped))};
    }
  }
  return std::nullopt;
}

std::chrono::nanoseconds launch_watch_limit(std::chrono::nanoseconds start_limit,
                                            std::chrono::nanoseconds run_limit) {
  return 4 * start_limit + run_limit;
}

JournalAge launch_elapsed(const LaunchIntent& intent, std::uint64_t now_unix,
                          std::chrono::nanoseconds start_limit, std::chrono::nanoseconds run_limit) {
  if (now_unix < intent.started_unix) return {0, true};
  const std::uint64_t age = now_unix - intent.started_unix;
  // Whole seconds against a limit that may have fractions: age >= limit exactly when age reaches
  // the limit rounded up. Comparing in seconds keeps ages of centuries from overflowing.
  const auto limit = std::chrono::ceil<std::chrono::seconds>(launch_watch_limit(start_limit, run_limit));
  // With limits of 45 s and 60 s, age 239 is still watched and age 240 is stale. The sign is
  // tested first because a negative limit cast to unsigned would turn huge and no real age would
  // reach it.
  const bool stale = limit.count() <= 0 || age >= static_cast<std::uint64_t>(limit.count());
  return {age, stale};
}

LaunchVerdict launch_verdict(const WatchTimes& times, bool game_present,
                             std::chrono::nanoseconds start_limit, std::chrono::nanoseconds run_limit) {
  if (times.since_first_seen) {
    if (game_present) return times.seen_for >= run_limit ? LaunchVerdict::started() : LaunchVerdict::waiting();
    // The game is gone, so its sightings must span run_limit to count as a start. Seen from 10 s
    // to 40 s with a 60 s limit, seen_for is 30 s; a tick at 45 s reports an early exit after 35
    // s.
    return times.seen_for < run_limit ? LaunchVerdict::exited_early(*times.since_first_seen)
                                      : LaunchVerdict::started();
  }
  if (game_present) return LaunchVerdict::waiting();
  // While BattlEye runs it may still be bringing the game up: give it four start limits.
  const auto limit = times.battleye_now ? 4 * start_limit : start_limit;
  // With a 45 s start limit an absent game times out at 45 s, or at 180 s while BattlEye runs. If
  // BattlEye vanishes at 100 s, the short limit applies again and that tick times out.
  return times.since_launch < limit ? LaunchVerdict::waiting() : LaunchVerdict::timed_out(times.battleye_seen);
}

LaunchVerdict launch_verdict_deadline(const WatchTimes& times, std::chrono::nanoseconds start_limit,
                                      std::chrono::nanoseconds run_limit) {
  if (times.since_launch < launch_watch_limit(start_limit, run_limit)) return LaunchVerdict::waiting();
  if (!times.since_first_seen) return LaunchVerdict::timed_out(times.battleye_seen);
  // Sightings shorter than run_limit cannot tell an early exit from a game that went unobserved,
  // hence unknown.
  return times.seen_for >= run_limit ? LaunchVerdict::started() : LaunchVerdict::unknown();
}

}  // namespace kelo
