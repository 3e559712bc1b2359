/*
 * Drives administrator operations through a started coordinator, first by calling run_admin_action
 * directly and then through the command dispatcher, and checks the replies that come back. The
 * admin slot is taken and released by free functions without a coordinator argument, so the tests
 * in this process share it. A test that takes it must release it, or the next action is refused as
 * busy rather than with the text it expects.
 */
#include "runtime/admin_actions.hpp"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;

TEST(RunAdminAction, EveryOperationIsNotOnThisSystemAndFreesTheSlot) {
  CoordinatorHarness h;
  auto c = h.start();
  const AdminOperation operations[] = {
      RouteChange{RouteChange::Kind::Add, Ipv4{203, 0, 113, 5}, Hop{2, std::nullopt}, {}, {}},
      HostsRelayWrite{"203.0.113.5"},
      HostsRelayWrite{std::nullopt},
      Fix::Clock,
  };
  for (const auto& op : operations) {
    const AdminOutcome outcome = testing::run_task(h.threads, run_admin_action(c, op));
    EXPECT_EQ(outcome, AdminOutcome::failed("not on this system"));
    // Taking the slot succeeds only if the action gave it back. This is an ASSERT because going on
    // after a failed take would release a slot the test does not hold.
    ASSERT_TRUE(take_admin_slot()) << "the slot stayed taken";
    release_admin_slot();
  }
}

TEST(RunAdminAction, ASecondActionIsRefusedAtOnceWhileOneRuns) {
  CoordinatorHarness h;
  auto c = h.start();
  // The test holds the slot itself, in place of a running action, so the refusal does not depend
  // on timing.
  ASSERT_TRUE(take_admin_slot());
  const AdminOutcome outcome = testing::run_task(h.threads, run_admin_action(c, Fix::Firewall));
  EXPECT_EQ(outcome, AdminOutcome::failed("another administrator action is still in progress"));
  // The refused caller did not free the slot of the one that holds it.
  EXPECT_FALSE(take_admin_slot());
  release_admin_slot();
}

// Every command that could change the system, called with stand-ins for the privilege helpers
// first on the search path: none of them is ever started.
TEST(AdminCommands, NoPrivilegeHelperIsStarted) {
  testing::FakePrograms fakes;
  for (const char* helper : {"pkexec", "sudo", "zenity", "kdialog", "ip"}) fakes.add(helper);
  CoordinatorHarness h;
  h.config.relay_address = "203.0.113.5";
  auto c = h.start();
  CommandContext context{c, {}};
  const auto call = [&](const std::string& name, nlohmann::json args) {
    // The callback shares ownership of the promise, so the promise lives at least as long as the
    // callback that fulfils it.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall call{name, std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_dispatcher(context, call)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  };
  EXPECT_FALSE(call("set_battleye_relay", {{"on", true}}).ok);
  EXPECT_FALSE(call("set_battleye_relay", {{"on", false}}).ok);
  EXPECT_TRUE(call("set_vpn_bypass", {{"on", true}}).ok);
  EXPECT_TRUE(call("set_vpn_bypass", {{"on", false}}).ok);
  EXPECT_TRUE(call("check_connection", nlohmann::json::object()).ok);
  // Every fix is answered as not run here, at once.
  for (std::string_view fix : enum_names(json::Tag<Fix>{}))
    EXPECT_EQ(call("fix_as_admin", {{"fix", fix}}).json,
              R"({"action":"FIX_AS_ADMIN","code":"ACTION_FAILED","detail":"not on this system"})")
        << fix;
  for (const char* helper : {"pkexec", "sudo", "zenity", "kdialog", "ip"})
    EXPECT_TRUE(fakes.runs(helper).empty()) << helper << " was started";
  // The off command is sent after the on command has replied, so its line is the one awaited and
  // both are then looked for in the same text.
  const std::string log = h.wait_for_log("battleye relay off");
  EXPECT_NE(log.find("battleye relay on: Failed(\"not on this system\")"), std::string::npos) << log;
  EXPECT_NE(log.find("battleye relay off: Failed(\"not on this system\")"), std::string::npos) << log;
}

}  // namespace
}  // namespace kelo
