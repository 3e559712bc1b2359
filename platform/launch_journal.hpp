// The launch journal, "state/launch.json": which server a game launch was started for and when,
// so that a restarted launcher can go on watching it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct Platform;

struct LaunchIntent {
  std::string server_id;
  std::uint64_t started_unix = 0;  // whole seconds since the Unix epoch
  friend bool operator==(const LaunchIntent&, const LaunchIntent&) = default;
};

inline const json::Record<LaunchIntent>& describe(json::Tag<LaunchIntent>) {
  static const json::Record<LaunchIntent> r{"LaunchIntent", json::UnknownKeys::Ignore,
                                            {json::required("server_id", &LaunchIntent::server_id),
                                             json::required("started_unix", &LaunchIntent::started_unix)}};
  return r;
}

// Nothing when there is no journal; a failure (the reader's message) when it does not read.
IoResult<std::optional<LaunchIntent>> load_launch_intent(const Platform& platform);

// Writes the journal, or removes it for nothing (a missing journal is success).
IoResult<void> save_launch_intent(const Platform& platform, const std::optional<LaunchIntent>& intent);

}  // namespace kelo
