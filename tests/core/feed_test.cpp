/*
 * Drives verify_feed with envelopes signed by test keys and checks the error or the header that
 * comes back. An envelope is a JSON object with a base64 payload and a signature over the decoded
 * payload bytes; the payload is itself JSON, a header that carries the data. Several inputs have
 * two faults at once, which fixes the order of the checks, since the first failing one names the
 * error. The last tests cover the error names and the rule for instance names in paths.
 */
#include "core/feed.hpp"

#include <gtest/gtest.h>

#include "tests/support/feed_envelope.hpp"

namespace kelo {
namespace {

using testing::base64_encode;
using testing::feed_key;
using testing::make_envelope;
using testing::make_header;
using testing::other_feed_key;
using testing::sign_p256;

// The version is passed as text, which lets the cases below write numbers such as -1 or 1.0 into
// the header.
const std::string kWorldHeader = make_header("world", "1", R"({"sky":"rain"})", "main-1");

struct FeedCase {
  const char* name;
  std::string document;
  std::string key;
  std::string kind;
  FeedVersions versions;
  FeedError expected;
};

// Joins the parts without checking or escaping them, so a case can make a malformed envelope. The
// extra text goes in just before the closing brace and must bring its own comma.
std::string envelope_with(std::string_view payload_b64, std::string_view sig_b64, std::string_view extra = "") {
  return "{\"payload\":\"" + std::string(payload_b64) + "\",\"sig\":\"" + std::string(sig_b64) + "\"" +
         std::string(extra) + "}";
}

TEST(VerifyFeed, EachErrorInTheOrderOfTheChecks) {
  // The signature covers the header's bytes, not their base64 text. It can therefore be paired
  // with a changed payload: the same header plus one blank means the same JSON, yet its bytes
  // differ and the signature no longer fits.
  const std::string good_sig = base64_encode(sign_p256(feed_key(), kWorldHeader));
  const std::string good_payload = base64_encode(kWorldHeader);
  const std::string not_json = "not json at all";
  const FeedVersions one{1, 1};
  // The rows go from the key through envelope, signature and header to kind, version and
  // timestamps. The payload that is not JSON is properly signed, otherwise it would stop at
  // BadSignature and never reach BadData. In the line break case the doubled backslash puts a JSON
  // escape into the document, so the base64 text holds a line feed once the JSON is read. Of the
  // bad times, one lacks its zone and the other names 30 February.
  const std::vector<FeedCase> cases = {
      // The key comes first, even before a document that is not JSON.
      {"bad key", "garbage", "not a key", "world", one, FeedError::NoKey},
      {"not json", "garbage", feed_key().public_text, "world", one, FeedError::NotEnvelope},
      {"third key", envelope_with(good_payload, good_sig, R"(,"kid":"x")"), feed_key().public_text, "world",
       one, FeedError::NotEnvelope},
      {"payload twice",
       R"({"payload":")" + good_payload + R"(","payload":")" + good_payload + R"(","sig":")" + good_sig + "\"}",
       feed_key().public_text, "world", one, FeedError::NotEnvelope},
      {"byte order mark", "\xEF\xBB\xBF" + make_envelope(kWorldHeader), feed_key().public_text, "world", one,
       FeedError::NotEnvelope},
      {"empty payload", envelope_with("", good_sig), feed_key().public_text, "world", one,
       FeedError::NotEnvelope},
      {"line break in payload",
       envelope_with(good_payload.substr(0, 8) + "\\n" + good_payload.substr(8), good_sig),
       feed_key().public_text, "world", one, FeedError::NotEnvelope},
      {"empty sig", envelope_with(good_payload, ""), feed_key().public_text, "world", one,
       FeedError::NotEnvelope},
      {"sig not DER", envelope_with(good_payload, base64_encode("not a signature")), feed_key().public_text,
       "world", one, FeedError::BadSignature},
      {"other key", make_envelope(kWorldHeader, other_feed_key()), feed_key().public_text, "world", one,
       FeedError::BadSignature},
      {"payload changed, same meaning", envelope_with(base64_encode(kWorldHeader + " "), good_sig),
       feed_key().public_text, "world", one, FeedError::BadSignature},
      {"signed payload not JSON", make_envelope(not_json), feed_key().public_text, "world", one,
       FeedError::BadData},
      {"header without data",
       make_envelope(R"({"schema":"world","version":1,"observedAt":"2024-05-01T10:00:00Z","publishedAt":"2024-05-01T10:00:00Z"})"),
       feed_key().public_text, "world", one, FeedError::BadData},
      {"header key twice",
       make_envelope(R"({"schema":"world","schema":"world","version":1,"observedAt":"2024-05-01T10:00:00Z","publishedAt":"2024-05-01T10:00:00Z","data":{}})"),
       feed_key().public_text, "world", one, FeedError::BadData},
      {"negative version", make_envelope(make_header("world", "-1", "{}")), feed_key().public_text, "world",
       one, FeedError::BadData},
      {"fractional version", make_envelope(make_header("world", "1.0", "{}")), feed_key().public_text,
       "world", one, FeedError::BadData},
      {"capital schema", make_envelope(make_header("World", "1", "{}")), feed_key().public_text, "world", one,
       FeedError::WrongSchema},
      // The kind is compared before the version: a wrong kind with a bad version is still WrongSchema.
      {"wrong schema and version", make_envelope(make_header("status", "9", "{}")), feed_key().public_text,
       "world", one, FeedError::WrongSchema},
      {"version below", make_envelope(make_header("world", "0", "{}")), feed_key().public_text, "world", one,
       FeedError::BadData},
      {"version above", make_envelope(make_header("world", "2", "{}")), feed_key().public_text, "world", one,
       FeedError::NewerVersion},
      // The version is checked before the timestamps.
      {"version above, bad time", make_envelope(make_header("world", "2", "{}", "", "yesterday")),
       feed_key().public_text, "world", one, FeedError::NewerVersion},
      {"bad observedAt", make_envelope(make_header("world", "1", "{}", "", "2024-05-01T10:00:00")),
       feed_key().public_text, "world", one, FeedError::BadData},
      {"bad publishedAt",
       make_envelope(make_header("world", "1", "{}", "", "2024-05-01T10:00:00Z", "2024-02-30T10:00:00Z")),
       feed_key().public_text, "world", one, FeedError::BadData},
  };
  for (const auto& c : cases) {
    auto got = verify_feed(c.document, c.key, c.kind, c.versions);
    // Ends the test if a document is wrongly accepted, before error() is read from a result that
    // has none.
    ASSERT_FALSE(got.has_value()) << c.name;
    // Comparing names instead of values makes a failure print readable text.
    EXPECT_EQ(feed_error_name(got.error()), feed_error_name(c.expected)) << c.name;
  }
}

TEST(VerifyFeed, AcceptedDocumentGivesTheHeader) {
  // A null instance counts as absent, and the unknown key extra is ignored, whereas an unknown key
  // in the envelope is refused. A repeated key is allowed inside data but not in the header
  // itself.
  const std::string header =
      R"({"schema":"news","version":2,"instance":null,"extra":[1,{"a":2}],"observedAt":"2024-05-01T10:00:00Z","publishedAt":"2024-05-01T10:00:05.250Z","data":{"k":1,"k":2}})";
  // White space after the envelope and around the key is accepted, unlike the byte order mark in
  // the error cases.
  auto got = verify_feed(make_envelope(header) + "\n", "  " + feed_key().public_text + "\n", "news", {1, 2});
  ASSERT_TRUE(got.has_value()) << feed_error_name(got.error());
  EXPECT_EQ(got->schema, "news");
  EXPECT_FALSE(got->instance.has_value());
  EXPECT_EQ(got->version, 2u);
  EXPECT_EQ(got->observed_at, 1714557600u);
  // The fraction is dropped: 10:00:05.250 is 5 whole seconds after observed_at, 1714557600 + 5.
  EXPECT_EQ(got->published_at, 1714557605u);
  // Inside data a repeated key keeps its last value.
  ASSERT_NE(got->data.find("k"), nullptr);
  EXPECT_EQ(*got->data.find("k")->as_unsigned(), 2u);
}

TEST(VerifyFeed, HeaderInArrayFormAndInstance) {
  // Without keys the position decides: schema, version, instance, observedAt, publishedAt, data. A
  // null as the sixth element counts as data being present.
  const std::string header =
      R"(["world",1,"main-1","2024-05-01T10:00:00Z","2024-05-01T10:00:00Z",null])";
  auto got = verify_feed(make_envelope(header), feed_key().public_text, "world", {1, 1});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->instance, "main-1");
  EXPECT_TRUE(got->data.is_null());
  // Five elements: data is missing.
  auto short_form = verify_feed(
      make_envelope(R"(["world",1,"main-1","2024-05-01T10:00:00Z","2024-05-01T10:00:00Z"])"),
      feed_key().public_text, "world", {1, 1});
  EXPECT_EQ(short_form.error(), FeedError::BadData);
}

