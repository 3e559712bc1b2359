// Signed feed envelopes: {"payload": base64 of the header JSON, "sig": base64 DER ECDSA P-256
// signature over the payload bytes}. The header names the kind of document, its format version,
// when it was observed and published, optionally the game server, and the kind's `data`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace kelo {

// The one problem of a signed feed, in this order.
enum class FeedError {
  NoKey,          // the caller's key text is not a key
  NotEnvelope,    // not an envelope, or payload/sig not strict base64
  BadSignature,   // malformed signature, or it does not verify over the payload
  WrongSchema,    // another kind of document (the world and status readers: another server)
  NewerVersion,   // version above the accepted range
  BadData,        // not a header, version below the range, bad timestamp, or refused data
  Unreachable,    // never produced by the readers: set by the news loop for a failed fetch
};

// The serialized names, index i for value i.
inline std::span<const std::string_view> enum_names(json::Tag<FeedError>) {
  static constexpr std::string_view names[] = {"NO_KEY",        "NOT_ENVELOPE", "BAD_SIGNATURE",
                                               "WRONG_SCHEMA",  "NEWER_VERSION", "BAD_DATA",
                                               "UNREACHABLE"};
  return names;
}
// The names of log lines, index i for value i.
inline std::span<const std::string_view> enum_debug_names(json::Tag<FeedError>) {
  static constexpr std::string_view names[] = {"NoKey",       "NotEnvelope",  "BadSignature",
                                               "WrongSchema", "NewerVersion", "BadData",
                                               "Unreachable"};
  return names;
}

// The serialized form: "NO_KEY" ... "UNREACHABLE".
inline std::string_view feed_error_code(FeedError e) {
  return enum_names(json::Tag<FeedError>{})[static_cast<std::size_t>(e)];
}
// The form of log lines: "NoKey" ... "Unreachable".
inline std::string_view feed_error_name(FeedError e) {
  return enum_debug_names(json::Tag<FeedError>{})[static_cast<std::size_t>(e)];
}

// Inclusive range of accepted format versions.
struct FeedVersions {
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;
};

struct VerifiedFeed {
  std::string schema;
  std::optional<std::string> instance;
  json::Value data;
  std::uint64_t version = 0;
  std::uint64_t observed_at = 0;   // Unix seconds
  std::uint64_t published_at = 0;  // Unix seconds
};

// Checks key, envelope, base64, signature, header, kind, version and timestamps, in that order;
// the first failure decides. The signature is verified before the payload is read at all.
// Neither `instance` nor the timestamps against each other or the clock are looked at here.
tl::expected<VerifiedFeed, FeedError> verify_feed(std::string_view document, std::string_view key,
                                                  std::string_view kind, FeedVersions versions);

// "instances/{instance}/{file}", or nothing when the instance is empty, longer than 100 bytes,
// or holds anything but ASCII letters, digits, "_" and "-".
std::optional<std::string> feed_path(std::string_view instance, std::string_view file);

}  // namespace kelo
