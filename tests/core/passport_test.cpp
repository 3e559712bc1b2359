/*
 * Checks that a signed passport is accepted only when its signature, content and revision hold,
 * and that the first fault in a fixed order is the one reported. The helpers build a valid JSON
 * body, change one part of it, turn it into compact text and sign that text. verify_passport
 * judges the document against a set of rules, and check_passport_against_pointer also compares its
 * revision with the one a pointer named. Errors are compared with their details, so the exact
 * message texts and numbers are part of what is tested.
 */
#include "core/passport.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "tests/core/signed_test_documents.hpp"

namespace kelo {
namespace {

using testing::signed_by;
using testing::signing_keys;

// Both values are strings even though they hold numbers; a mod id written as a JSON number is
// refused in ContentRules.
json::Out mod(std::string id, std::string manifest) {
  json::Out m = json::Out::object();
  m["id"] = std::move(id);
  m["manifest"] = std::move(manifest);
  return m;
}

// The valid starting point that other tests alter. The quotes and backslash in the build must
// survive writing and parsing, and the mods include the smallest id, 0, and the largest 64-bit
// manifest, so the ends of the range are covered.
json::Out body(std::uint64_t revision = 8) {
  json::Out b = json::Out::object();
  b["schema"] = 1;
  b["server"] = "main";
  b["build"] = "2024-05 \"spring\" \\ wipe";
  b["revision"] = revision;
  b["mods"] = json::Out::array({mod("1559212036", "4472395283452342011"), mod("0", "18446744073709551615")});
  return b;
}

// The ids count up from 1000 and never repeat, so the number of mods is the sole thing that can be
// at fault.
json::Out with_mods(std::size_t count) {
  json::Out b = body();
  b["mods"] = json::Out::array();
  for (std::size_t i = 0; i < count; ++i) b["mods"].push_back(mod(std::to_string(1000 + i), "1"));
  return b;
}

// The signature covers this exact text. A change to the content has to be made before this call,
// or the result is a signature mismatch.
SignedDocument signed_body(const json::Out& b) {
  return signed_by(signing_keys().trusted, json::to_compact_text(b));
}

// The accepted revision comes first and the minimum second, so rules(9, 6) means 9 was accepted
// before and 6 is the floor. The defaults set no earlier revision and a floor of 0, which no
// revision can fall below.
PassportRules rules(std::optional<std::uint64_t> accepted = std::nullopt, std::uint64_t min_revision = 0) {
  return PassportRules{accepted, signing_keys().trusted.public_text, "main", min_revision};
}

TEST(VerifyPassport, AcceptsASignedPassport) {
  const auto p = verify_passport(signed_body(body()), rules());
  ASSERT_TRUE(p.has_value()) << debug_text(p.error());
  EXPECT_EQ(p->server, "main");
  EXPECT_EQ(p->build, "2024-05 \"spring\" \\ wipe");
  EXPECT_EQ(p->revision, 8u);
  EXPECT_EQ(p->mods, (std::vector<PassportMod>{{"1559212036", "4472395283452342011"}, {"0", "18446744073709551615"}}));
}

// The body also names the wrong server, so a check that read the content too early would give a
// different error in all three cases.
TEST(VerifyPassport, SignatureFaultsComeFirst) {
  json::Out b = body();
  b["server"] = "elsewhere";  // would be WRONG_SERVER if the content were read
  const std::string text = json::to_compact_text(b);
  EXPECT_EQ(verify_passport(SignedDocument{text, std::nullopt}, rules()).error(), DocumentError::unsigned_document());
  EXPECT_EQ(verify_passport(signed_by(signing_keys().stranger, text), rules()).error(),
            DocumentError::signature_mismatch());
  PassportRules bad_key = rules();
  bad_key.key = "not a key";
  EXPECT_EQ(verify_passport(signed_body(b), bad_key).error(), DocumentError::bad_key());
}

struct ContentCase {
  const char* what;
  json::Out body;
  PassportRules rules;
  DocumentError expected;
};

// Takes the body by value, so a case alters its own copy. It can set or add a key but not remove
// one, which is why the case without mods calls erase.
json::Out changed(json::Out b, const char* key, json::Out value) {
  b[key] = std::move(value);
  return b;
}

json::Out mods_of(const std::vector<json::Out>& mods) {
  json::Out a = json::Out::array();
  for (const auto& m : mods) a.push_back(m);
  return a;
}

// Each body is properly signed, so the failures come from the content. Where two faults meet, the
// order counts: revision 5 under rules(9, 6) is below both limits and reports the minimum, and the
// manifest "01" is reported before the repeated id 7.
TEST(VerifyPassport, ContentRules) {
  json::Out extra = body();
  extra["note"] = "x";
  json::Out no_mods_key = body();
  no_mods_key.erase("mods");
  // The numbers in the revision errors are the limit followed by the revision found:
  // below_minimum(6, 5) means at least 6 was needed and 5 was given.
  const ContentCase cases[] = {
      {"other server", changed(body(), "server", "other"), rules(), DocumentError::wrong_server()},
      {"empty build", changed(body(), "build", ""), rules(), DocumentError::bad_field("build")},
      {"65-byte build", changed(body(), "build", std::string(65, 'b')), rules(), DocumentError::bad_field("build")},
      {"line feed in build", changed(body(), "build", "a\nb"), rules(), DocumentError::bad_field("build")},
      {"U+0085 in build", changed(body(), "build", "a\xC2\x85"), rules(), DocumentError::bad_field("build")},
      {"below both minimum and accepted", body(5), rules(9, 6), DocumentError::below_minimum(6, 5)},
      {"below accepted", body(5), rules(6, 0), DocumentError::rollback(6, 5)},
      {"no mods", with_mods(0), rules(), DocumentError::empty()},
      {"257 mods", with_mods(257), rules(), DocumentError::too_many()},
      {"unknown key", extra, rules(),
       DocumentError::bad_field("unknown field `note`, expected one of `schema`, `server`, `build`, `revision`, `mods`")},
      {"missing key", no_mods_key, rules(), DocumentError::bad_field("missing field `mods`")},
      {"mod id as a number", changed(body(), "mods", mods_of({json::Out::object({{"id", 5}, {"manifest", "1"}})})),
       rules(), DocumentError::bad_field("invalid type: integer `5`, expected a string")},
      {"mod with three values", changed(body(), "mods", mods_of({json::Out::array({"1", "2", "3"})})), rules(),
       DocumentError::bad_field("invalid length 3, expected fewer elements in array")},
      {"duplicate mod id", changed(body(), "mods", mods_of({mod("7", "1"), mod("7", "2")})), rules(),
       DocumentError::duplicate("7")},
      {"bad manifest before duplicate", changed(body(), "mods", mods_of({mod("7", "01"), mod("7", "2")})), rules(),
       DocumentError::bad_field("manifest: \"01\"")},
  };
  for (const auto& c : cases) {
    const auto r = verify_passport(signed_body(c.body), c.rules);
    // Stops the test on an accepted document, since there would be no error to read in the next
    // check.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what << ": " << debug_text(r.error());
  }
}

// The counterparts of the limits in ContentRules: 64 bytes against 65 and 256 mods against 257. A
// revision equal to both the minimum and the accepted one passes, so the same passport can be
// verified again.
TEST(VerifyPassport, EdgesThatPass) {
  EXPECT_TRUE(verify_passport(signed_body(changed(body(), "build", std::string(64, 'b'))), rules()));
  EXPECT_TRUE(verify_passport(signed_body(with_mods(256)), rules()));
  EXPECT_TRUE(verify_passport(signed_body(body(8)), rules(8, 8)));
  // A mod may also be an array, read by position as id and then manifest. Three values are too
  // many, as ContentRules shows.
  const auto array_mod = verify_passport(signed_body(changed(body(), "mods", mods_of({json::Out::array({"12", "34"})}))),
                                         rules());
  ASSERT_TRUE(array_mod.has_value());
  EXPECT_EQ(array_mod->mods, (std::vector<PassportMod>{{"12", "34"}}));
}

struct DecimalCase {
  std::string value;
  bool valid;
};

// The accepted form is plain digits with no sign, space or leading zero, up to the largest 64-bit
// value. 18446744073709551616 is one above it and still has 20 digits, so a check of length alone
// would let it through.
TEST(CheckDecimalU64Field, Table) {
  const DecimalCase cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"1559212036", true},
      {"00", false},
      {"012", false},
      {"+12", false},
      {"-1", false},
      {"123456789012345678901", false},  // 21 digits
      {"18446744073709551616", false},
      {"", false},
      {"12a", false},
      {" 12", false},
  };
  for (const auto& c : cases) {
    const auto r = check_decimal_u64_field("id", c.value);
    EXPECT_EQ(r.has_value(), c.valid) << c.value;
    if (!r) {
      // Joining the value in directly works because no value in the table contains a quote or
      // backslash.
      EXPECT_EQ(r.error(), DocumentError::bad_field("id: \"" + c.value + "\"")) << c.value;
    }
  }
  EXPECT_EQ(check_decimal_u64_field("manifest", "a\"b\\").error(), DocumentError::bad_field(R"(manifest: "a\"b\\")"));
}

// The passport is valid by its own rules at revision 7, and fails just because the pointer
// promised 8.
TEST(CheckPassportAgainstPointer, RevisionMustMatchThePointer) {
  const auto same = check_passport_against_pointer(signed_body(body(8)), rules(), 8);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->revision, 8u);
  EXPECT_EQ(check_passport_against_pointer(signed_body(body(7)), rules(), 8).error(),
            DocumentError::bad_field("revision 7 in passport-8"));
  // Errors of the passport itself come first.
  EXPECT_EQ(check_passport_against_pointer(signed_body(changed(body(7), "server", "x")), rules(), 8).error(),
            DocumentError::wrong_server());
}