TEST(VerifyFeed, VersionRangeBounds) {
  struct Case {
    const char* version;
    FeedVersions range;
    bool accepted;
    // Compared only when the document is refused; in accepted rows it is a filler.
    FeedError error;
  };
  // Both bounds belong to the range, so {1, 2} takes 1 and 2. Below it the answer is BadData,
  // above it NewerVersion. The largest 64-bit number must land above: read as a signed number it
  // would be -1 and come out as BadData.
  const Case cases[] = {
      {"1", {1, 2}, true, FeedError::BadData},   {"2", {1, 2}, true, FeedError::BadData},
      {"0", {1, 2}, false, FeedError::BadData},  {"3", {1, 2}, false, FeedError::NewerVersion},
      {"18446744073709551615", {2, 2}, false, FeedError::NewerVersion},
  };
  for (const auto& c : cases) {
    auto got = verify_feed(make_envelope(make_header("status", c.version, "{}")), feed_key().public_text,
                           "status", c.range);
    EXPECT_EQ(got.has_value(), c.accepted) << c.version;
    if (!got) {
      EXPECT_EQ(got.error(), c.error) << c.version;
    }
  }
}

TEST(FeedError, CodesAndLogNames) {
  // The first name of each pair is the code, the second the log name. Unreachable appears only
  // here, as no verify_feed case above expects it.
  const std::pair<FeedError, std::pair<const char*, const char*>> table[] = {
      {FeedError::NoKey, {"NO_KEY", "NoKey"}},
      {FeedError::NotEnvelope, {"NOT_ENVELOPE", "NotEnvelope"}},
      {FeedError::BadSignature, {"BAD_SIGNATURE", "BadSignature"}},
      {FeedError::WrongSchema, {"WRONG_SCHEMA", "WrongSchema"}},
      {FeedError::NewerVersion, {"NEWER_VERSION", "NewerVersion"}},
      {FeedError::BadData, {"BAD_DATA", "BadData"}},
      {FeedError::Unreachable, {"UNREACHABLE", "Unreachable"}},
  };
  for (const auto& [e, names] : table) {
    EXPECT_EQ(feed_error_code(e), names.first);
    EXPECT_EQ(feed_error_name(e), names.second);
  }
}

TEST(FeedPath, InstanceRule) {
  EXPECT_EQ(feed_path("main-1", "world.json"), "instances/main-1/world.json");
  EXPECT_EQ(feed_path(std::string(100, 'a'), "x"), "instances/" + std::string(100, 'a') + "/x");
  // Each name breaks the rule in one way: empty, one character more than the 100 accepted above, a
  // dot, a slash, letters beyond ASCII, a blank. A slash let through would add a level to the
  // path.
  for (const std::string& bad : {std::string(), std::string(101, 'a'), std::string("a.b"),
                                std::string("a/b"), std::string("\xC3\xA9t\xC3\xA9"), std::string("a b")}) {
    EXPECT_FALSE(feed_path(bad, "world.json").has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelo
