// The game link monitor: while one game session runs, which adapter carries the route to the
// server and how its receive counters move; when the session ends, one summary into the log and
// the snapshot's last game link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/link_summary.hpp"

namespace kelo {

class Coordinator;

// Where the monitor reads from. Both run on the pool under `read_limit`; an answer that does not
// come in time counts as none.
struct LinkSources {
  // The adapter of the route to a host name or address.
  std::function<std::optional<std::string>(const std::string& target)> route;
  std::function<std::optional<LinkCounters>(const std::string& adapter)> counters;
  std::chrono::steady_clock::duration period = std::chrono::seconds(5);
  std::chrono::steady_clock::duration read_limit = std::chrono::seconds(5);
  unsigned route_every = 6;  // cycles between route lookups (30 s)
};

// The system's routing table through `ip` (a hung one is killed) and /sys/class/net counters.
LinkSources system_link_sources();

boost::asio::awaitable<void> watch_game_link(std::shared_ptr<Coordinator> coordinator, std::uint64_t session,
                                             LinkSources sources = system_link_sources());

}  // namespace kelo
