// The weather and status loop: the signed world and status documents of the chosen server,
// fetched every minute (only marked as due while resting), kept newest first and shown only
// while fresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/coordinator_config.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/fetch.hpp"

namespace kelo {

class Coordinator;

inline constexpr std::uint64_t weather_document_cap = 131'072;

// What the start of a pass decided, on the strand: resting (only marked as due), or the
// target to fetch for (none: nothing to fetch). A changed target drops the old server's data.
struct WeatherPassStart {
  bool rested = false;
  std::optional<WeatherTarget> target;
};
WeatherPassStart start_weather_pass(const RuntimeConfig& config, CoordinatorState& state);

// One fetched world document turned into what may be stored (none: keep what is stored) and the
// problem text for the log line (none: no problem).
struct WorldReading {
  std::optional<WeatherObservation> result;
  std::optional<std::string> problem;
};
WorldReading read_world_outcome(const FetchResult& fetched, const WeatherTarget& target);

struct StatusReading {
  enum class Kind { Keep, Cleared, Record } kind = Kind::Keep;
  StatusRecord record;  // with Record
  std::optional<std::string> problem;
};
StatusReading read_status_outcome(const FetchResult& fetched, const WeatherTarget& target);

// Stores a reading when the loop still works for `target`; otherwise changes nothing. Gives the
// problem line to log: only a present line that differs from the one stored before.
std::optional<std::string> store_world_reading(WeatherState& state, const WeatherTarget& target, WorldReading reading);
std::optional<std::string> store_status_reading(WeatherState& state, const WeatherTarget& target,
                                                StatusReading reading);

// One pass of the loop: fetch, store, log, publish.
boost::asio::awaitable<void> weather_pass(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