// A body of a later format that keeps server and revision but has no build or mods. The revision
// is a JSON value rather than an integer, so a case can pass text.
json::Out newer(const char* server, json::Out revision) {
  json::Out b = json::Out::object();
  b["schema"] = 2;
  b["server"] = server;
  b["revision"] = std::move(revision);
  b["payload"] = json::Out::object({{"anything", "new"}});
  return b;
}

struct NewerCase {
  const char* what;
  json::Out body;
  PassportRules rules;
  DocumentError expected;
};

// The unknown schema is reported last, once server, pointer revision, minimum and accepted
// revision have all passed. A stale or foreign document in a newer format therefore gets the more
// specific error.
TEST(CheckPassportAgainstPointer, NewerFormatStillChecksServerAndRevision) {
  // With rules(9, 9) revision 8 breaks both limits and the minimum wins, as it does for the
  // current format. A revision given as text gets the same error as a differing one, and this
  // message leaves out the number found.
  const NewerCase cases[] = {
      {"current", newer("main", 8), rules(8, 8), DocumentError::unknown_schema(2)},
      {"other server", newer("other", 8), rules(), DocumentError::wrong_server()},
      {"revision differs from the pointer", newer("main", 7), rules(), DocumentError::bad_field("revision in passport-8")},
      {"revision as text", newer("main", "8"), rules(), DocumentError::bad_field("revision in passport-8")},
      {"below the minimum", newer("main", 8), rules(9, 9), DocumentError::below_minimum(9, 8)},
      {"below the accepted revision", newer("main", 8), rules(9, 0), DocumentError::rollback(9, 8)},
  };
  for (const auto& c : cases) {
    const auto r = check_passport_against_pointer(signed_body(c.body), c.rules, 8);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what << ": " << debug_text(r.error());
  }
  // verify_passport alone reports the newer format without reading further.
  EXPECT_EQ(verify_passport(signed_body(newer("other", 1)), rules()).error(), DocumentError::unknown_schema(2));
}

// The body is the one that yields unknown_schema when properly signed, so these cases show that
// the signature is judged before the format.
TEST(CheckPassportAgainstPointer, OnlyATrustedSignatureCanAskForAnUpdate) {
  const std::string text = json::to_compact_text(newer("main", 8));
  EXPECT_EQ(check_passport_against_pointer(SignedDocument{text, std::nullopt}, rules(), 8).error(),
            DocumentError::unsigned_document());
  EXPECT_EQ(check_passport_against_pointer(signed_by(signing_keys().stranger, text), rules(), 8).error(),
            DocumentError::signature_mismatch());
  SignedDocument tampered = signed_body(newer("main", 8));
  // A trailing space leaves the JSON equally valid, but the signature is over the bytes and not
  // their meaning.
  tampered.bytes += " ";
  EXPECT_EQ(check_passport_against_pointer(tampered, rules(), 8).error(), DocumentError::signature_mismatch());
}

}  // namespace
}  // namespace kelo
