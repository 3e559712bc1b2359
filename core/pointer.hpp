// The unsigned pointer document that names a server's current passport revision, and the
// passport addresses derived from the pointer's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/document_error.hpp"

namespace kelo {

inline constexpr std::size_t max_pointer_bytes = 1024;
inline constexpr std::size_t min_passport_url_bytes = 8;
inline constexpr std::size_t max_passport_url_bytes = 512;

// The published passport revision: {"schema": 1, "revision": N}, nothing else. TOO_LARGE over
// 1,024 bytes, NOT_JSON, BAD_FIELD "schema" (never UNKNOWN_SCHEMA: the pointer is unsigned),
// or BAD_FIELD with the reader's message.
tl::expected<std::uint64_t, DocumentError> parse_pointer(std::string_view bytes);

// An "https://" address of 8 to 512 ASCII bytes, without blanks, controls, "#", "?" or "\",
// with a non-empty authority and a last path segment that is a name (not empty, "." or "..").
// Otherwise BAD_FIELD "passport_url".
tl::expected<void, DocumentError> check_passport_url(std::string_view url);

struct PassportUrls {
  std::string passport;   // "{dir}passport-{revision}.json"
  std::string signature;  // "{dir}passport-{revision}.sig"
  friend bool operator==(const PassportUrls&, const PassportUrls&) = default;
};

// The passport and signature addresses of `revision`, beside the pointer at `passport_url`.
tl::expected<PassportUrls, DocumentError> passport_urls(std::string_view passport_url,
                                                        std::uint64_t revision);

}  // namespace kelo
