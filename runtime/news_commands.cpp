// The News page's commands: marking posts read and opening a post in the browser.
#include "core/news.hpp"
#include "core/news_links.hpp"
#include "runtime/command_table.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/news_loop.hpp"
#include "runtime/news_read_marks.hpp"
#include "runtime/news_state.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

CommandTask mark_news_read_command(CoordinatorRef c, std::vector<std::string> ids) {
  auto mark = mark_news_read(c, std::move(ids));
  co_await std::move(mark);
  co_return nlohmann::json(nullptr);
}

CommandTask open_news_command(CoordinatorRef c, std::string id, Language language) {
  std::optional<std::string> link;
  if (const FeedPost* post = find_news_post(c->state().news, id)) link = news_post_link(*post, language);
  // A link the browser should not be handed counts as a post that is gone.
  if (!link || !check_news_url(*link)) co_return tl::unexpected(Problem::of(ProblemCode::NewsNotFound));
  auto run = run_user_action_step(c->step_runner(), policy::USER_ACTION, "open a news post",
                                  step::open_https_url(*link));
  auto opened = co_await std::move(run);
  if (opened.end != RunEnd::Done)
    co_return tl::unexpected(
        c->action_failed(Action::OpenNews, opened.end == RunEnd::Failed ? opened.error : "timed out"));
  auto mark = mark_news_read(c, {id});
  co_await std::move(mark);
  co_return nlohmann::json(nullptr);
}

namespace {

struct RefreshArgs {
  bool force = false;
};
const json::Record<RefreshArgs>& describe(json::Tag<RefreshArgs>) {
  static const json::Record<RefreshArgs> r{"RefreshArgs", json::UnknownKeys::Ignore,
                                           {command_args::required("force", &RefreshArgs::force)}};
  return r;
}

struct ReadArgs {
  std::vector<std::string> ids;
};
const json::Record<ReadArgs>& describe(json::Tag<ReadArgs>) {
  static const json::Record<ReadArgs> r{"ReadArgs", json::UnknownKeys::Ignore,
                                        {command_args::required("ids", &ReadArgs::ids)}};
  return r;
}

struct OpenArgs {
  std::string id;
  Language language{};
};
const json::Record<OpenArgs>& describe(json::Tag<OpenArgs>) {
  static const json::Record<OpenArgs> r{"OpenArgs", json::UnknownKeys::Ignore,
                                        {command_args::required("id", &OpenArgs::id),
                                         command_args::required("language", &OpenArgs::language)}};
  return r;
}

}  // namespace

CommandTable news_command_table() {
  return {
      // Only wakes the news loop, so it is answered at once.
      coordinator_command<RefreshArgs>("refresh_news",
                                       [](Coordinator& c, RefreshArgs a) {
                                         refresh_news(c, a.force);
                                         return CommandReply{true, "null"};
                                       }),
      task_command<ReadArgs>("mark_news_read",
                             [](CoordinatorRef c, ReadArgs a) { return mark_news_read_command(std::move(c), std::move(a.ids)); }),
      task_command<OpenArgs>("open_news", [](CoordinatorRef c, OpenArgs a) {
        return open_news_command(std::move(c), std::move(a.id), a.language);
      }),
  };
}

}  // namespace kelo
