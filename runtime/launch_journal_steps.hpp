// Clearing the launch journal once the launch it records is decided, off the async threads and
// within the time limit of one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/io_error.hpp"
#include "runtime/retry.hpp"

namespace kelo {

class RuntimeContext;

// Removes the journal of the launch that started at `started_unix` (a newer launch's journal
// stays) on the blocking pool under the one-try step policy, with a stop signal of its own: the
// coordinator stopping does not leave the journal half-handled. Nothing for a watch without a
// journal. A failure is logged, "launch journal not written: {}" with its text or "timed out";
// nothing else depends on it.
boost::asio::awaitable<void> clear_launch_journal(RuntimeContext& context, std::optional<std::uint64_t> started_unix);

// Runs one write or removal of the launch journal on the blocking pool under the one-try step
// policy with a stop signal of its own, and logs its failure: "launch journal not written: {}"
// with the step's error text, or "timed out" when it did not end in time.
boost::asio::awaitable<void> run_journal_step(RuntimeContext& context, std::string name,
                                              BlockingStep<std::optional<IoError>> step);

}  // namespace kelo
