// Signed feed envelopes for tests: one P-256 key per test program, made once with openssl.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/signing.hpp"

namespace kelo::testing {

// The shared feed key of this test program (its private file lives until the program ends).
const TestKey& feed_key();
// A second key, for documents signed by someone else.
const TestKey& other_feed_key();

// {"payload": base64(payload), "sig": base64(signature of payload)}.
std::string make_envelope(std::string_view payload, const TestKey& key = feed_key());

// A header payload: {"schema", "version", "instance" (omitted when empty), "observedAt",
// "publishedAt", "data"}; `data` is JSON text.
std::string make_header(std::string_view schema, std::string_view version_json, std::string_view data,
                        std::string_view instance = "",
                        std::string_view observed_at = "2024-05-01T10:00:00Z",
                        std::string_view published_at = "2024-05-01T10:00:05Z");

}  // namespace kelo::testing
