// The coordinator's long-running loops. Each pass gathers what it needs on the blocking pool,
// decides on the strand that owns the state and publishes; between passes the loop waits for its interval,
// its wake-up or the stop signal, and only the stop signal ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/live_server.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/async.hpp"

namespace kelo {

class Coordinator;

// The game runs and the main window is not active: the loops that only feed the window pause.
bool resting(const CoordinatorState& state);

// Starts `Coordinator::run` as a task of its own; the task keeps a share of the coordinator
// until every loop has ended, which the future tells. Waiting for it after the stop signal lets
// every loop let go of the coordinator before the executor goes away.
std::future<void> coordinator_runner(std::shared_ptr<Coordinator> coordinator);

// One readiness tick.
boost::asio::awaitable<void> readiness_tick(std::shared_ptr<Coordinator> coordinator);

// The Steam loop: where Steam is and who is signed in, every 30 s, skipped while resting.
boost::asio::awaitable<void> run_steam_loop(std::shared_ptr<Coordinator> coordinator);
// One pass; false when it was skipped for resting.
boost::asio::awaitable<bool> steam_pass(std::shared_ptr<Coordinator> coordinator);
// The site-account jobs every Steam pass starts; each decides by itself whether it is due.
boost::asio::awaitable<void> confirm_account(std::shared_ptr<Coordinator> coordinator);
boost::asio::awaitable<void> refresh_staff(std::shared_ptr<Coordinator> coordinator);

// The server query loop: every listed server's A2S info every 20 s, at most 4 queries at once,
// skipped while resting.
boost::asio::awaitable<void> run_servers_loop(std::shared_ptr<Coordinator> coordinator);
// One pass; false when it was skipped for resting.
boost::asio::awaitable<bool> servers_pass(std::shared_ptr<Coordinator> coordinator);

// Queries at once per pass.
inline constexpr std::size_t server_queries_at_once = 4;

struct ServerQueryResult {
  KnownServer server;  // the record as it was when the pass began
  std::optional<ServerInfo> info;
};
boost::asio::awaitable<ServerQueryResult> query_server_job(async::Semaphore permits, KnownServer server,
                                                           std::string address,
                                                           std::shared_ptr<Coordinator> coordinator);

// Stores a pass's results: all of them are dropped when the relay setting changed since the pass
// began; otherwise only those whose server record is still listed unchanged. On the strand.
void merge_query_results(CoordinatorState& state, bool pass_relay, std::vector<ServerQueryResult> results);

// The catalog loop: a pass at once, then one 3600 s after a good pass and 300 s after a failed
// one; it never runs without a catalog address and a key. Its pass is in catalog_loop.hpp.
boost::asio::awaitable<void> run_catalog_loop(std::shared_ptr<Coordinator> coordinator);

// The loops whose work lives elsewhere.
boost::asio::awaitable<void> launcher_update_loop(std::shared_ptr<Coordinator> coordinator);
boost::asio::awaitable<void> run_news_loop(std::shared_ptr<Coordinator> coordinator);
boost::asio::awaitable<void> run_weather_loop(std::shared_ptr<Coordinator> coordinator);
boost::asio::awaitable<void> run_admission_loop(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
