// Opening places outside the launcher through the desktop, the connection checkup and its fixes.
#include <fmt/format.h>

#include "runtime/command_table.hpp"
#include "runtime/checkup_run.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// The community's chat: its invite code, server and support channel.
constexpr std::string_view kInviteCode = "kelo";
constexpr std::string_view kChatServer = "1093211386839990343";
constexpr std::string_view kSupportChannel = "1093211387750166571";

asio::awaitable<CommandResult> open_through(CoordinatorRef c, Action action, std::string name,
                                            BlockingStep<Nothing> step) {
  auto run = run_user_action_step(c->step_runner(), policy::USER_ACTION, std::move(name), std::move(step));
  auto opened = co_await std::move(run);
  if (opened.end != RunEnd::Done)
    co_return tl::unexpected(c->action_failed(action, opened.end == RunEnd::Failed ? opened.error : "timed out"));
  co_return nlohmann::json(nullptr);
}

}  // namespace

CommunityLinks community_links(Discord place) {
  if (place == Discord::Invite)
    return {fmt::format("discord://-/invite/{}", kInviteCode), fmt::format("https://discord.gg/{}", kInviteCode)};
  return {fmt::format("discord://-/channels/{}/{}", kChatServer, kSupportChannel),
          fmt::format("https://discord.com/channels/{}/{}", kChatServer, kSupportChannel)};
}

CommandTask open_config_command(CoordinatorRef c) {
  auto open = open_through(c, Action::OpenConfig, "open the server list file", step::open_servers_file());
  co_return co_await std::move(open);
}

CommandTask open_log_command(CoordinatorRef c) {
  auto open = open_through(c, Action::OpenLog, "open the log", step::open_path());
  co_return co_await std::move(open);
}

CommandTask open_community_command(CoordinatorRef c, Discord place) {
  CommunityLinks links = community_links(place);
  auto open = open_through(c, Action::OpenCommunity, "open the community chat",
                           step::open_with_handler(std::move(links.app), std::move(links.web)));
  co_return co_await std::move(open);
}

// The checkup is switched off in this build: the run ends at once and changes nothing.
CommandTask check_connection_command(CoordinatorRef c) {
  auto run = run_checkup(std::move(c));
  auto done = co_await std::move(run);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return nlohmann::json(nullptr);
}

// The fixes would change system settings and need administrator rights, which this launcher
// never asks for: nothing runs, and the answer says so at once, as the relay setting's does (an
// answer of success would tell the page the fix was made).
CommandTask fix_as_admin_command(CoordinatorRef c, Fix) {
  co_return tl::unexpected(c->action_failed(Action::FixAsAdmin, "not on this system"));
}

namespace {

struct CommunityArgs {
  Discord place{};
};
const json::Record<CommunityArgs>& describe(json::Tag<CommunityArgs>) {
  static const json::Record<CommunityArgs> r{"CommunityArgs", json::UnknownKeys::Ignore,
                                             {command_args::required("place", &CommunityArgs::place)}};
  return r;
}

struct FixArgs {
  Fix fix{};
};
const json::Record<FixArgs>& describe(json::Tag<FixArgs>) {
  static const json::Record<FixArgs> r{"FixArgs", json::UnknownKeys::Ignore,
                                       {command_args::required("fix", &FixArgs::fix)}};
  return r;
}

}  // namespace

CommandTable opener_command_table() {
  return {
      task_command("open_config", open_config_command),
      task_command("open_log", open_log_command),
      task_command<CommunityArgs>("open_community",
                                  [](CoordinatorRef c, CommunityArgs a) { return open_community_command(std::move(c), a.place); }),
      task_command("check_connection", check_connection_command),
      task_command<FixArgs>("fix_as_admin", [](CoordinatorRef c, FixArgs a) { return fix_as_admin_command(std::move(c), a.fix); }),
  };
}

}  // namespace kelo
