// The commands that hand over to an operation of their own: signing in to the community site,
// signing out, and the play button. Each answers null or the operation's problem and adds
// nothing of its own: the checks, locks, log lines and publishes are the operation's.
#include "runtime/command_table.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/launch_flow.hpp"
#include "runtime/signin_flow.hpp"
#include "runtime/site_account.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

CommandTask sign_in_command(CoordinatorRef c, Language language) {
  auto run = sign_in(std::move(c), language);
  co_return answer_of(co_await std::move(run));
}

CommandTask sign_out_command(CoordinatorRef c) {
  auto run = sign_out(std::move(c));
  co_return answer_of(co_await std::move(run));
}

CommandTask launch_command(CoordinatorRef c) {
  auto run = launch_flow(std::move(c));
  const std::optional<Problem> refused = co_await std::move(run);
  if (refused) co_return tl::unexpected(*refused);
  co_return null_answer();
}

namespace {

struct SignInArgs {
  Language language{};
};
const json::Record<SignInArgs>& describe(json::Tag<SignInArgs>) {
  static const json::Record<SignInArgs> r{"SignInArgs", json::UnknownKeys::Ignore,
                                          {command_args::required("language", &SignInArgs::language)}};
  return r;
}

}  // namespace

CommandTable account_command_table() {
  return {
      task_command<SignInArgs>("sign_in", [](CoordinatorRef c, SignInArgs a) { return sign_in_command(std::move(c), a.language); }),
      task_command("sign_out", sign_out_command),
      task_command("launch", launch_command),
  };
}

}  // namespace kelo
