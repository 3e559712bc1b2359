// Document fetches from the community's hosts: an HTTPS GET with a size cap under the network
// retry policy, given up at once when the launcher stops; and a signed document fetched together
// with its detached signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "platform/http_client.hpp"
#include "runtime/retry.hpp"

namespace kelo {

// What a fetch needs: the pool and platform for the request, and the signal that ends it.
struct FetchContext {
  StepRunner runner;
  StopSignal stop;
};

// Why a fetch (or a request to the site) gave nothing. It stays a value up to the log line or
// the problem that shows it, where `fetch_failure_text` makes its text.
enum class FetchFailureKind : std::uint8_t {
  Request,    // the last try's request failed, as `request` says
  Pool,       // the last try's request never came back from the blocking pool: `detail` says why
  TimedOut,   // the fetch's time limit ran out first
  Cancelled,  // the launcher stopped
  NotOnCdn,   // a signed pair: the document or its signature does not exist
};

struct FetchFailure {
  FetchFailureKind kind = FetchFailureKind::TimedOut;
  HttpFailure request;  // with Request
  std::string detail;   // with Pool

  friend bool operator==(const FetchFailure&, const FetchFailure&) = default;
};

FetchFailure request_failure(HttpFailure failure);
FetchFailure fetch_failure(FetchFailureKind kind);

// The request's own text (see `http_failure_text`), the pool's text, "timed out", "cancelled"
// or "not on the CDN".
std::string fetch_failure_text(const FetchFailure& failure);

// The body, nothing when the host says the document does not exist, or why there is neither.
using FetchResult = tl::expected<std::optional<std::string>, FetchFailure>;

inline constexpr std::uint64_t signed_document_cap = 65'536;
inline constexpr std::uint64_t signature_cap = 1'024;

boost::asio::awaitable<FetchResult> fetch_with_retry(FetchContext context, std::string url, std::uint64_t cap);

struct SignedPair {
  std::string document;
  std::string signature;
};

// Both bodies; else the document's failure, the signature's failure, or NotOnCdn when either is
// missing, in that order. The two fetches run together and both run to their end.
boost::asio::awaitable<tl::expected<SignedPair, FetchFailure>> fetch_pair(FetchContext context, std::string url,
                                                                          std::string signature_url);

}  // namespace kelo
