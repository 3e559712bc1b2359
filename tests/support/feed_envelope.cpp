/*
 * Builds signed JSON envelopes: make_header writes a payload as text, and make_envelope encodes it
 * beside its signature, made with one of two keys created on first use.
 */
#include "tests/support/feed_envelope.hpp"

#include <fmt/format.h>

#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

namespace {
TempDir& key_dir() {
  // First built while a key is being initialised, so it is complete before that key and outlives
  // both at exit.
  static TempDir dir;
  return dir;
}
}  // namespace

const TestKey& feed_key() {
  static const TestKey key = make_p256_key(key_dir().path());
  return key;
}

const TestKey& other_feed_key() {
  static const TestKey key = make_p256_key(key_dir().path());
  return key;
}

std::string make_envelope(std::string_view payload, const TestKey& key) {
  // The signature covers the raw payload, not its base64 form.
  return fmt::format(R"({{"payload":"{}","sig":"{}"}})", base64_encode(payload),
                     base64_encode(sign_p256(key, payload)));
}

std::string make_header(std::string_view schema, std::string_view version_json, std::string_view data,
                        std::string_view instance, std::string_view observed_at,
                        std::string_view published_at) {
  // The member brings its own comma, so leaving it out keeps the JSON valid.
  const std::string instance_member =
      instance.empty() ? std::string() : fmt::format(R"("instance":"{}",)", instance);
  return fmt::format(R"({{"schema":"{}","version":{},{}"observedAt":"{}","publishedAt":"{}","data":{}}})",
                     schema, version_json, instance_member, observed_at, published_at, data);
}

}  // namespace kelo::testing
