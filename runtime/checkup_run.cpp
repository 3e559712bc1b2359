#include "runtime/checkup_run.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

boost::asio::awaitable<tl::expected<void, Problem>> run_checkup(std::shared_ptr<Coordinator>) {
  static_assert(!checkup_switched_on, "this build has no checkup probes");
  co_return tl::expected<void, Problem>{};
}

}  // namespace kelo
