#include "core/utc_timestamp.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/signing.hpp"

namespace kelo {
namespace {

// The accepted forms are checked against Python's calendar.timegm, an independent count of
// seconds since 1970 without leap seconds.
TEST(ParseUtcTimestamp, AcceptedFormsMatchAnIndependentComputation) {
  const std::vector<std::string> accepted = {
      "1970-01-01T00:00:00Z", "1970-01-01T00:00:01Z", "1999-12-31T23:59:59Z", "2000-02-29T12:00:00Z",
      "2000-03-01T00:00:00Z", "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.999Z",
      "2024-02-29T23:59:59.0Z", "2100-02-28T23:59:59Z", "2100-03-01T00:00:00Z", "2400-02-29T00:00:00Z",
      "2038-01-19T03:14:08Z", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.123456789012Z",
  };
  std::string input;
  for (const auto& t : accepted) input += t.substr(0, 19) + "\n";
  const std::string script =
      "import calendar, sys, time\n"
      "for line in sys.stdin.read().split():\n"
      "    print(calendar.timegm(time.strptime(line, '%Y-%m-%dT%H:%M:%S')))\n";
  std::istringstream expected(testing::run_capture({"python3", "-c", script}, input));
  for (const auto& t : accepted) {
    std::uint64_t want = 0;
    ASSERT_TRUE(expected >> want);
    EXPECT_EQ(parse_utc_timestamp(t), want) << t;
  }
  EXPECT_EQ(parse_utc_timestamp("1970-01-01T00:00:00Z"), 0u);
}

TEST(ParseUtcTimestamp, RefusedForms) {
  const char* refused[] = {
      "2023-02-29T00:00:00Z",       // no such day
      "2100-02-29T00:00:00Z",       // a century that is no leap year
      "2024-04-31T00:00:00Z",       // April has 30 days
      "1969-12-31T23:59:59Z",       // before 1970
      "2024-01-01T24:00:00Z",       // hour
      "2024-01-01T00:60:00Z",       // minute
      "2024-01-01T00:00:60Z",       // leap second
      "2024-00-10T00:00:00Z",       // month 0
      "2024-13-10T00:00:00Z",       // month 13
      "2024-01-00T00:00:00Z",       // day 0
      "2024-01-01T00:00:00+00:00",  // an offset
      "2024-01-01 00:00:00Z",       // a blank for T
      "2024-01-01t00:00:00Z",       // lower-case t
      "2024-01-01T00:00:00z",       // lower-case z
      "2024-01-01T00:00:00",        // no zone
      " 2024-01-01T00:00:00Z",      // surrounding white space
      "2024-01-01T00:00:00Z ",
      "2024-02-29T23:59:59.Z",      // a point without digits (21 bytes)
      "2024-02-29T23:59:59,5Z",     // a comma for the point
      "2024-02-29T23:59:59.5aZ",    // a letter in the fraction
      "2024-02-29T23:59:59.5",      // a fraction without Z
      "+024-01-01T00:00:00Z",       // a sign in the year
      "2024-1-01T00:00:00Z",        // a short month
      "",
  };
  for (const char* t : refused) EXPECT_FALSE(parse_utc_timestamp(t).has_value()) << t;
}

}  // namespace
}  // namespace kelo
