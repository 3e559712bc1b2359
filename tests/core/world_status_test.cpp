/*
 * Checks how world and status feeds are read: which documents are refused and with which error,
 * and which still read but give no weather or no restart time. Feed cases wrap JSON data in a
 * header and an envelope, then pass it to the reader with the test key's public text and the
 * server id "main-1". World cases go through two helpers, one building the data and one reading
 * it, while status cases call their reader directly. The paths built from a server id are checked
 * last.
 */
#include "core/world_status.hpp"

#include <gtest/gtest.h>

#include "tests/support/feed_envelope.hpp"

namespace kelo {
namespace {

using testing::feed_key;
using testing::make_envelope;
using testing::make_header;

// The two expected times differ by five seconds, so a reader that swapped them would fail.
constexpr std::uint64_t kObserved = 1714557600;   // 2024-05-01T10:00:00Z
constexpr std::uint64_t kPublished = 1714557605;  // 2024-05-01T10:00:05Z

// The reader expects main-1 whatever instance the header names, so passing another one tests the
// mismatch. The defaults make a header that is accepted, which leaves the data as the only thing a
// table case varies.
tl::expected<WorldFeed, FeedError> world(std::string_view data, std::string_view instance = "main-1",
                                         std::string_view version = "1") {
  return read_world_feed(make_envelope(make_header("world", version, data, instance)), feed_key().public_text,
                         "main-1");
}

// The arguments are spliced in as raw JSON, so a text brings its own quotes, and null or 3 can
// stand where a string belongs.
std::string world_data(std::string_view sky, std::string_view temperature, std::string_view wind) {
  return std::string(R"({"sky":)") + std::string(sky) + R"(,"temperature":{"now":)" + std::string(temperature) +
         R"(},"weather":{"windSpeed":{"now":)" + std::string(wind) + "}}}";
}

TEST(ReadWorldFeed, DataTable) {
  struct Case {
    const char* name;
    // Owns its text because world_data returns a temporary, which a view would outlive.
    std::string data;
    // Exactly one of: an error, no weather, or the weather's temperature, sky and wind.
    std::optional<FeedError> error;
    // Empty together with error means the feed reads but carries no weather.
    std::optional<Weather> weather;
  };
  // The range is judged before rounding: 200.1 and -100.01 are refused although they would round
  // to the accepted 200 and -100, while 199.5 passes and becomes 200. A wrong type is an error
  // even when another field is missing. A missing sky gives no weather before any range check, so
  // 150 raises no error there, but an unknown sky name still lets 150 be refused.
  const Case cases[] = {
      {"rounding halves away from zero",
       R"({"sky":"rain","temperature":{"now":-3.5},"weather":{"windSpeed":{"now":12.5}}})", std::nullopt,
       Weather{-4, Sky::Rain, 13, kObserved}},
      {"integers, extra keys ignored",
       R"({"x":1,"sky":"snow","temperature":{"now":-7,"min":"?"},"weather":{"windSpeed":{"now":0,"u":1},"y":[]}})",
       std::nullopt, Weather{-7, Sky::Snow, 0, kObserved}},
      {"bounds accepted", world_data("\"fog\"", "-100", "200"), std::nullopt, Weather{-100, Sky::Fog, 200, kObserved}},
      {"upper bound", world_data("\"clear\"", "100", "199.5"), std::nullopt, Weather{100, Sky::Clear, 200, kObserved}},
      {"array forms", R"(["overcast",[2.4],[[5]]])", std::nullopt, Weather{2, Sky::Overcast, 5, kObserved}},
      {"key given twice keeps the last", R"({"sky":"hail","sky":"cloudy","temperature":{"now":1},"weather":{"windSpeed":{"now":1}}})",
       std::nullopt, Weather{1, Sky::Cloudy, 1, kObserved}},
      {"too hot", world_data("\"rain\"", "150", "1"), FeedError::BadData, std::nullopt},
      {"too cold", world_data("\"rain\"", "-100.01", "1"), FeedError::BadData, std::nullopt},
      {"negative wind", world_data("\"rain\"", "1", "-0.1"), FeedError::BadData, std::nullopt},
      {"storm", world_data("\"rain\"", "1", "200.1"), FeedError::BadData, std::nullopt},
      {"too hot but no sky", R"({"temperature":{"now":150},"weather":{"windSpeed":{"now":1}}})", std::nullopt,
       std::nullopt},
      {"unknown sky with a bad temperature is still bad", world_data("\"hail\"", "150", "1"), FeedError::BadData,
       std::nullopt},
      {"capital sky", world_data("\"Rain\"", "1", "1"), std::nullopt, std::nullopt},
      {"unknown sky", world_data("\"hail\"", "1", "1"), std::nullopt, std::nullopt},
      {"null sky", world_data("null", "1", "1"), std::nullopt, std::nullopt},
      {"no wind", R"({"sky":"rain","temperature":{"now":1},"weather":{}})", std::nullopt, std::nullopt},
      {"empty object", "{}", std::nullopt, std::nullopt},
      {"temperature as text", world_data("\"rain\"", "\"1\"", "1"), FeedError::BadData, std::nullopt},
      {"sky as number", world_data("3", "1", "1"), FeedError::BadData, std::nullopt},
      {"temperature as text object", R"({"sky":"rain","temperature":"warm"})", FeedError::BadData, std::nullopt},
      {"data null", "null", FeedError::BadData, std::nullopt},
      {"data string", "\"rain\"", FeedError::BadData, std::nullopt},
      {"short array form", R"(["rain"])", FeedError::BadData, std::nullopt},
      {"short nested array form", R"(["rain",[],[[1]]])", FeedError::BadData, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = world(c.data);
    if (c.error) {
      // ASSERT ends the whole test here, because error() may only be read when there is no value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
      continue;
    }
    // The message is built only on failure, so error() is not touched when the feed has read.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << feed_error_name(got.error());
    EXPECT_EQ(got->published_at, kPublished) << c.name;
    EXPECT_EQ(got->weather, c.weather) << c.name;
  }
}

TEST(ReadWorldFeed, HeaderRules) {
  const std::string data = world_data("\"rain\"", "1", "1");
  EXPECT_EQ(world(data, "").error(), FeedError::WrongSchema);         // no instance
  EXPECT_EQ(world(data, "main-2").error(), FeedError::WrongSchema);   // another server
  EXPECT_EQ(world(data, "MAIN-1").error(), FeedError::WrongSchema);   // byte for byte
  EXPECT_EQ(world(data, "main-1", "2").error(), FeedError::NewerVersion);
  // Version 0 is bad data, not an older format.
  EXPECT_EQ(world(data, "main-1", "0").error(), FeedError::BadData);
  // Data, version and instance would all pass for a world feed, so only the schema name can cause
  // the refusal.
  auto status_doc = make_envelope(make_header("status", "1", data, "main-1"));
  EXPECT_EQ(read_world_feed(status_doc, feed_key().public_text, "main-1").error(), FeedError::WrongSchema);
  // The same document failed on its schema just above, so NoKey shows that the key is checked
  // first.
  EXPECT_EQ(read_world_feed(status_doc, "", "main-1").error(), FeedError::NoKey);
}

TEST(ReadStatusFeed, NextRestart) {
  struct Case {
    const char* data;
    std::optional<std::uint64_t> next_restart;
  };
  // A restart time that cannot be read is dropped without refusing the feed. Fractions of a second
  // are cut off: 12:00:00.5 gives the same 1714564800 as 12:00:00.
  const Case cases[] = {
      {R"({"nextRestartAt":"2024-05-01T12:00:00Z"})", 1714564800},
      {R"({"nextRestartAt":"2024-05-01T12:00:00.5Z","other":1})", 1714564800},
      {R"(["2024-05-01T12:00:00Z"])", 1714564800},
      {R"({"nextRestartAt":1714564800})", std::nullopt},
      {R"({"nextRestartAt":"2024-05-01 12:00:00"})", std::nullopt},
      {R"({"nextRestartAt":null})", std::nullopt},
      {R"({"nextRestartAt":{"at":"2024-05-01T12:00:00Z"}})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_status_feed(make_envelope(make_header("status", "2", c.data, "main-1")),
                                feed_key().public_text, "main-1");
    ASSERT_TRUE(got.has_value()) << c.data;
    EXPECT_EQ(got->next_restart_at, c.next_restart) << c.data;
    EXPECT_EQ(got->observed_at, kObserved);
    EXPECT_EQ(got->published_at, kPublished);
  }
}

TEST(ReadStatusFeed, Refusals) {
  auto status = [](std::string_view version, std::string_view data, std::string_view instance) {
    return read_status_feed(make_envelope(make_header("status", version, data, instance)),
                            feed_key().public_text, "main-1");
  };
  // Status feeds read at version 2 only: 1 is bad data, 3 is newer.
  EXPECT_EQ(status("1", "{}", "main-1").error(), FeedError::BadData);
  EXPECT_EQ(status("3", "{}", "main-1").error(), FeedError::NewerVersion);
  EXPECT_EQ(status("2", "{}", "").error(), FeedError::WrongSchema);
  EXPECT_EQ(status("2", "{}", "main-2").error(), FeedError::WrongSchema);
  EXPECT_EQ(status("2", "null", "main-1").error(), FeedError::BadData);
  EXPECT_EQ(status("2", "\"2024-05-01T12:00:00Z\"", "main-1").error(), FeedError::BadData);
  // The array form gives exactly its one value.
  EXPECT_EQ(status("2", "[]", "main-1").error(), FeedError::BadData);
  // A surplus array element is refused, whereas a surplus object key is ignored.
  EXPECT_EQ(status("2", R"(["2024-05-01T12:00:00Z",1])", "main-1").error(), FeedError::BadData);
}

TEST(WorldAndStatusPaths, FromTheServerId) {
  EXPECT_EQ(world_json_path("main-1"), "instances/main-1/world.json");
  EXPECT_EQ(status_json_path("main-1"), "instances/main-1/status.json");
  // An id that would climb out of the instances folder gives no path at all.
  EXPECT_FALSE(world_json_path("../x").has_value());
  EXPECT_FALSE(status_json_path("").has_value());
}

}  // namespace
}  // namespace kelo
