// The per-server world document (in-game weather) and status document (next restart), both
// signed feed envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/feed.hpp"
#include "core/weather.hpp"

namespace kelo {

struct WorldFeed {
  std::uint64_t published_at = 0;
  std::uint64_t observed_at = 0;
  std::optional<Weather> weather;  // absent when the document carries no usable weather
};

struct StatusFeed {
  std::optional<std::uint64_t> next_restart_at;
  std::uint64_t published_at = 0;
  std::uint64_t observed_at = 0;
};

// "instances/{id}/world.json" and "instances/{id}/status.json", or nothing for an id that
// `feed_path` refuses.
std::optional<std::string> world_json_path(std::string_view server_id);
std::optional<std::string> status_json_path(std::string_view server_id);

// The sky of a world document's lower-case name ("clear" ... "snow"), matched exactly.
std::optional<Sky> sky_from_world_name(std::string_view name);

// Kind "world", version exactly 1, header instance equal to `instance` (else WrongSchema).
tl::expected<WorldFeed, FeedError> read_world_feed(std::string_view document, std::string_view key,
                                                   std::string_view instance);

// Kind "status", version exactly 2, header instance equal to `instance` (else WrongSchema).
tl::expected<StatusFeed, FeedError> read_status_feed(std::string_view document, std::string_view key,
                                                     std::string_view instance);

}  // namespace kelo
