#include "runtime/launch_journal_steps.hpp"

#include <fmt/format.h>

#include "runtime/coordinator.hpp"
#include "runtime/retry.hpp"
#include "runtime/steps.hpp"

namespace kelo {

boost::asio::awaitable<void> clear_launch_journal(Coordinator& coordinator, std::optional<std::uint64_t> started_unix) {
  if (!started_unix) co_return;
  // The step holds the coordinator (and with it the journal mutex) for as long as it runs, also
  // past a timed-out run. The runner is taken by reference and must outlive the run; the run is
  // built as a named object first: g++ 12 can destroy a temporary made inside a co_await twice.
  const StepRunner runner = coordinator.step_runner();
  auto run = run_blocking_step<std::optional<IoError>>(
      runner, policy::STEP, "clear launch journal",
      step::clear_launch_journal_if_same(coordinator.shared_from_this(), *started_unix));
  const auto outcome = co_await std::move(run);
  if (outcome.end == RunEnd::TimedOut) {
    coordinator.log("launch journal not written: timed out");
  } else if (outcome.value && *outcome.value) {
    coordinator.log(fmt::format("launch journal not written: {}", (*outcome.value)->text));
  }
}

}  // namespace kelo
