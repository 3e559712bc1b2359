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

#include "runtime/retry.hpp"

namespace kelo {

// What a fetch needs: the pool and platform for the request, and the signal that ends it.
struct FetchContext {
  StepRunner runner;
  StopSignal stop;
};

// The body, nothing when the host says the document does not exist, or the text of the last
// failed try, "timed out" or "cancelled".
using FetchResult = tl::expected<std::optional<std::string>, std::string>;

inline constexpr std::uint64_t signed_document_cap = 65'536;
inline constexpr std::uint64_t signature_cap = 1'024;

boost::asio::awaitable<FetchResult> fetch_with_retry(FetchContext context, std::string url, std::uint64_t cap);

struct SignedPair {
  std::string document;
  std::string signature;
};

// Both bodies; else the document's error text, the signature's error text, or "not on the CDN"
// when either is missing, in that order. The two fetches run together and both run to their end.
boost::asio::awaitable<tl::expected<SignedPair, std::string>> fetch_pair(FetchContext context, std::string url,
                                                                         std::string signature_url);

}  // namespace kelo
