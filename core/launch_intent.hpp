// What the launch journal ("state/launch.json") records of one game launch: the server it went to
// and when, so that a restarted launcher can go on watching it.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_record.hpp"

namespace kelo {

struct LaunchIntent {
  std::string server_id;
  std::uint64_t started_unix = 0;  // whole seconds since the Unix epoch; identifies the launch
  friend bool operator==(const LaunchIntent&, const LaunchIntent&) = default;
};

inline const json::Record<LaunchIntent>& describe(json::Tag<LaunchIntent>) {
  static const json::Record<LaunchIntent> r{"LaunchIntent", json::UnknownKeys::Ignore,
                                            {json::required("server_id", &LaunchIntent::server_id),
                                             json::required("started_unix", &LaunchIntent::started_unix)}};
  return r;
}

}  // namespace kelo
