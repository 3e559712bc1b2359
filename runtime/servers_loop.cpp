#include <algorithm>

#include <boost/asio/strand.hpp>

#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

void merge_query_results(CoordinatorState& state, bool pass_relay, std::vector<ServerQueryResult> results) {
  // An answer got through the other address (relay or direct) must never be shown.
  if (state.settings.ru_relay != pass_relay) return;
  for (auto& result : results) {
    const bool listed = std::find(state.servers.begin(), state.servers.end(), result.server) != state.servers.end();
    if (listed) state.live_servers[result.server.id] = std::move(result.info);
  }
}

asio::awaitable<ServerQueryResult> query_server_job(async::Semaphore permits, KnownServer server, std::string address,
                                                    std::shared_ptr<Coordinator> coordinator) {
  auto acquire = permits.acquire();
  async::Semaphore::Permit permit = co_await std::move(acquire);
  auto query = a2s_info(coordinator, std::move(address), server.query_port);
  auto outcome = co_await std::move(query);
  ServerQueryResult result{std::move(server), std::nullopt};
  if (outcome.end == RunEnd::Done) result.info = std::move(outcome.value);
  co_return result;
}

namespace {

// Every query job runs on the strand, so the answers are gathered without a lock.
struct Collected {
  std::vector<ServerQueryResult> results;
};

asio::awaitable<void> collect(asio::awaitable<ServerQueryResult> job, std::shared_ptr<Collected> into) {
  ServerQueryResult result = co_await std::move(job);
  into->results.push_back(std::move(result));
}

}  // namespace

asio::awaitable<bool> servers_pass(std::shared_ptr<Coordinator> coordinator) {
  if (resting(coordinator->state())) co_return false;
  std::vector<KnownServer> servers = coordinator->state().servers;
  const bool relay = coordinator->state().settings.ru_relay;
  const std::optional<std::string>& relay_address = coordinator->config.relay_address;

  async::Semaphore permits(server_queries_at_once);
  async::TaskGroup group;
  auto collected = std::make_shared<Collected>();
  for (auto& server : servers) {
    std::string address = relay && relay_address ? *relay_address : server.host;
    auto job = query_server_job(permits, std::move(server), std::move(address), coordinator);
    group.spawn(coordinator->executor(), collect(std::move(job), collected));
  }
  co_await group.join();

  std::vector<ServerQueryResult> results = std::move(collected->results);
  {
    CoordinatorState& s = coordinator->state();
    merge_query_results(s, relay, std::move(results));
  }
  coordinator->publish();
  co_return true;
}

asio::awaitable<void> run_servers_loop(std::shared_ptr<Coordinator> coordinator) {
  for (;;) {
    auto pass = servers_pass(coordinator);
    co_await std::move(pass);
    auto wait = wait_interval_or_wake(coordinator->stop, coordinator->config.timing.servers_every,
                                      coordinator->wakes(LoopId::Servers));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
