/*
 * Checks how the admission document of a game server is read: which ones are refused and with
 * which error, and what an open or a closed one yields. Small builders put the JSON text together
 * from raw pieces, so a test can swap in a single odd value and leave the rest valid. The last
 * tests cover the path derived from a server id and the texts for the closed reasons.
 */
#include "core/admission.hpp"

#include <gtest/gtest.h>

#include "tests/support/feed_envelope.hpp"

namespace kelo {
namespace {

constexpr std::uint64_t kObserved = 1714557600;  // 2024-05-01T10:00:00Z

// A document for main-1 with `members` added after the fixed ones (a later key replaces an
// earlier one).
std::string doc(std::string_view members, std::string_view version = "1") {
  // The version goes in as raw JSON, so a caller can pass 1.0 or a quoted "1". `members` has to
  // bring its own leading comma.
  return std::string(R"({"schema":"admission","version":)") + std::string(version) +
         R"(,"instance":"main-1","observedAt":"2024-05-01T10:00:00Z")" + std::string(members) + "}";
}

// An open document for `instance`.
std::string with_instance(std::string_view instance) {
  // Everything but the instance is valid here, so a refusal can only come from the instance.
  return std::string(R"({"schema":"admission","version":1,"instance":")") + std::string(instance) +
         R"(","observedAt":"2024-05-01T10:00:00Z","accepting":true})";
}

TEST(ReadAdmissionFeed, OpenWithQueue) {
  struct Case {
    const char* queue;
    std::optional<std::uint32_t> expected;
  };
  // A queue counts from 0 to 10000 and only as a plain integer, so even 3.0 is dropped. The last
  // number is 2^64, one more than 64 bits can hold.
  const Case cases[] = {
      {"0", 0u},      {"10000", 10000u}, {"10001", std::nullopt}, {"-5", std::nullopt},
      {"12.5", std::nullopt}, {"3.0", std::nullopt}, {"\"7\"", std::nullopt}, {"null", std::nullopt},
      {"[1]", std::nullopt},  {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_admission_feed(doc(std::string(R"(,"accepting":true,"queue":)") + c.queue), "main-1");
    // A bad queue is not a bad document: the rest is still read and only the queue stays empty.
    ASSERT_TRUE(got.has_value()) << c.queue;
    EXPECT_EQ(got->queue, c.expected) << c.queue;
    EXPECT_FALSE(got->closed.has_value());
    EXPECT_FALSE(got->open_at.has_value());
    EXPECT_EQ(got->observed_at, kObserved);
  }
  // Open: the reason and the opening time are not looked at.
  auto open = read_admission_feed(doc(R"(,"accepting":true,"reason":"down","estimatedOpenAt":"2024-05-01T11:00:00Z")"),
                                  "main-1");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, (Admission{std::nullopt, std::nullopt, std::nullopt, kObserved}));
}

