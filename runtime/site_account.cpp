/*
 * Sends requests to the site and keeps the session in step with the answers. site_call runs one
 * request on the blocking pool under a time limit, and the logout and account calls build on it.
 * confirm_account asks about the current key, records the account and sets the time of the next
 * question, or passes a refused key to sign_out_rejected_key. The key may change while a call is
 * suspended, so results are matched by the key's generation and dropped when it has moved on. Both
 * sign-out paths clear the key under locks.signin, and steam_account_view turns the session into
 * what is shown.
 */
#include "runtime/site_account.hpp"

#include <functional>
#include <utility>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/feed_records.hpp"
#include "core/image_data_url.hpp"
#include "core/signin_session.hpp"
#include "core/site_answers.hpp"
#include "core/site_signin.hpp"
#include "platform/platform.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/fetch.hpp"
#include "runtime/loops.hpp"
#include "runtime/retry.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;
using SiteResult = tl::expected<ApiAnswer, FetchFailure>;

// Failures of three layers come out as one FetchFailure: the pool's own error as kind Pool, the
// request's error through request_failure, and the runner's end as TimedOut or Cancelled.
asio::awaitable<SiteResult> site_call(std::shared_ptr<Coordinator> coordinator, ApiRequest request, Duration limit) {
  // The raw pointer holds because the `coordinator` parameter stays in this coroutine's frame
  // until the run is over.
  async::BlockingPool* pool = &coordinator->pool();
  std::shared_ptr<const Platform> platform = coordinator->platform;
  Attempt<ApiAnswer, FetchFailure> attempt = [pool, platform, request = std::move(request)]() -> asio::awaitable<SiteResult> {
    std::string name = "site request";
    // The step copies the platform share and the request, so the pool thread reads nothing from
    // the coroutine's frame.
    std::function<SiteResult(std::stop_token)> step = [platform, request](std::stop_token stop) -> SiteResult {
      auto answer = api_request(platform->client, request, std::move(stop));
      if (!answer) return tl::unexpected(request_failure(std::move(answer.error())));
      return std::move(*answer);
    };
    auto result = co_await pool->run<SiteResult>(std::move(name), std::move(step));
    if (!result) {
      FetchFailure failure = fetch_failure(FetchFailureKind::Pool);
      failure.detail = std::move(result.error());
      co_return tl::unexpected(std::move(failure));
    }
    co_return std::move(*result);
  };
  // One try: a site request is never repeated behind the caller's back (a token is single use).
  const RetryPolicy once{limit, Duration{}, 1, true};
  auto run = run_with_retry(once, coordinator->stop, std::move(attempt));
  auto outcome = co_await std::move(run);
  switch (outcome.end) {
    case RunEnd::Done: co_return std::move(*outcome.value);
    case RunEnd::Failed: co_return tl::unexpected(std::move(outcome.error));
    case RunEnd::TimedOut: co_return tl::unexpected(fetch_failure(FetchFailureKind::TimedOut));
    case RunEnd::Stopped: break;
  }
  co_return tl::unexpected(fetch_failure(FetchFailureKind::Cancelled));
}

namespace {

ApiRequest logout_request(std::string_view site_base, std::string key) {
  ApiRequest request;
  request.method = HttpMethod::POST;
  request.url = logout_url(site_base);
  request.key = std::move(key);
  request.cap = site_small_answer_cap;
  return request;
}

// A 401 counts as ended just like a 204: the site does not accept the key, so there is nothing
// left to end. A 500 gives "the site answered HTTP 500".
std::string logout_outcome(const SiteResult& result) {
  if (!result) return fmt::format("the site not reached: {}", fetch_failure_text(result.error()));
  if (result->status == 204 || result->status == 401) return "ended on the site";
  return fmt::format("the site answered HTTP {}", result->status);
}

}  // namespace

