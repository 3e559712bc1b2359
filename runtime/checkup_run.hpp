// The connection and system checkup run. It sits behind a switch fixed when the program is built,
// and this build has it off: a run completes at once, probes nothing, keeps no report and
// publishes nothing, so the snapshot's checkup stays empty.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/problem.hpp"

namespace kelo {

class Coordinator;

inline constexpr bool checkup_switched_on = false;

boost::asio::awaitable<tl::expected<void, Problem>> run_checkup(std::shared_ptr<Coordinator> c);

}  // namespace kelo
