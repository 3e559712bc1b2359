// What follows in the state once the chosen server, the server list, the showcase key, the
// sign-in key, the game or the window focus changed: the played time is brought in line with the
// key and the server, and the loops whose target moved are named. Pure: the caller holds the
// state and wakes the loops.
#pragma once

#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"

namespace kelo {

// The loops to wake after a reconcile.
struct LoopWakes {
  bool weather = false;
  bool admission = false;
  bool played = false;
  friend bool operator==(const LoopWakes&, const LoopWakes&) = default;
};

// The played time follows the key and the chosen server: values fetched under another key are
// dropped, and a new target is due at once (its loop woken unless the game runs). The weather
// and admission loops are woken when their document moved to another place, except while
// resting: their next pass after the rest takes the new target.
LoopWakes reconcile_targets(CoordinatorState& state, const RuntimeConfig& config);

}  // namespace kelo