void logout_key_detached(const std::shared_ptr<Coordinator>& coordinator, std::string key) {
  if (!coordinator->config.site_base) return;
  // The job captures nothing and takes its data as parameters, which move into the coroutine's
  // frame. Captures would live in the lambda object, which is gone when this function returns
  // while the job may still run.
  auto job = [](std::shared_ptr<Coordinator> c, ApiRequest request) -> asio::awaitable<void> {
    auto call = site_call(c, std::move(request), site_logout_limit);
    co_await std::move(call);
  };
  ApiRequest request = logout_request(*coordinator->config.site_base, std::move(key));
  coordinator->jobs.spawn(coordinator->executor(), job(coordinator, std::move(request)));
}

asio::awaitable<tl::expected<void, Problem>> sign_out(std::shared_ptr<Coordinator> coordinator) {
  std::optional<std::string> old_key;
  std::optional<std::string> removal_error;
  {
    // The lock covers the session and the key file, so a sign-in cannot commit its key between the
    // two. It is released before the site is called, as that call may take up to
    // site_logout_limit.
    auto guard = co_await coordinator->locks.signin.lock();
    {
      CoordinatorState& s = coordinator->state();
      cancel_attempt(s.sign_in);
      s.sign_in.problem.reset();
      // The old key is taken out before the session forgets it, because the logout request further
      // down still needs it.
      old_key = std::exchange(s.sign_in.key, std::nullopt);
      replace_key(s.sign_in, std::nullopt, coordinator->monotonic_now());
    }
    coordinator->reconcile();
    coordinator->publish();
    auto removal = plain::store_signin_key(*coordinator, std::nullopt);
    // The error is kept, not returned here, so a key file that cannot be removed does not stop the
    // logout on the site.
    removal_error = co_await std::move(removal);
  }
  if (old_key && coordinator->config.site_base) {
    auto call = site_call(coordinator, logout_request(*coordinator->config.site_base, std::move(*old_key)),
                          site_logout_limit);
    const auto result = co_await std::move(call);
    coordinator->log(fmt::format("steam sign-in: signed out, {}", logout_outcome(result)));
  }
  if (removal_error) co_return tl::unexpected(Problem::action_failed(Action::SignOut, std::move(*removal_error)));
  co_return tl::expected<void, Problem>{};
}

asio::awaitable<void> sign_out_rejected_key(std::shared_ptr<Coordinator> coordinator, std::uint64_t generation) {
  auto guard = co_await coordinator->locks.signin.lock();
  SignInSession& session = coordinator->state().sign_in;
  // Waiting for the lock may have let a sign-out or a sign-in through. If the site refused
  // generation 3 and the session is now at 4, the refusal concerns an old key and nothing is
  // touched.
  if (session.generation != generation) co_return;
  replace_key(session, std::nullopt, coordinator->monotonic_now());
  coordinator->reconcile();
  coordinator->log("steam sign-in: the site no longer accepts the key; signed out");
  coordinator->publish();
  auto removal = plain::store_signin_key(*coordinator, std::nullopt);
  // Memory was cleared first, so if the removal fails the player is still signed out in this run
  // and the error is only logged.
  if (auto error = co_await std::move(removal)) coordinator->log(fmt::format("steam sign-in: key file not removed: {}", *error));
}

