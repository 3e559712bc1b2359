/*
 * Polls one server's admission document and folds each answer into the shared admission state. A
 * pass picks the target, fetches its document, turns the result into a record or a problem text,
 * and stores that. The deciding is done in plain functions without awaits, and the coroutines only
 * put them in order. The state is looked up again after the fetch, because it may have changed
 * during the wait.
 */
#include "runtime/admission_loop.hpp"

#include <fmt/format.h>

#include "core/admission.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "runtime/loops.hpp"

namespace kelo {

namespace asio = boost::asio;

namespace {
constexpr std::string_view not_on_showcase = "not on the showcase";
}

// Resting returns before the state is touched, so the stored record stays. Otherwise whole targets
// are compared: a new url for the same server_id drops the record too.
AdmissionPassStart start_admission_pass(const RuntimeConfig& config, CoordinatorState& state) {
  if (resting(state)) return AdmissionPassStart{true, std::nullopt};
  AdmissionState& admission = state.admission_state;
  auto target = admission_target(config, state);
  if (target != admission.target) {
    admission.record.reset();
    admission.target = target;
  }
  return AdmissionPassStart{false, std::move(target)};
}

AdmissionReading read_admission_outcome(const FetchResult& fetched, const AdmissionTarget& target) {
  if (!fetched) return AdmissionReading{std::nullopt, fmt::format("not read: {}", fetch_failure_text(fetched.error()))};
  // A fetch can succeed and still carry no document. This text is also the signal by which
  // store_admission_reading drops the record.
  if (!*fetched) return AdmissionReading{std::nullopt, std::string(not_on_showcase)};
  auto read = read_admission_feed(**fetched, target.server_id);
  if (!read) return AdmissionReading{std::nullopt, fmt::format("rejected: {}", admission_error_name(read.error()))};
  return AdmissionReading{AdmissionRecord{read->closed, read->queue, read->observed_at, read->open_at}, std::nullopt};
}

std::optional<std::string> store_admission_reading(AdmissionState& state, const AdmissionTarget& target,
                                                   AdmissionReading reading) {
  // A reading for a server that is no longer the target is ignored whole, and last_line stays as
  // it was.
  if (!state.target || state.target->server_id != target.server_id) return std::nullopt;
  // With observed_at 100 stored, a reading from 90 is ignored and another from 100 replaces it.
  if (reading.record && (!state.record || reading.record->observed_at >= state.record->observed_at))
    state.record = std::move(reading.record);
  // A document that disappeared takes its record with it; a failed read only lets it age.
  if (reading.problem == not_on_showcase) state.record.reset();

  std::optional<std::string> line;
  if (reading.problem) {
    // A problem outranks a stored record: a failed read after "closed" changes the line, and the
    // next good read changes it back, so both are logged.
    line = fmt::format("admission: {} {}", target.server_id, *reading.problem);
  } else if (state.record) {
    const std::string situation =
        state.record->closed ? fmt::format("closed ({})", closed_name(*state.record->closed)) : std::string("open");
    line = fmt::format("admission: {} {}", target.server_id, situation);
  }
  const bool changed = line != state.last_line;
  state.last_line = line;
  if (changed && line) return line;
  return std::nullopt;
}

Seconds admission_interval(const TimingConfig& timing, const AdmissionState& state) {
  return state.record && state.record->closed ? timing.admission_every_closed : timing.admission_every;
}

asio::awaitable<void> admission_pass(std::shared_ptr<Coordinator> coordinator) {
  const AdmissionPassStart start =
      (start_admission_pass(coordinator->config, coordinator->state()));
  if (start.rested || !start.target) co_return;
  const AdmissionTarget& target = *start.target;

  auto fetch = fetch_with_retry(coordinator->fetch_context(), target.url, admission_document_cap);
  const FetchResult fetched = co_await std::move(fetch);
  AdmissionReading reading = read_admission_outcome(fetched, target);
  const auto line = (store_admission_reading(coordinator->state().admission_state, target, std::move(reading)));
  // The pass publishes nothing itself: the tick it wakes turns the record into readiness.
  if (line) {
    coordinator->log(*line);
    coordinator->wake(LoopId::Tick);
  }
}

asio::awaitable<void> run_admission_loop(std::shared_ptr<Coordinator> coordinator) {
  for (;;) {
    auto pass = admission_pass(coordinator);
    co_await std::move(pass);
    // Worked out after the pass, so a server just found closed already shortens this wait.
    const Seconds interval = (admission_interval(coordinator->config.timing, coordinator->state().admission_state));
    auto wait = wait_interval_or_wake(coordinator->stop, interval, coordinator->wakes(LoopId::Admission));
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
