#include "runtime/snapshot_forwarding.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;

// What the forwarding task did: the seq of every value it looked at and of every one it sent.
// Sending can be held up, as a page that does not keep up would.
struct Page {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> followed;
  std::vector<std::uint64_t> sent;
  bool hold = false;

  SnapshotForwarding forwarding() {
    return SnapshotForwarding{[this](const Snapshot& s) {
                                std::lock_guard lock(mutex);
                                followed.push_back(s.seq);
                                changed.notify_all();
                              },
                              [this](std::string text) {
                                const auto seq = nlohmann::json::parse(text).at("seq").get<std::uint64_t>();
                                std::unique_lock lock(mutex);
                                sent.push_back(seq);
                                changed.notify_all();
                                changed.wait(lock, [&] { return !hold; });
                              }};
  }
  // Waits until `seq` was sent.
  bool sent_seq(std::uint64_t seq) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return !sent.empty() && sent.back() == seq; });
  }
  // Waits until the task has looked at its first value.
  bool started() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return !followed.empty(); });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

// A visible change: the next publication differs from the last one.
std::uint64_t change_and_publish(Coordinator& c, int n) {
  testing::on_strand(c, [n](CoordinatorState& s) { s.settings.profile_name = "player " + std::to_string(n); });
  testing::in_strand(c, [&] { return c.publish(); });
  return c.snapshot().seq;
}

std::future<void> start_forwarding(CoordinatorHarness& h, Coordinator& c, Page& page) {
  return boost::asio::co_spawn(boost::asio::make_strand(h.threads.get_executor()),
                               forward_snapshots(c.subscribe(), page.forwarding()), boost::asio::use_future);
}

TEST(SnapshotForwarding, SendsEveryLaterValueInOrderAndEndsWhenTheCoordinatorGoes) {
  CoordinatorHarness h;
  auto c = h.start();
  Page page;
  const auto first = c->snapshot().seq;
  auto task = start_forwarding(h, *c, page);
  ASSERT_TRUE(page.started());
  std::uint64_t last = 0;
  for (int n = 1; n <= 3; ++n) {
    last = change_and_publish(*c, n);
    ASSERT_TRUE(page.sent_seq(last)) << n;
  }
  {
    std::lock_guard lock(page.mutex);
    // The first value is only looked at: the page asks for it itself.
    EXPECT_EQ(page.followed.front(), first);
    EXPECT_EQ(page.sent, (std::vector<std::uint64_t>{first + 1, first + 2, first + 3}));
    EXPECT_EQ(page.followed, (std::vector<std::uint64_t>{first, first + 1, first + 2, first + 3}));
  }
  EXPECT_EQ(task.wait_for(100ms), std::future_status::timeout);
  c.reset();
  EXPECT_EQ(task.wait_for(5s), std::future_status::ready) << "the task outlived the channel";
}

TEST(SnapshotForwarding, APageThatDoesNotKeepUpGetsTheLatestValueAndHoldsUpNoPublication) {
  CoordinatorHarness h;
  auto c = h.start();
  Page page;
  page.hold = true;
  auto task = start_forwarding(h, *c, page);
  ASSERT_TRUE(page.started());
  const auto held = change_and_publish(*c, 1);
  ASSERT_TRUE(page.sent_seq(held));
  // While the page is stuck on that value, the coordinator publishes on and reads its state.
  std::uint64_t last = 0;
  for (int n = 2; n <= 4; ++n) last = change_and_publish(*c, n);
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.settings.profile_name; }), "player 4");
  EXPECT_EQ(last, held + 3);
  page.release();
  ASSERT_TRUE(page.sent_seq(last));
  {
    std::lock_guard lock(page.mutex);
    EXPECT_EQ(page.sent, (std::vector<std::uint64_t>{held, last}));
  }
  c.reset();
  EXPECT_EQ(task.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kelo