asio::awaitable<void> confirm_account(std::shared_ptr<Coordinator> coordinator) {
  if (!coordinator->config.site_base) co_return;
  const std::string site_base = *coordinator->config.site_base;
  SignInSession& session = coordinator->state().sign_in;
  // A call before confirm_due returns at once, so this can be called without first checking
  // whether a question is due.
  if (!session.confirm_due || !session.key || coordinator->monotonic_now() < *session.confirm_due) co_return;
  session.confirm_due.reset();  // in flight: a second job started meanwhile ends here
  // `taken` keeps the key and its generation as they were when the question was sent. `session` is
  // a reference and may show a different key after a co_await.
  const std::optional<KeyCopy> taken = current_key(session);
  if (!taken) co_return;

  ApiRequest request;
  request.url = account_url(site_base);
  request.key = taken->key;
  request.cap = site_small_answer_cap;
  auto call = site_call(coordinator, std::move(request), site_request_limit);
  const auto answer = co_await std::move(call);
  const AccountVerdict verdict = answer ? apply_account_answer(answer->status, answer->body) : AccountVerdict{};

  if (verdict.outcome == AccountOutcome::KeyRejected) {
    auto rejected = sign_out_rejected_key(coordinator, taken->generation);
    co_await std::move(rejected);
    co_return;
  }
  const auto& timing = coordinator->config.timing;
  // A verdict without an account is handled like NotConfirmed: the key stays, and the question is
  // asked again after account_retry instead of account_every.
  if (verdict.outcome == AccountOutcome::NotConfirmed || !verdict.account) {
    if (session.generation != taken->generation) co_return;
    session.confirm_due = coordinator->monotonic_now() +
                          std::chrono::duration_cast<SteadyInstant::duration>(timing.account_retry);
    const bool had_account = session.confirmed_account.has_value();
    // Without a confirmed account, steam_account_view falls back to the local account and marks it
    // as not verified.
    session.confirmed_account.reset();
    // The exchange sets the flag and returns its old value, so a run of failures logs one line:
    // false the first time, true after that, until a success clears it.
    const bool already_logged = std::exchange(session.confirm_failure_logged, true);
    if (had_account) coordinator->publish();
    if (!already_logged) coordinator->log("steam sign-in: the site did not confirm the account; asking again later");
    co_return;
  }

  const ConfirmedAccount account = *verdict.account;
  // Works on a copy, because the image fetch below suspends. The copy goes back into the session
  // only after the generation check.
  auto cache = coordinator->state().sign_in.avatar_cache;
  if (!account.avatar_url) {
    cache.reset();
  } else if (!cache || cache->first != *account.avatar_url) {
    // The cache pairs the address with its image, so an unchanged address is not fetched again. If
    // the fetch or the conversion fails the cache stays empty, and the next confirmation tries
    // again.
    auto fetch = fetch_with_retry(coordinator->fetch_context(), *account.avatar_url, avatar_cap);
    const auto image = co_await std::move(fetch);
    cache.reset();
    if (image && *image) {
      if (auto data_url = image_data_url(**image)) cache.emplace(*account.avatar_url, std::move(*data_url));
    }
  }
  // The image fetch gave the key another chance to change, so the generation is compared once more
  // before the account is stored.
  if (session.generation != taken->generation) co_return;
  const bool had_account = session.confirmed_account.has_value();
  session.confirmed_account = account;
  session.avatar_cache = std::move(cache);
  session.confirm_failure_logged = false;
  session.confirm_due = coordinator->monotonic_now() +
                        std::chrono::duration_cast<SteadyInstant::duration>(timing.account_every);
  if (!had_account) coordinator->log("steam sign-in: account confirmed by the site");
  coordinator->publish();
}

// The local account fills gaps in the confirmed one only when the ids match: with confirmed id 5,
// no confirmed name and local id 7, the view has no name instead of the wrong player's. Without a
// key there is no account to show, even if a local one is known.
std::optional<SteamAccount> steam_account_view(const SignInSession& session, const std::optional<SteamAccount>& local) {
  if (!session.key) return std::nullopt;
  if (session.confirmed_account) {
    const auto& confirmed = *session.confirmed_account;
    SteamAccount view;
    view.id = std::to_string(confirmed.steam_id);
    const SteamAccount* same = local && local->id == view.id ? &*local : nullptr;
    view.name = confirmed.name ? confirmed.name : (same ? same->name : std::nullopt);
    view.avatar = session.avatar_cache ? std::optional<std::string>(session.avatar_cache->second)
                                       : (same ? same->avatar : std::nullopt);
    view.verified = true;
    return view;
  }
  if (local) {
    SteamAccount copy = *local;
    copy.verified = false;
    return copy;
  }
  return std::nullopt;
}

}  // namespace kelo
