/*
 * Fetches documents over HTTP without blocking the coroutine, and turns each way of ending into a
 * body, a "does not exist" or a FetchFailure. fetch_with_retry wraps one blocking GET as an
 * attempt, runs it on the pool under the network policy and translates the outcome. fetch_pair
 * runs two such fetches side by side and succeeds only when both bodies exist.
 */
#include "runtime/fetch.hpp"

#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/http_client.hpp"
#include "platform/platform.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

FetchFailure request_failure(HttpFailure failure) {
  FetchFailure result;
  result.kind = FetchFailureKind::Request;
  result.request = std::move(failure);
  return result;
}

FetchFailure fetch_failure(FetchFailureKind kind) {
  FetchFailure result;
  result.kind = kind;
  return result;
}

std::string fetch_failure_text(const FetchFailure& failure) {
  switch (failure.kind) {
    case FetchFailureKind::Request: return http_failure_text(failure.request);
    case FetchFailureKind::Pool: return failure.detail;
    case FetchFailureKind::TimedOut: return "timed out";
    case FetchFailureKind::Cancelled: return "cancelled";
    case FetchFailureKind::NotOnCdn: break;
  }
  return "not on the CDN";
}

asio::awaitable<FetchResult> fetch_with_retry(FetchContext context, std::string url, std::uint64_t cap) {
  // The pool is held by a bare pointer and must outlive the fetch; the platform is kept alive by
  // the shared pointer each request captures.
  async::BlockingPool* pool = context.runner.pool;
  std::shared_ptr<const Platform> platform = context.runner.platform;
  using Body = std::optional<std::string>;
  // Each try asks again with its own copy of the address; an abandoned request is stopped.
  Attempt<Body, FetchFailure> attempt = [pool, platform, url, cap]() -> asio::awaitable<FetchResult> {
    // Arguments of a co_await are built as named objects first: g++ 12 can destroy a temporary
    // made inside the awaited expression twice.
    std::string name = "document fetch";
    std::function<FetchResult(std::stop_token)> request = [platform, url, cap](std::stop_token stop) -> FetchResult {
      auto answer = http_get(platform->client, url, cap, std::move(stop));
      if (!answer) return tl::unexpected(request_failure(std::move(answer.error())));
      return std::move(*answer);
    };
    auto result = co_await pool->run<FetchResult>(std::move(name), std::move(request));
    // Two layers of failure arrive here: the outer one means the pool gave no answer, the inner
    // one, passed on below, is the HTTP failure of a request that did run.
    if (!result) {
      FetchFailure failure = fetch_failure(FetchFailureKind::Pool);
      failure.detail = std::move(result.error());
      co_return tl::unexpected(std::move(failure));
    }
    // A document that does not exist is an empty optional inside a success, so it leaves the
    // attempt as a value and not as an error.
    co_return std::move(*result);
  };
  auto run = run_with_retry(policy::NETWORK, context.stop, std::move(attempt));
  auto outcome = co_await std::move(run);
  // The value is read only after Done and the error only after Failed; the other two endings carry
  // neither, so their failures are made here.
  switch (outcome.end) {
    case RunEnd::Done: co_return std::move(*outcome.value);
    case RunEnd::Failed: co_return tl::unexpected(std::move(outcome.error));
    case RunEnd::TimedOut: co_return tl::unexpected(fetch_failure(FetchFailureKind::TimedOut));
    case RunEnd::Stopped: break;
  }
  co_return tl::unexpected(fetch_failure(FetchFailureKind::Cancelled));
}

asio::awaitable<tl::expected<SignedPair, FetchFailure>> fetch_pair(FetchContext context, std::string url,
                                                                   std::string signature_url) {
  // A failed fetch is an ordinary value and not an exception, so it does not cancel its partner.
  // The context is copied because both fetches need it.
  auto both = fetch_with_retry(context, std::move(url), signed_document_cap) &&
              fetch_with_retry(context, std::move(signature_url), signature_cap);
  auto [document, signature] = co_await std::move(both);
  if (!document) co_return tl::unexpected(std::move(document.error()));
  if (!signature) co_return tl::unexpected(std::move(signature.error()));
  // This tests whether a body is present, not its length: a zero-byte body still counts as a
  // document.
  if (!*document || !*signature) co_return tl::unexpected(fetch_failure(FetchFailureKind::NotOnCdn));
  co_return SignedPair{std::move(**document), std::move(**signature)};
}

}  // namespace kelo
