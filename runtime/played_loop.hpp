// The played-time loop: the signed-in player's time in the game per server, asked from the site
// when a game session ended (or on a wake-up), never while a game or a launch runs, at most once
// per gap, and again after a failure.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace kelo {

class Coordinator;

boost::asio::awaitable<void> played_loop(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
