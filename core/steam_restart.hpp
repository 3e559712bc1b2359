// When to restart Steam by itself so that it fetches pending mod updates: warn first, restart
// once the same updates have been waited on long enough, and never again for a set of updates
// that Steam was already restarted for or that the player declined. Times are durations since
// the launcher started, handed in by the caller.
#pragma once

#include <cstddef>
#include <optional>

#include "core/mods_request.hpp"

namespace kelo {

// Sets remembered against another automatic restart; the oldest goes first.
inline constexpr std::size_t restart_history_limit = 16;

enum class RestartStep { Idle, Warn, Restart };

struct RestartInput {
  std::optional<ModSet> updates;  // the mods waiting for an update
  Elapsed now{};
  Elapsed settle{};    // how long one set is warned about before the restart
  Elapsed cooldown{};  // no automatic restart sooner than this after the last one
  bool automatic = false;  // the player allows automatic restarts
  bool hold = false;       // not a good moment (game running, window inactive, Steam busy...)
};

struct SteamRestartPolicy {
  std::vector<ModSet> history;  // oldest first, at most restart_history_limit
  std::optional<ModSet> warned;
  Elapsed warned_at{};  // meaningful while `warned` is present
  std::optional<ModSet> pending;
  std::optional<Elapsed> last_restart;

  RestartStep update(const RestartInput& input);
  // True when it took the pending restart for exactly `set`.
  bool take_pending(const ModSet& set);
  // True when there was a warning or a pending restart to decline.
  bool decline();
  void note_restart(std::optional<ModSet> set, Elapsed now);
  void remember_declined(ModSet set);

  friend bool operator==(const SteamRestartPolicy&, const SteamRestartPolicy&) = default;
};

// Forgets the warned and the pending set (the selected server changed); history and the time of
// the last restart stay.
void clear_restart_sets(SteamRestartPolicy& policy);

}  // namespace kelo
