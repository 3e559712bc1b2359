#include "runtime/link_monitor.hpp"

#include <fmt/format.h>

#include "core/diagnostics.hpp"
#include "platform/network_facts.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/retry.hpp"
#include "runtime/stop_signal.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

LinkSources system_link_sources() {
  LinkSources sources;
  sources.route = [](const std::string& target) -> std::optional<std::string> {
    const auto address = resolve_host(target);
    if (!address) return std::nullopt;
    return route_interface(*address);
  };
  sources.counters = [](const std::string& adapter) -> std::optional<LinkCounters> {
    const auto read = adapter_counters(adapter);
    if (!read) return std::nullopt;
    return LinkCounters{read->rx_bytes, read->tx_bytes, read->rx_bad, std::nullopt};
  };
  return sources;
}

namespace {

bool session_running(const CoordinatorState& s, std::uint64_t session) {
  const auto& memory = s.readiness_memory;
  return memory.game_start_counter == session && memory.game_run && memory.game_run->start_counter == session;
}

// The chosen server (else the first of the list), or the relay when the player routes through it.
std::optional<std::string> link_target(const CoordinatorState& s, const RuntimeConfig& config) {
  const Server* server = nullptr;
  for (const auto& candidate : s.servers)
    if (s.settings.server_id && candidate.id == *s.settings.server_id) server = &candidate;
  if (server == nullptr && !s.servers.empty()) server = &s.servers.front();
  if (server == nullptr) return std::nullopt;
  if (s.settings.ru_relay && config.relay_address) return *config.relay_address;
  return server->host;
}

template <class T>
asio::awaitable<std::optional<T>> read_within(Coordinator& c, const LinkSources& sources, std::string name,
                                              std::function<std::optional<T>()> read) {
  const RetryPolicy limit{std::chrono::duration_cast<Duration>(sources.read_limit), Duration{}, 1, false};
  BlockingStep<std::optional<T>> step = [read = std::move(read)](const Platform&, std::stop_token) {
    return tl::expected<std::optional<T>, std::string>(read());
  };
  auto run = run_blocking_step(c.step_runner(), limit, std::move(name), std::move(step));
  auto outcome = co_await std::move(run);
  if (outcome.end != RunEnd::Done || !outcome.value) co_return std::nullopt;
  co_return std::move(*outcome.value);
}

}  // namespace

asio::awaitable<void> watch_game_link(std::shared_ptr<Coordinator> coordinator, std::uint64_t session,
                                      LinkSources sources) {
  Coordinator& c = *coordinator;
  if (c.state().readiness_memory.game_start_counter == session) {
    c.state().last_link.reset();
    c.publish();
  }
  const auto target = (link_target(c.state(), c.config));
  if (!target) co_return;

  std::optional<std::string> adapter;
  std::vector<LinkSample> samples;
  bool overflowed = false;
  std::uint32_t switches = 0;
  bool ever_found = false;
  for (std::uint64_t cycle = 0;; ++cycle) {
    if (!(session_running(c.state(), session))) break;
    if (cycle % sources.route_every == 0) {
      std::function<std::optional<std::string>()> lookup = [route = sources.route, t = *target] { return route(t); };
      auto read = read_within<std::string>(c, sources, "link route", std::move(lookup));
      const auto found = co_await std::move(read);
      if (found && !adapter) {
        adapter = found;
        ever_found = true;
      } else if (found && *found != *adapter) {
        switches += 1;
        c.log(fmt::format("link during the game: now through {}", *found));
        append_link_sample(samples, LinkSample{c.now_unix_seconds(), std::nullopt}, overflowed);
        adapter = found;
      }
    }
    std::optional<LinkCounters> counters;
    if (adapter) {
      std::function<std::optional<LinkCounters>()> read_counters = [read = sources.counters, a = *adapter] {
        return read(a);
      };
      auto read = read_within<LinkCounters>(c, sources, "link counters", std::move(read_counters));
      counters = co_await std::move(read);
    }
    append_link_sample(samples, LinkSample{c.now_unix_seconds(), counters}, overflowed);
    auto wait = wait_sleep_or_stop(c.stop, std::chrono::duration_cast<Duration>(sources.period));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }

  if (!ever_found) c.log("link during the game: the adapter to the server is unknown");
  auto summary = summarize_link_samples(samples);
  if (!summary) co_return;
  summary->gaps = summary->gaps || overflowed;
  summary->switches = switches;
  c.log(fmt::format("link during the game: {}", link_summary_debug(*summary)));
  if (c.state().readiness_memory.game_start_counter == session) {
    c.state().last_link = *summary;
    c.publish();
  }
}

}  // namespace kelo
