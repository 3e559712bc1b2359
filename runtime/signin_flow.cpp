/*
 * Takes a browser sign-in from the command to a stored key, in two halves. sign_in registers an
 * attempt, draws the secrets, binds the callback listener, opens the start address and spawns
 * browser_signin_task. That task waits for the callback, exchanges the code and commits the key
 * under locks.signin. The halves share the session state, a stop flag and an attempt id. A
 * sign-out or a newer sign-in can end the attempt while either half is suspended, so the id is
 * checked again before the browser is opened, the code is spent or the key is kept.
 */
#include "runtime/signin_flow.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/signin_session.hpp"
#include "core/site_answers.hpp"
#include "core/site_signin.hpp"
#include "platform/platform.hpp"
#include "platform/signin_callback_server.hpp"
#include "platform/system_random.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/pool_step.hpp"
#include "runtime/retry.hpp"
#include "runtime/site_account.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
// The listener is handed between pool steps through a share, as the steps must be copyable.
using ListenerCell = std::shared_ptr<std::optional<CallbackListener>>;

// What the task needs once sign_in has returned. It is passed by value, so the coroutine's frame
// owns the secrets and a share of the coordinator for as long as the wait lasts.
struct BrowserAttempt {
  std::shared_ptr<Coordinator> coordinator;
  std::uint64_t id = 0;
  StopFlag stopped;
  SigninSecrets secrets;
  std::string site_base;
  ListenerCell listener;
  Language language = Language::En;
};

bool attempt_active(Coordinator& c, std::uint64_t id) {
  return (signin_attempt_active(c.state().sign_in, id));
}

// Publishes only when finish_signin_attempt reports a change. An empty `problem` ends the attempt
// without an error for the player.
void finish(Coordinator& c, std::uint64_t id, std::optional<SignInProblem> problem) {
  const bool changed = (finish_signin_attempt(c.state().sign_in, id, problem));
  if (changed) c.publish();
}

// Answers the browser tab on the pool (the write may block briefly on a slow browser).
asio::awaitable<void> answer_browser(Coordinator& c, std::shared_ptr<CallbackRequest> request, bool success,
                                     Language language) {
  std::string name = "answer sign-in callback";
  // The step holds a share of the request because std::function needs a copyable callable.
  // answer_callback gets the request by move, so a path through the task may answer the browser
  // only once.
  std::function<bool(std::stop_token)> step = [request, success, language](std::stop_token) {
    answer_callback(std::move(*request), success, language);
    return true;
  };
  auto run = run_pool_step<bool>(c.pool(), std::move(name), std::move(step));
  co_await std::move(run);
}

