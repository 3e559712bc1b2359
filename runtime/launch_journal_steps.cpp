#include "runtime/launch_journal_steps.hpp"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/launch_journal.hpp"
#include "platform/platform.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/retry.hpp"

namespace kelo {

boost::asio::awaitable<void> clear_launch_journal(Coordinator& coordinator, std::optional<std::uint64_t> started_unix) {
  if (!started_unix) co_return;
  // The step may outlive this call when its run times out: it keeps the coordinator (and with it
  // the journal lock) alive.
  BlockingStep<Nothing> step = [owner = coordinator.shared_from_this(), stamp = *started_unix](
                                   const Platform& platform, std::stop_token) -> tl::expected<Nothing, std::string> {
    auto removed = clear_launch_journal_if_same(platform, owner->journal_lock, stamp);
    if (!removed) return tl::unexpected(std::move(removed.error().text));
    return Nothing{};
  };
  // The runner is taken by reference and must outlive the run; the run is built as a named object
  // first: g++ 12 can destroy a temporary made inside a co_await twice.
  const StepRunner runner = coordinator.step_runner();
  auto run = run_user_action_step<Nothing>(runner, policy::STEP, "clear launch journal", std::move(step));
  const auto outcome = co_await std::move(run);
  switch (outcome.end) {
    case RunEnd::Failed: coordinator.log(fmt::format("launch journal not written: {}", outcome.error)); break;
    case RunEnd::TimedOut: coordinator.log("launch journal not written: timed out"); break;
    case RunEnd::Done:
    case RunEnd::Stopped: break;
  }
}

}  // namespace kelo
