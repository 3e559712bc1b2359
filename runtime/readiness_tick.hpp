// The readiness tick's pieces other callers share: applying a readiness and the jobs that follow
// a run of the game.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/problem.hpp"
#include "core/readiness_record.hpp"
#include "runtime/readiness_memory.hpp"

namespace kelo {

class Coordinator;

// A readiness with only an id, a state and a notice.
Readiness bare_readiness(std::string server_id, ReadinessState state, Problem notice);

// What the player sees without a server to play on.
Readiness no_server_readiness(const std::optional<ConfigError>& config_error);

// Applies `readiness` when it still belongs to the chosen server, the configuration generation
// it was computed under and the passport data it rests on; logs a change of (server, state,
// notice kind) and publishes. False when it was dropped.
bool set_readiness(Coordinator& coordinator, std::uint64_t generation, Readiness readiness);

// Notes which crash dumps exist as the run numbered `start_counter` begins.
boost::asio::awaitable<void> launch_follow_job(std::shared_ptr<Coordinator> coordinator, std::uint64_t start_counter);
// Looks for a crash dump new for the ended run 5 s and 25 s after it; a dump found turns the
// launch problem into GAME_CRASHED once the launch outcome is settled.
boost::asio::awaitable<void> in_game_monitor(GameRun run, std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
