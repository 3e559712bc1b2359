/*
 * Turns read keys sent by the page into marks on the held news, then writes them out in a blocking
 * step whose failures end as a log line.
 */
#include "runtime/news_read_marks.hpp"

#include <fmt/format.h>

#include "runtime/coordinator.hpp"
#include "runtime/steps.hpp"

namespace kelo {

boost::asio::awaitable<void> mark_news_read(std::shared_ptr<Coordinator> coordinator, std::vector<std::string> ids) {
  NewsState& news = coordinator->state().news;
  bool any_new = false;
  for (const auto& id : ids) {
    // `insert` gives false for a mark already held, so a repeated id, even twice in one call,
    // brings no further publish or write.
    if (find_news_post(news, id) && news.read.read.insert(id).second) any_new = true;
  }
  if (!any_new) co_return;
  coordinator->publish();

  auto save = save_news_read_marks(std::move(coordinator));
  co_await std::move(save);
}

boost::asio::awaitable<void> save_news_read_marks(std::shared_ptr<Coordinator> coordinator) {
  auto step = step::save_read_marks(coordinator);
  auto run = run_user_action_step<std::optional<IoError>>(coordinator->step_runner(), policy::STEP, "news read marks", std::move(step));
  auto outcome = co_await std::move(run);
  std::optional<std::string> failure;
  // A finished run can still carry a write error in its value, so `Done` alone does not mean the
  // marks were saved.
  switch (outcome.end) {
    case RunEnd::Done:
      if (outcome.value && *outcome.value) failure = (*outcome.value)->text;
      break;
    case RunEnd::Failed: failure = outcome.error; break;
    case RunEnd::TimedOut:
    case RunEnd::Stopped: failure = "timed out"; break;
  }
  if (failure) coordinator->log(fmt::format("news: read marks not saved: {}", *failure));
}

}  // namespace kelo
