/*
 * Runs one pass after another with a wait between them. A pass settles its target from the state,
 * fetches the world document and then the status document, turns each fetch into a reading and
 * hands it to the matching store function, which decides whether it replaces what is held and
 * whether its problem line is worth logging. The loop returns when the wait reports a stop; the
 * interval is counted from the end of a pass, not from its start.
 */
#include "runtime/weather_loop.hpp"

#include <fmt/format.h>

#include "core/world_status.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "runtime/loops.hpp"

namespace kelo {

namespace asio = boost::asio;

WeatherPassStart start_weather_pass(const RuntimeConfig& config, CoordinatorState& state) {
  WeatherState& weather = state.weather_state;
  if (resting(state)) {
    // Only the mark is set: the stored target and documents stay as they are until a pass runs
    // outside rest and clears it.
    weather.weather_pending = true;
    return WeatherPassStart{true, std::nullopt};
  }
  weather.weather_pending = false;
  auto target = weather_target(config, state);
  // The comparison covers the server id, the key and both document addresses, and going from a
  // target to none counts as a change too.
  if (target != weather.target) {
    // Another server or key: what was stored belongs to the old one and must not stay on show.
    weather.observation.reset();
    weather.status.reset();
    // The two problem lines are kept. They carry the server id, so the same trouble with another
    // server id still differs from the stored line and is logged.
    weather.target = target;
  }
  return WeatherPassStart{false, std::move(target)};
}

namespace {

constexpr std::string_view not_on_showcase = "not on the showcase";

std::string rejected(FeedError e) { return fmt::format("rejected: {}", feed_error_name(e)); }

// The problem line of one document, or none.
std::optional<std::string> problem_line(std::string_view document, const WeatherTarget& target,
                                        const std::optional<std::string>& problem) {
  if (!problem) return std::nullopt;
  return fmt::format("{}: {} {}", document, target.server_id, *problem);
}

// Stores the new line and gives it back when it is worth a log line.
std::optional<std::string> replace_line(std::optional<std::string>& stored, std::optional<std::string> line) {
  const bool changed = line != stored;
  // None is stored as well, so trouble that returns after a good reading is reported again: of the
  // lines X, X, none, X the first and the last are given back.
  stored = line;
  if (changed && line) return line;
  return std::nullopt;
}

}  // namespace

WorldReading read_world_outcome(const FetchResult& fetched, const WeatherTarget& target) {
  // A failed fetch says nothing about the document, so the result stays none and the stored
  // observation survives. A missing or refused document gives an empty observation instead, whose
  // time 0 makes store_world_reading replace what is there.
  if (!fetched) return WorldReading{std::nullopt, fmt::format("not read: {}", fetch_failure_text(fetched.error()))};
  if (!*fetched) return WorldReading{WeatherObservation{}, std::string(not_on_showcase)};
  auto feed = read_world_feed(**fetched, target.key, target.server_id);
  if (!feed) return WorldReading{WeatherObservation{}, rejected(feed.error())};
  WorldReading reading{WeatherObservation{feed->published_at, feed->observed_at, feed->weather}, std::nullopt};
  // The reading keeps its own times and is stored by age like one with weather; only the problem
  // line is added.
  if (!feed->weather) reading.problem = "no weather in it";
  return reading;
}

StatusReading read_status_outcome(const FetchResult& fetched, const WeatherTarget& target) {
  using Kind = StatusReading::Kind;
  if (!fetched) return StatusReading{Kind::Keep, {}, fmt::format("not read: {}", fetch_failure_text(fetched.error()))};
  // Clearing leaves no record at all, unlike the empty observation of the world document, so the
  // next Record is taken whatever its publication time.
  if (!*fetched) return StatusReading{Kind::Cleared, {}, std::string(not_on_showcase)};
  auto feed = read_status_feed(**fetched, target.key, target.server_id);
  if (!feed) return StatusReading{Kind::Cleared, {}, rejected(feed.error())};
  StatusReading reading{Kind::Record, StatusRecord{feed->next_restart_at, feed->observed_at, feed->published_at},
                        std::nullopt};
  if (!feed->next_restart_at) reading.problem = "no next restart in it";
  return reading;
}

std::optional<std::string> store_world_reading(WeatherState& state, const WeatherTarget& target, WorldReading reading) {
  // The target in the state can change while a fetch is suspended; without this check the old
  // server's document would be stored under the new one.
  if (state.target != target) return std::nullopt;
  if (reading.result) {
    // An older observation never replaces a newer one; a cleared one (time 0) always does.
    const auto& stored = state.observation;
    // With 200 stored, a reading of 150 is dropped, one of 200 or 250 replaces it, and 0 clears
    // it; a stored 0 then lets any later reading in. The problem line below is updated even when
    // the observation is dropped.
    if (!stored || reading.result->published_at == 0 || reading.result->published_at >= stored->published_at)
      state.observation = std::move(reading.result);
  }
  return replace_line(state.weather_problem, problem_line("weather", target, reading.problem));
}

std::optional<std::string> store_status_reading(WeatherState& state, const WeatherTarget& target,
                                                StatusReading reading) {
  if (state.target != target) return std::nullopt;
  switch (reading.kind) {
    case StatusReading::Kind::Keep: break;
    case StatusReading::Kind::Cleared: state.status.reset(); break;
    case StatusReading::Kind::Record:
      if (!state.status || reading.record.published_at >= state.status->published_at) state.status = reading.record;
      break;
  }
  return replace_line(state.status_problem, problem_line("status", target, reading.problem));
}

asio::awaitable<void> weather_pass(std::shared_ptr<Coordinator> coordinator) {
  const WeatherPassStart start =
      (start_weather_pass(coordinator->config, coordinator->state()));
  // Comes before the fetches because the start may have dropped the old server's data or set the
  // pending mark, and a pass without a fetch ends right after it.
  coordinator->publish();
  if (start.rested || !start.target) co_return;
  // Refers to the pass's own copy in the coroutine frame, so it stays valid and unchanged across
  // both fetches even when the state's target is replaced.
  const WeatherTarget& target = *start.target;

  auto world_fetch = fetch_with_retry(coordinator->fetch_context(), target.world_url, weather_document_cap);
  const FetchResult world = co_await std::move(world_fetch);
  WorldReading world_reading = read_world_outcome(world, target);
  const auto world_line = (store_world_reading(coordinator->state().weather_state, target, std::move(world_reading)));
  if (world_line) coordinator->log(*world_line);

  // The status document is fetched even when the world document failed; the two readings do not
  // depend on each other.
  auto status_fetch = fetch_with_retry(coordinator->fetch_context(), target.status_url, weather_document_cap);
  const FetchResult status = co_await std::move(status_fetch);
  StatusReading status_reading = read_status_outcome(status, target);
  const auto status_line = (store_status_reading(coordinator->state().weather_state, target, std::move(status_reading)));
  if (status_line) coordinator->log(*status_line);

  coordinator->publish();
}

asio::awaitable<void> run_weather_loop(std::shared_ptr<Coordinator> coordinator) {
  for (;;) {
    auto pass = weather_pass(coordinator);
    co_await std::move(pass);
    auto wait = wait_interval_or_wake(coordinator->stop, coordinator->config.timing.weather_every,
                                      coordinator->wakes(LoopId::Weather));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
