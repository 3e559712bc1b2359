#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;

TEST(NewsCommands, UnknownPostsAndEmptyMarksChangeNothing) {
  CoordinatorHarness h;
  auto c = h.start();
  const auto seq = c->snapshot().seq;
  auto marked = testing::run_task(h.threads, mark_news_read_command(c, {}));
  EXPECT_TRUE(marked);
  auto opened = testing::run_task(h.threads, open_news_command(c, "site:nothing", Language::En));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Problem::of(ProblemCode::NewsNotFound));
  EXPECT_EQ(c->snapshot().seq, seq);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "read.json"));
}

TEST(NetworkCommands, VpnBypassOffForgetsTheRecordedState) {
  CoordinatorHarness h;
  auto c = h.start();
  c->with_state([](CoordinatorState& s) { s.vpn_bypass = VpnBypassState{}; });
  auto on = testing::run_task(h.threads, set_vpn_bypass_command(c, true));
  ASSERT_TRUE(on);
  c->with_state([](CoordinatorState& s) { EXPECT_TRUE(s.vpn_bypass.has_value()); });
  auto off = testing::run_task(h.threads, set_vpn_bypass_command(c, false));
  ASSERT_TRUE(off);
  c->with_state([](CoordinatorState& s) {
    EXPECT_FALSE(s.vpn_bypass.has_value());
    EXPECT_FALSE(s.settings.vpn_bypass);
  });
  EXPECT_NE(h.wait_for_log("vpn bypass: off").find("vpn bypass: off"), std::string::npos);
}

}  // namespace
}  // namespace kelo