asio::awaitable<void> browser_signin_task(BrowserAttempt a) {
  Coordinator& c = *a.coordinator;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(c.config.timing.signin_wait);
  using Wait = tl::expected<std::optional<CallbackRequest>, std::string>;
  std::string name = "sign-in callback";
  std::function<Wait(std::stop_token)> wait = [listener = a.listener, deadline, stopped = a.stopped,
                                               state = a.secrets.state](std::stop_token) -> Wait {
    // Moving the listener out and emptying the cell hands it to this pool thread alone. The step
    // may run only once, as a second run would find the cell empty.
    CallbackListener taken = std::move(**listener);
    listener->reset();
    return callback_server_thread(std::move(taken), deadline, stopped, state);
  };
  auto run = c.pool().run<Wait>(std::move(name), std::move(wait));
  // The launcher's stop ends the wait too: the listener's thread sees the attempt's flag and
  // closes, and this task ends without touching the state.
  auto race = std::move(run) || c.stop.wait();
  // Index 0 is the pool step's result, index 1 the launcher's stop. The wait step ignores its stop
  // token, so the shared flag is what tells the listener's thread to end.
  auto first = co_await std::move(race);
  if (first.index() == 1) {
    a.stopped->store(true);
    co_return;
  }
  auto waited = std::move(std::get<0>(first));
  // An error of the pool itself and an error of the listener become one `outcome` here. Otherwise
  // it holds an optional, which is empty when no request came.
  Wait outcome = waited ? std::move(*waited) : Wait(tl::unexpected(std::move(waited.error())));
  if (!outcome) {
    c.log(fmt::format("steam sign-in: port failed: {}", outcome.error()));
    finish(c, a.id, SignInProblem::Failed);
    co_return;
  }
  if (!*outcome) {
    if (a.stopped->load()) co_return;  // cancelled: whoever cancelled it set the state
    c.log("steam sign-in: the browser did not come back in time");
    // A timeout ends the attempt with no problem set, unlike the port failure above, which reports
    // Failed.
    finish(c, a.id, std::nullopt);
    co_return;
  }
  auto request = std::make_shared<CallbackRequest>(std::move(**outcome));
  // The state drawn for this attempt goes in, so an answer meant for another sign-in can come out
  // as Mismatch, and its code is then not exchanged.
  const CallbackVerdict verdict = parse_callback_query(request->query, a.secrets.state);

  // A coroutine lambda that captures by reference. This holds because `fail` and the locals it
  // uses live in this task's frame and each call is awaited before the task returns. The tab is
  // answered before the state changes.
  auto fail = [&](std::string line, SignInProblem problem) -> asio::awaitable<void> {
    auto answer = answer_browser(c, request, false, a.language);
    co_await std::move(answer);
    c.log(line);
    finish(c, a.id, problem);
  };
  switch (verdict.kind) {
    case CallbackVerdictKind::Declined: {
      auto f = fail("steam sign-in: failed, the player said no", SignInProblem::Denied);
      co_await std::move(f);
      co_return;
    }
    case CallbackVerdictKind::SiteError: {
      auto f = fail("steam sign-in: failed, the site reported an error", SignInProblem::Failed);
      co_await std::move(f);
      co_return;
    }
    case CallbackVerdictKind::Mismatch: {
      auto f = fail("steam sign-in: failed, the answer was not for this sign-in", SignInProblem::Failed);
      co_await std::move(f);
      co_return;
    }
    case CallbackVerdictKind::Code: break;
  }
  // Checked before the exchange, so that an attempt already stopped does not spend its code on a
  // key nobody will keep.
  if (!attempt_active(c, a.id)) {
    auto answer = answer_browser(c, request, false, a.language);
    co_await std::move(answer);
    c.log("steam sign-in: the browser came back for an attempt already stopped");
    co_return;
  }

  // The start address carried only the challenge; the matching verifier leaves the launcher here,
  // together with the code.
  ApiRequest token;
  token.method = HttpMethod::POST;
  token.url = token_url(a.site_base);
  token.body = token_request_body(verdict.code, a.secrets.verifier);
  token.cap = site_small_answer_cap;
  auto call = site_call(a.coordinator, std::move(token), site_request_limit);
  const auto exchanged = co_await std::move(call);
  std::optional<std::string> key;
  std::string exchange_error;
  if (!exchanged) {
    exchange_error = fetch_failure_text(exchanged.error());
  } else {
    // An answer can arrive and still yield no key. The log then names its status, so a 200 without
    // an accepted key reads "HTTP 200".
    key = accepted_token_key(exchanged->status, exchanged->body);
    if (!key) exchange_error = fmt::format("HTTP {}", exchanged->status);
  }
  if (!key) {
    auto f = fail(fmt::format("steam sign-in: code not exchanged: {}", exchange_error), SignInProblem::Failed);
    co_await std::move(f);
    co_return;
  }

  bool committed = false;
  {
    std::optional<async::AsyncLock::Guard> guard;
    // The guard sits in an optional so that the failure paths can release the lock before they
    // answer the browser: a slow tab must not hold up sign_out, which takes the same lock. The
    // attempt is checked again below because the exchange and the wait for the lock both gave
    // others time to end it.
    guard.emplace(co_await c.locks.signin.lock());
    if (!attempt_active(c, a.id)) {
      guard.reset();
      auto answer = answer_browser(c, request, false, a.language);
      co_await std::move(answer);
      // The site has already issued this key, but the attempt it was for is gone, so the key is
      // ended there instead of being left valid.
      logout_key_detached(a.coordinator, std::move(*key));
      co_return;
    }
    // File first, memory second: if the write fails, the session is still unchanged and the player
    // is not shown as signed in with a key that was not saved.
    auto write = plain::store_signin_key(c, key);
    if (auto error = co_await std::move(write)) {
      guard.reset();
      auto f = fail(fmt::format("steam sign-in: key not saved: {}", *error), SignInProblem::Failed);
      co_await std::move(f);
      logout_key_detached(a.coordinator, std::move(*key));
      co_return;
    }
    auto& session = c.state().sign_in;
    // sign_in replaces an attempt without taking locks.signin, so holding the lock does not rule
    // that out during the write. For example, attempt 1 writes its key, the player starts attempt
    // 2, and 2 != 1 leaves `committed` false. No co_await may come between this check and the
    // changes below, or the answer could be out of date.
    committed = session.attempt && session.attempt->id == a.id;
    if (committed) {
      session.attempt.reset();
      session.problem.reset();
      replace_key(session, key, c.monotonic_now());
      c.reconcile();
    } else {
      // Replaced while the key was written: the stored key must match memory again.
      auto restore = plain::store_signin_key(c, session.key);
      // A failed restore is only logged. The flow goes on to end the new key on the site, so a
      // copy left in the file is one the site was asked to drop.
      if (auto error = co_await std::move(restore))
        c.log(fmt::format("steam sign-in: key file not restored: {}", *error));
    }
  }
  if (!committed) {
    auto answer = answer_browser(c, request, false, a.language);
    co_await std::move(answer);
    logout_key_detached(a.coordinator, std::move(*key));
    co_return;
  }
  // The tab reports success only once file and memory both hold the key, and after the lock is
  // released.
  auto answer = answer_browser(c, request, true, a.language);
  co_await std::move(answer);
  c.log("steam sign-in: signed in");
  c.publish();
  c.jobs.spawn(c.executor(), refresh_staff(a.coordinator));
  auto confirm = confirm_account(a.coordinator);
  co_await std::move(confirm);
}

}  // namespace

