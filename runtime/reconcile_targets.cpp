/*
 * Compares the targets computed from the current state with those the weather, admission and
 * played-time records hold, and reports which loops to wake; only the played-time record is
 * rewritten here.
 */
#include "runtime/reconcile_targets.hpp"

#include "runtime/coordinator_snapshot.hpp"
#include "runtime/loops.hpp"

namespace kelo {

LoopWakes reconcile_targets(CoordinatorState& state, const RuntimeConfig& config) {
  LoopWakes wakes;
  if (!resting(state)) {
    wakes.weather = weather_target(config, state) != state.weather_state.target;
    wakes.admission = admission_target(config, state) != state.admission_state.target;
  }

  const KnownServer* selected = selected_server(state);
  const PlayedTarget target{state.sign_in.generation,
                            selected ? std::optional<std::string>(selected->id) : std::nullopt};
  auto& played = state.played_state;
  if (!played.target || played.target->key_generation != target.key_generation) {
    played.values.reset();
    played.fetched_at.reset();
  }
  // A change of server alone keeps the old values, since the key generation still matches. While
  // the game runs, `due` is set without a wake.
  if (played.target != target) {
    played.target = target;
    played.due = true;
    played.retry_at.reset();
    played.failure_logged = false;
    wakes.played = !state.game_running;
  }
  return wakes;
}

}  // namespace kelo
