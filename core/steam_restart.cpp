/*
 * Decides, one call at a time, whether to stay idle, warn or restart. update() moves a set of
 * updates from warned to pending once its warning has lasted long enough, and take_pending() hands
 * that decision to the caller exactly once. decline() and note_restart() end a warning or a
 * pending restart early. All of them share the history, which keeps a set from being chosen twice
 * while it is remembered.
 */
#include "core/steam_restart.hpp"

#include <algorithm>

namespace kelo {

RestartStep SteamRestartPolicy::update(const RestartInput& in) {
  if (pending) {
    // A decided restart survives only while nothing about it changed.
    if (!in.automatic || in.hold || !in.updates || *in.updates != *pending) pending.reset();
    return RestartStep::Idle;
  }
  // The test for missing updates comes first because the later tests dereference them.
  const bool quiet = !in.updates || !in.automatic || in.hold ||
                     std::find(history.begin(), history.end(), *in.updates) != history.end() ||
                     (last_restart && in.now < *last_restart + in.cooldown);
  if (quiet) {
    warned.reset();
    return RestartStep::Idle;
  }
  // A changed set starts its warning afresh. With a settle time of 10, a set first seen at 100
  // warns up to 109 and restarts at 110.
  const Elapsed warning_start = warned && *warned == *in.updates ? warned_at : in.now;
  if (in.now < warning_start + in.settle) {
    warned = *in.updates;
    warned_at = warning_start;
    return RestartStep::Warn;
  }
  // This must run before pending is set, because note_restart() clears pending.
  note_restart(*in.updates, in.now);
  pending = *in.updates;
  return RestartStep::Restart;
}

bool SteamRestartPolicy::take_pending(const ModSet& set) {
  if (!pending || *pending != set) return false;
  pending.reset();
  return true;
}

bool SteamRestartPolicy::decline() {
  if (pending) {
    // Its set went into the history when the restart was decided.
    pending.reset();
    return true;
  }
  if (warned) {
    remember_declined(std::move(*warned));
    warned.reset();
    return true;
  }
  return false;
}

void SteamRestartPolicy::note_restart(std::optional<ModSet> set, Elapsed now) {
  warned.reset();
  pending.reset();
  last_restart = now;
  if (set) remember_declined(std::move(*set));
}

void SteamRestartPolicy::remember_declined(ModSet set) {
  // A set already present keeps its place, so declining it again does not delay its removal.
  if (std::find(history.begin(), history.end(), set) != history.end()) return;
  if (history.size() >= restart_history_limit) history.erase(history.begin());
  history.push_back(std::move(set));
}

void clear_restart_sets(SteamRestartPolicy& policy) {
  policy.warned.reset();
  policy.pending.reset();
}

}  // namespace kelo
