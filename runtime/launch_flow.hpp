// The play button: re-checks the chosen server's readiness, marks the launch under way, records
// it in the journal and asks Steam to start the game. What happens after Steam was asked is
// followed by the readiness tick's launch watch.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/problem.hpp"

namespace kelo {

class Coordinator;

// Nothing when Steam was asked (or may still be asking) to start the game; otherwise the one
// problem that refused or failed the launch.
boost::asio::awaitable<std::optional<Problem>> launch_flow(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