TEST(ReadAdmissionFeed, ClosedReasons) {
  struct Case {
    const char* members;
    Closed closed;
    std::optional<std::uint64_t> open_at;
  };
  // Only a restart keeps its opening time, here 300 seconds after the observation; with "down" the
  // same time is dropped. A time that cannot be read is left out without refusing the document.
  // Reasons match exactly, case and blanks included, and everything else, null or absent too,
  // becomes Other. A queue is ignored while closed.
  const Case cases[] = {
      {R"(,"accepting":false,"reason":"restart","estimatedOpenAt":"2024-05-01T10:05:00Z")", Closed::Restart,
       1714557900},
      {R"(,"accepting":false,"reason":"restart","estimatedOpenAt":"soon")", Closed::Restart, std::nullopt},
      {R"(,"accepting":false,"reason":"restart")", Closed::Restart, std::nullopt},
      {R"(,"accepting":false,"reason":"down","estimatedOpenAt":"2024-05-01T10:05:00Z")", Closed::Down, std::nullopt},
      {R"(,"accepting":false,"reason":"starting")", Closed::Starting, std::nullopt},
      {R"(,"accepting":false,"reason":"closed_by_admin")", Closed::ByAdmin, std::nullopt},
      {R"(,"accepting":false,"reason":"Restart")", Closed::Other, std::nullopt},
      {R"(,"accepting":false,"reason":"maintenance")", Closed::Other, std::nullopt},
      {R"(,"accepting":false,"reason":" down")", Closed::Other, std::nullopt},
      {R"(,"accepting":false,"reason":null)", Closed::Other, std::nullopt},
      {R"(,"accepting":false)", Closed::Other, std::nullopt},
      {R"(,"accepting":false,"reason":"down","queue":7)", Closed::Down, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_admission_feed(doc(c.members), "main-1");
    ASSERT_TRUE(got.has_value()) << c.members;
    EXPECT_EQ(got->closed, c.closed) << c.members;
    EXPECT_EQ(got->open_at, c.open_at) << c.members;
    EXPECT_FALSE(got->queue.has_value()) << c.members;
  }
}

TEST(ReadAdmissionFeed, Refusals) {
  const std::string open = R"(,"accepting":true)";
  struct Case {
    const char* name;
    std::string body;
    AdmissionError expected;
  };
  // The expected errors also fix the order of the checks: JSON first, then the schema, then the
  // version, then the rest. That is why a version 2 document with a broken "accepting" is still
  // reported as newer. A field of the wrong type is refused even where its value would not be
  // used, such as a numeric reason while open. The envelope is valid JSON but has no matching
  // schema at its top level.
  const Case cases[] = {
      {"trailing text", doc(open) + " x", AdmissionError::NotJson},
      {"byte order mark", "\xEF\xBB\xBF" + doc(open), AdmissionError::NotJson},
      {"empty", "", AdmissionError::NotJson},
      {"signed envelope", testing::make_envelope(doc(open)), AdmissionError::WrongSchema},
      {"top-level array", "[" + doc(open) + "]", AdmissionError::WrongSchema},
      {"capital schema", R"({"schema":"Admission","version":1})", AdmissionError::WrongSchema},
      {"no schema", R"({"version":1})", AdmissionError::WrongSchema},
      {"schema not a string", R"({"schema":1})", AdmissionError::WrongSchema},
      {"version 0", doc(open, "0"), AdmissionError::BadData},
      {"version -1", doc(open, "-1"), AdmissionError::BadData},
      {"version 1.0", doc(open, "1.0"), AdmissionError::BadData},
      {"version as text", doc(open, "\"1\""), AdmissionError::BadData},
      {"no version", R"({"schema":"admission","accepting":true})", AdmissionError::BadData},
      {"version 2", doc(open, "2"), AdmissionError::NewerVersion},
      {"newer version with a broken rest", R"({"schema":"admission","version":2,"accepting":"maybe"})",
       AdmissionError::NewerVersion},
      {"no accepting", doc(""), AdmissionError::BadData},
      {"accepting as text", doc(R"(,"accepting":"true")"), AdmissionError::BadData},
      {"reason as number while open", doc(R"(,"accepting":true,"reason":3)"), AdmissionError::BadData},
      {"estimatedOpenAt as number", doc(R"(,"accepting":true,"estimatedOpenAt":1714557900)"),
       AdmissionError::BadData},
      {"another server", doc(open), AdmissionError::WrongServer},
      // The instance must be ours exactly: an empty one is no wildcard.
      {"empty instance", with_instance(""), AdmissionError::WrongServer},
      {"instance with a blank", with_instance("main-1 "), AdmissionError::WrongServer},
      {"instance in capitals", with_instance("MAIN-1"), AdmissionError::WrongServer},
      {"instance with a longer number", with_instance("main-10"), AdmissionError::WrongServer},
      {"instance as a number", R"({"schema":"admission","version":1,"instance":1,"observedAt":"2024-05-01T10:00:00Z","accepting":true})",
       AdmissionError::BadData},
      {"bad observedAt", doc(R"(,"accepting":true,"observedAt":"2024-02-30T00:00:00Z")"), AdmissionError::BadData},
      {"no observedAt",
       R"({"schema":"admission","version":1,"instance":"main-1","accepting":true})", AdmissionError::BadData},
  };
  for (const auto& c : cases) {
    // The row's name picks the server asked for, so renaming "another server" would break that
    // case. The string_view makes this a comparison of text and not of pointers.
    const std::string_view instance = std::string_view(c.name) == "another server" ? "main-2" : "main-1";
    auto got = read_admission_feed(c.body, instance);
    ASSERT_FALSE(got.has_value()) << c.name;
    // Compared by name, so a failure prints readable words.
    EXPECT_EQ(admission_error_name(got.error()), admission_error_name(c.expected)) << c.name;
  }
  // Trailing white space is fine.
  EXPECT_TRUE(read_admission_feed(doc(open) + " \r\n\t\n", "main-1").has_value());
}

TEST(AdmissionJsonPath, FromTheServerId) {
  EXPECT_EQ(admission_json_path("main-1"), "instances/main-1/admission.json");
  // An id with a dot gives no path at all, so it never becomes part of one.
  EXPECT_FALSE(admission_json_path("a.b").has_value());
}

TEST(ClosedNames, CodesAndLogNames) {
  // Each reason has two spellings, the code in capitals and the name for logs, which have to be
  // kept in step when a reason is added.
  EXPECT_EQ(closed_code(Closed::ByAdmin), "BY_ADMIN");
  EXPECT_EQ(closed_name(Closed::ByAdmin), "ByAdmin");
  EXPECT_EQ(closed_code(Closed::Other), "OTHER");
  EXPECT_EQ(closed_name(Closed::Restart), "Restart");
}

}  // namespace
}  // namespace kelo
