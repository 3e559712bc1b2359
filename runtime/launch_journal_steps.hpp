// Clearing the launch journal once the launch it records is decided, off the async threads and
// within the time limit of one step.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace kelo {

class Coordinator;

// Removes the journal of the launch that started at `started_unix` (a newer launch's journal
// stays) on the blocking pool under the one-try step policy, with a stop signal of its own: the
// coordinator stopping does not leave the journal half-handled. Nothing for a watch without a
// journal. A failure is logged, "launch journal not written: {}" with its text or "timed out";
// nothing else depends on it.
boost::asio::awaitable<void> clear_launch_journal(Coordinator& coordinator, std::optional<std::uint64_t> started_unix);

}  // namespace kelo
