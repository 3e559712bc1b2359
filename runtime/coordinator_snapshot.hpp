// Building the snapshot the page renders from the coordinator's state. Pure: the caller runs on
// the strand that owns the state and passes the clock readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/snapshot.hpp"
#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"

namespace kelo {

// The update flags the page reads, from the self-update's phase.
void show_update_phase(LauncherStatus& launcher, const UpdatePhase& phase);

// Every key from the state as it stands; the parts that depend on the chosen server and the
// clock are left for `complete_snapshot`.
Snapshot build_snapshot(const CoordinatorState& state, const std::optional<std::string>& relay_address,
                        std::chrono::nanoseconds since_start);

// Unix clock readings of one publication; none when the clock stands before 1970.
struct PublishClock {
  std::optional<std::uint64_t> weather_now;
  std::optional<std::uint64_t> restart_now;
  std::optional<std::uint64_t> queue_now;
};

// The chosen server's id, its weather, next restart and queue when fresh, the played time and
// staff of the current key, and the mods job only when it belongs to the chosen server.
void complete_snapshot(Snapshot& snapshot, const CoordinatorState& state, const RuntimeConfig& config,
                       const PublishClock& clock);

// Where the chosen server's world and status documents are: on the data host, or else under the
// catalog's showcase base; none without either or without a server.
std::optional<WeatherTarget> weather_target(const RuntimeConfig& config, const CoordinatorState& state);
std::optional<AdmissionTarget> admission_target(const RuntimeConfig& config, const CoordinatorState& state);

// The stored restart time, while the status is at most 900 s from now and the restart lies after
// both now and the observation.
std::optional<std::uint64_t> next_restart_if_fresh(const StatusRecord& status, std::uint64_t now);

// Whether a Steam restart for mod updates is about to start Steam for the pending mods.
bool steam_starting_for_mods(const CoordinatorState& state, std::chrono::nanoseconds since_start);

}  // namespace kelo
