// What the weather loop keeps: the chosen server's weather and status documents, whose they are,
// and the last problem with each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/weather.hpp"

namespace kelo {

// Which server's weather and status documents the stored ones belong to, and where they live.
struct WeatherTarget {
  std::string server_id;
  std::string key;  // verifies both documents: the server's own showcase key, else the catalog's
  std::string world_url;
  std::string status_url;
  friend bool operator==(const WeatherTarget&, const WeatherTarget&) = default;
};

struct StatusRecord {
  std::optional<std::uint64_t> next_restart_at;  // Unix seconds
  std::uint64_t observed_at = 0;
  std::uint64_t published_at = 0;  // orders records: an older one never replaces a newer one
  friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

// One reading of the world document; a document that was missing or refused leaves one with no
// weather and both times 0, so nothing stale stays on show.
struct WeatherObservation {
  std::uint64_t published_at = 0;
  std::uint64_t observed_at = 0;
  std::optional<Weather> weather;
  friend bool operator==(const WeatherObservation&, const WeatherObservation&) = default;
};

struct WeatherState {
  std::optional<WeatherTarget> target;
  std::optional<StatusRecord> status;
  std::optional<WeatherObservation> observation;
  bool weather_pending = false;
  std::optional<std::string> weather_problem;  // the last problem line of each document
  std::optional<std::string> status_problem;
  friend bool operator==(const WeatherState&, const WeatherState&) = default;
};

}  // namespace kelo
