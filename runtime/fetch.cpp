#include "runtime/fetch.hpp"

#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/http_client.hpp"
#include "platform/platform.hpp"

namespace kelo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<FetchResult> fetch_with_retry(FetchContext context, std::string url, std::uint64_t cap) {
  async::BlockingPool* pool = context.runner.pool;
  std::shared_ptr<const Platform> platform = context.runner.platform;
  using Body = std::optional<std::string>;
  // Each try asks again with its own copy of the address; an abandoned request is stopped.
  Attempt<Body> attempt = [pool, platform, url, cap]() -> asio::awaitable<tl::expected<Body, std::string>> {
    // Arguments of a co_await are built as named objects first: g++ 12 can destroy a temporary
    // made inside the awaited expression twice.
    std::string name = "document fetch";
    std::function<FetchResult(std::stop_token)> request = [platform, url, cap](std::stop_token stop) -> FetchResult {
      auto answer = http_get(platform->client, url, cap, std::move(stop));
      if (!answer) return tl::unexpected(http_failure_text(answer.error()));
      return std::move(*answer);
    };
    auto result = co_await pool->run<FetchResult>(std::move(name), std::move(request));
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return std::move(*result);
  };
  auto run = run_with_retry(policy::NETWORK, context.stop, std::move(attempt));
  auto outcome = co_await std::move(run);
  switch (outcome.end) {
    case RunEnd::Done: co_return std::move(*outcome.value);
    case RunEnd::Failed: co_return tl::unexpected(std::move(outcome.error));
    case RunEnd::TimedOut: co_return tl::unexpected(std::string("timed out"));
    case RunEnd::Stopped: break;
  }
  co_return tl::unexpected(std::string("cancelled"));
}

asio::awaitable<tl::expected<SignedPair, std::string>> fetch_pair(FetchContext context, std::string url,
                                                                  std::string signature_url) {
  auto both = fetch_with_retry(context, std::move(url), signed_document_cap) &&
              fetch_with_retry(context, std::move(signature_url), signature_cap);
  auto [document, signature] = co_await std::move(both);
  if (!document) co_return tl::unexpected(std::move(document.error()));
  if (!signature) co_return tl::unexpected(std::move(signature.error()));
  if (!*document || !*signature) co_return tl::unexpected(std::string("not on the CDN"));
  co_return SignedPair{std::move(**document), std::move(**signature)};
}

}  // namespace kelo