asio::awaitable<tl::expected<void, Problem>> sign_in(std::shared_ptr<Coordinator> coordinator, Language language) {
  Coordinator& c = *coordinator;
  if (!c.config.site_base) co_return tl::unexpected(Problem::action_failed(Action::SignIn, "no site in this build"));
  const std::string site_base = *c.config.site_base;

  // One flag held by both the session's attempt and the browser task, so that a cancel made
  // through the session can reach the listener's thread.
  StopFlag stopped = std::make_shared<std::atomic<bool>>(false);
  auto& session = c.state().sign_in;
  if (session.key) co_return tl::unexpected(Problem::action_failed(Action::SignIn, "already signed in"));
  cancel_attempt(session);
  // The counter only goes up, so a late task cannot take a newer attempt for its own: after a
  // second sign_in the session holds id 2 while the first task still carries 1.
  session.attempt_counter += 1;
  session.attempt = SigninAttempt{session.attempt_counter, stopped};
  session.problem.reset();
  const std::uint64_t id = session.attempt_counter;
  c.publish();

  ListenerCell listener = std::make_shared<std::optional<CallbackListener>>();
  // A start step that failed: the attempt ends with FAILED while it is still the current one.
  auto not_started = [&](Problem problem) -> tl::expected<void, Problem> {
    listener->reset();
    c.log(fmt::format("steam sign-in: not started: {}", debug_text(problem)));
    // The attempt was ended by someone else while the step ran. Its failure no longer matters, so
    // the command succeeds and the state is left alone.
    if (!attempt_active(c, id)) return {};
    finish(c, id, SignInProblem::Failed);
    return tl::unexpected(std::move(problem));
  };
  auto step_problem = [](const auto& outcome) {
    return Problem::action_failed(Action::SignIn, outcome.end == RunEnd::Failed ? outcome.error : std::string("timed out"));
  };

  using Random = std::array<std::uint8_t, signin_random_bytes>;
  BlockingStep<Random> draw = [](const Platform&, std::stop_token) -> tl::expected<Random, std::string> {
    Random bytes{};
    if (auto drawn = random_token(bytes); !drawn) return tl::unexpected(drawn.error());
    return bytes;
  };
  auto drawing = run_user_action_step(c.step_runner(), policy::STEP, "sign-in random", std::move(draw));
  auto random = co_await std::move(drawing);
  if (random.end != RunEnd::Done) co_return not_started(step_problem(random));
  SigninSecrets secrets = signin_secrets(*random.value);
  // The raw bytes are overwritten once the secrets are derived from them; nothing below reads
  // them.
  random.value->fill(0);

  // The listener comes before the browser because the start address carries its port, and the port
  // must already be held when the browser comes back.
  BlockingStep<Nothing> bind = [listener](const Platform&, std::stop_token) -> tl::expected<Nothing, std::string> {
    auto bound = bind_callback_listener();
    if (!bound) return tl::unexpected(bound.error());
    *listener = std::move(*bound);
    return Nothing{};
  };
  auto binding = run_user_action_step(c.step_runner(), policy::STEP, "sign-in listener", std::move(bind));
  auto bound = co_await std::move(binding);
  if (bound.end != RunEnd::Done || !*listener) co_return not_started(step_problem(bound));

  const std::string start = signin_start_url(site_base, (*listener)->port, secrets.state, secrets.challenge);
  // The steps above suspended, so the attempt may be gone. Then no page is opened, and emptying
  // the cell lets go of the listener.
  if (!attempt_active(c, id)) {
    listener->reset();
    co_return tl::expected<void, Problem>{};
  }
  auto opening = run_user_action_step(c.step_runner(), policy::USER_ACTION, "open sign-in page", step::open_https_url(start));
  auto opened = co_await std::move(opening);
  if (opened.end != RunEnd::Done) {
    Problem problem = c.action_failed(Action::SignIn, opened.end == RunEnd::Failed ? opened.error : std::string("timed out"));
    co_return not_started(std::move(problem));
  }
  c.log("steam sign-in: browser opened");
  BrowserAttempt attempt{coordinator, id, stopped, std::move(secrets), site_base, listener, language};
  c.jobs.spawn(c.executor(), browser_signin_task(std::move(attempt)));
  co_return tl::expected<void, Problem>{};
}

}  // namespace kelo
