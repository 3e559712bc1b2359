#include "runtime/launch_journal_steps.hpp"

#include <fmt/format.h>

#include "runtime/runtime_context.hpp"
#include "runtime/retry.hpp"
#include "runtime/steps.hpp"

namespace kelo {

boost::asio::awaitable<void> clear_launch_journal(RuntimeContext& context, std::optional<std::uint64_t> started_unix) {
  if (!started_unix) co_return;
  auto run = run_journal_step(context, "clear launch journal",
                              step::clear_launch_journal_if_same(context.shared_from_this(), *started_unix));
  co_await std::move(run);
}

boost::asio::awaitable<void> run_journal_step(RuntimeContext& context, std::string name,
                                              BlockingStep<std::optional<IoError>> step) {
  // The step holds the context (and with it the journal mutex) for as long as it runs, also
  // past a timed-out run. The run is built as a named object first: g++ 12 can destroy a
  // temporary made inside a co_await twice.
  const StepRunner runner = context.step_runner();
  auto run = run_user_action_step<std::optional<IoError>>(runner, policy::STEP, std::move(name), std::move(step));
  const auto outcome = co_await std::move(run);
  switch (outcome.end) {
    case RunEnd::Done:
      if (outcome.value && *outcome.value)
        context.log(fmt::format("launch journal not written: {}", (*outcome.value)->text));
      break;
    // The step itself failed on the pool: its own description, never a time-out.
    case RunEnd::Failed: context.log(fmt::format("launch journal not written: {}", outcome.error)); break;
    // Nothing fires the run's own stop signal: only the time limit ends it early.
    case RunEnd::TimedOut:
    case RunEnd::Stopped: context.log("launch journal not written: timed out"); break;
  }
}

}  // namespace kelo
