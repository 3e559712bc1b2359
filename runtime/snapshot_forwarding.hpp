// Carrying the coordinator's snapshots to the page: one task reads the snapshot channel and, for
// each value it takes, lets the window follow the game and then sends the value as the event
// "snapshot". It works off the coordinator's strand, reading only the snapshot channel, so a slow
// page or window holds up nothing but itself.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/snapshot.hpp"
#include "runtime/async.hpp"

namespace kelo {

struct SnapshotForwarding {
  // Sees every value taken from the channel, the first one included, before it is sent; the
  // window rule and the sign-in's raise of the window live here.
  std::function<void(const Snapshot&)> follow;
  // Sends one value to the page, in its compact JSON form.
  std::function<void(std::string)> emit;
};

// Looks at the value the channel holds when the task starts without sending it (the page asks
// for it with `get_snapshot`), then sends every newer value it takes, in the order published.
// Values published while it was busy collapse into the latest. Returns when the channel closes.
boost::asio::awaitable<void> forward_snapshots(async::LatestValue<Snapshot>::Receiver receiver,
                                               SnapshotForwarding forwarding);

}  // namespace kelo
