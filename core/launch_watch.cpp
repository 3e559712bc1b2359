#include "core/launch_watch.hpp"

namespace kelo {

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
  const bool stale = limit.count() <= 0 || age >= static_cast<std::uint64_t>(limit.count());
  return {age, stale};
}

LaunchVerdict launch_verdict(const WatchTimes& times, bool game_present,
                             std::chrono::nanoseconds start_limit, std::chrono::nanoseconds run_limit) {
  if (times.since_first_seen) {
    if (game_present) return times.seen_for >= run_limit ? LaunchVerdict::started() : LaunchVerdict::waiting();
    return times.seen_for < run_limit ? LaunchVerdict::exited_early(*times.since_first_seen)
                                      : LaunchVerdict::started();
  }
  if (game_present) return LaunchVerdict::waiting();
  // While BattlEye runs it may still be bringing the game up: give it four start limits.
  const auto limit = times.battleye_now ? 4 * start_limit : start_limit;
  return times.since_launch < limit ? LaunchVerdict::waiting() : LaunchVerdict::timed_out(times.battleye_seen);
}

LaunchVerdict launch_verdict_deadline(const WatchTimes& times, std::chrono::nanoseconds start_limit,
                                      std::chrono::nanoseconds run_limit) {
  if (times.since_launch < launch_watch_limit(start_limit, run_limit)) return LaunchVerdict::waiting();
  if (!times.since_first_seen) return LaunchVerdict::timed_out(times.battleye_seen);
  return times.seen_for >= run_limit ? LaunchVerdict::started() : LaunchVerdict::unknown();
}

}  // namespace kelo
