// The readiness tick loop: a tick, then 3 s (10 s while resting) or a wake-up. A tick that has
// begun always runs to its end; the stop signal is looked at only in the wait.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace kelo {

class Coordinator;

boost::asio::awaitable<void> run_tick_loop(std::shared_ptr<Coordinator> coordinator);
// The loop with another tick in place of the readiness tick.
using TickBody = std::function<boost::asio::awaitable<void>()>;
boost::asio::awaitable<void> run_tick_loop_with(std::shared_ptr<Coordinator> coordinator, TickBody tick);

}  // namespace kelo
