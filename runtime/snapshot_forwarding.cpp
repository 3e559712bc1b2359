#include "runtime/snapshot_forwarding.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

boost::asio::awaitable<void> forward_snapshots(async::LatestValue<Snapshot>::Receiver receiver,
                                               SnapshotForwarding forwarding) {
  const Snapshot first = receiver.borrow_and_update();
  if (forwarding.follow) forwarding.follow(first);
  for (;;) {
    auto next = co_await receiver.changed();
    if (!next) co_return;
    if (forwarding.follow) forwarding.follow(*next);
    if (forwarding.emit) forwarding.emit(serialize(*next));
  }
}

}  // namespace kelo
