// What the site's lists for the signed-in player keep: their time in the game per server (the
// played-time loop) and the servers they are staff on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/launch_watch.hpp"
#include "core/played_staff.hpp"

namespace kelo {

struct PlayedTarget {
  std::uint64_t key_generation = 0;
  std::optional<std::string> server_id;
  friend bool operator==(const PlayedTarget&, const PlayedTarget&) = default;
};

struct PlayedState {
  std::optional<PlayedList> values;
  std::uint64_t values_generation = 0;  // key generation the values were fetched under
  std::optional<MonotonicTime> fetched_at;
  std::optional<PlayedTarget> target;
  bool due = false;                           // ask as soon as the gap allows
  std::optional<MonotonicTime> last_asked;    // keeps two asks apart
  std::optional<MonotonicTime> retry_at;      // set only by a failed ask
  bool failure_logged = false;                // since the last success
  friend bool operator==(const PlayedState&, const PlayedState&) = default;
};

struct StaffState {
  std::optional<StaffList> list;
  std::uint64_t generation = 0;
  std::optional<MonotonicTime> due;  // none: not scheduled, or a request is in flight
  bool failure_logged = false;       // since the last success
};

}  // namespace kelo
