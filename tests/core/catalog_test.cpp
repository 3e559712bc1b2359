/*
 * Builds catalog documents as JSON, signs them with test keys and checks what verify_catalog
 * accepts, which error it gives otherwise, and how choose_catalog decides between a fetched and a
 * cached copy. The helpers form a chain: a server entry goes into a catalog, one field is changed,
 * and only then is the compact text signed, so that a refusal comes from the changed field and not
 * from a broken signature. Time is passed in as a fixed number, which makes expiry exact to the
 * second.
 */
#include "core/catalog.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "product_config.hpp"
#include "tests/core/signed_test_documents.hpp"

namespace kelo {
namespace {

using testing::signed_by;
using testing::signing_keys;

// Seconds handed to the code under test in place of a real clock. Expiry times below are written
// relative to it, such as now for just expired and now + 1 for just valid.
constexpr std::uint64_t now = 1'700'000'000;

// A server that passes validation with six keys. The optional ones are left out, so a test sees
// their defaults unless it adds them.
json::Out entry(const std::string& id) {
  json::Out s = json::Out::object();
  s["id"] = id;
  s["name"] = "Server " + id;
  s["host"] = id + ".example.org";
  s["port"] = 2302;
  s["query_port"] = 27016;
  s["passport_key"] = signing_keys().trusted.public_text;
  return s;
}

// With no arguments this is a catalog that passes under the trusted key. Servers are named s0, s1
// and so on, because repeated ids would be refused as duplicates before a test of the server count
// could mean anything.
json::Out catalog(std::uint64_t revision = 10, std::uint64_t expires_at = now + 3600, std::size_t servers = 1) {
  json::Out c = json::Out::object();
  c["schema"] = 1;
  c["revision"] = revision;
  c["expires_at"] = expires_at;
  c["servers"] = json::Out::array();
  for (std::size_t i = 0; i < servers; ++i) c["servers"].push_back(entry("s" + std::to_string(i)));
  return c;
}

// Takes the document by value, so the caller's copy stays as it was. The key is replaced if
// present and added if not, which is how unknown fields get in.
json::Out with(json::Out c, const char* key, json::Out value) {
  c[key] = std::move(value);
  return c;
}

// Replaces the single default server and keeps the valid revision and expiry, so only the given
// servers can cause a failure.
json::Out with_servers(const std::vector<json::Out>& servers) {
  json::Out a = json::Out::array();
  for (const auto& s : servers) a.push_back(s);
  return with(catalog(), "servers", std::move(a));
}

// Passing nullptr writes a JSON null, which is not the same as a missing key: a null
// min_passport_revision is refused although an absent one becomes 0.
json::Out entry_with(const std::string& id, const char* key, json::Out value) {
  json::Out s = entry(id);
  s[key] = std::move(value);
  return s;
}

// Used for required fields, where absence has to be reported as a missing field.
json::Out entry_without(const std::string& id, const char* key) {
  json::Out s = entry(id);
  s.erase(key);
  return s;
}

// The signature covers exactly these compact bytes. Changes to the JSON must be made before this
// call, since a later edit of the bytes ends in a signature mismatch.
SignedDocument sign(const json::Out& c, const testing::TestKey& key = signing_keys().trusted) {
  return signed_by(key, json::to_compact_text(c));
}

// A list with one key, so a document signed with the second or the stranger key fails against it.
std::vector<std::string> trusted() { return {signing_keys().trusted.public_text}; }

// By default no revision has been accepted before and there is no minimum, which switches off the
// rollback and minimum checks for tests about something else.
tl::expected<Catalog, DocumentError> verify(const SignedDocument& doc, std::optional<std::uint64_t> accepted = std::nullopt,
                                            std::uint64_t min_revision = 0) {
  return verify_catalog(doc, trusted(), accepted, min_revision, now);
}

// Covers the optional fields in three forms: given, null and absent. For update_grace_minutes null
// and absent both become 60, while an explicit 0 must stay 0 and not be taken for a missing value.
TEST(VerifyCatalog, AcceptsASignedCatalog) {
  json::Out full = entry("main");
  full["passport_url"] = "https://data.example/main/pointer.json";
  full["min_passport_revision"] = 3;
  full["update_grace_minutes"] = 15;
  full["showcase_key"] = signing_keys().second.public_text;
  json::Out c = with_servers({full, entry_with("b", "update_grace_minutes", nullptr), entry_with("c", "update_grace_minutes", 0),
                              entry("d")});
  c["showcase_key"] = signing_keys().second.public_text;
  c["min_launcher_version"] = "0.2.0";
  const auto r = verify(sign(c));
  // ASSERT is needed because the lines below dereference the result, which holds no catalog after
  // a failure.
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  EXPECT_EQ(r->revision, 10u);
  EXPECT_EQ(r->expires_at, now + 3600);
  EXPECT_EQ(r->showcase_key, signing_keys().second.public_text);
  EXPECT_EQ(r->min_launcher_version, "0.2.0");
  ASSERT_EQ(r->servers.size(), 4u);
  const Server& main = r->servers[0];
  EXPECT_EQ(main.id, "main");
  EXPECT_EQ(main.name, "Server main");
  EXPECT_EQ(main.host, "main.example.org");
  EXPECT_EQ(main.port, 2302);
  EXPECT_EQ(main.query_port, 27016);
  // The catalog has no field for this: a server that carries a password key is refused as unknown
  // in the rejection table, so the member is expected to stay unset.
  EXPECT_FALSE(main.password);
  EXPECT_EQ(main.passport_key, signing_keys().trusted.public_text);
  EXPECT_EQ(main.passport_url, "https://data.example/main/pointer.json");
  EXPECT_EQ(main.showcase_key, signing_keys().second.public_text);
  EXPECT_EQ(main.min_passport_revision, 3u);
  EXPECT_EQ(main.update_grace_minutes, 15u);
  EXPECT_EQ(r->servers[1].update_grace_minutes, 60u);  // null
  EXPECT_EQ(r->servers[2].update_grace_minutes, 0u);
  EXPECT_EQ(r->servers[3].update_grace_minutes, 60u);  // absent
  EXPECT_FALSE(r->servers[3].passport_url);
  EXPECT_EQ(r->servers[3].min_passport_revision, 0u);
}

// A server may also be written as an array whose values follow the field order id, name, host,
// port, query_port, passport_url, passport_key. The last three of the ten fields may be left off
// and take their defaults, whereas five values are too few and eleven too many, as the rejection
// table shows.
TEST(VerifyCatalog, ServerAsArrayOfSevenValuesTakesDefaults) {
  const std::string key = signing_keys().trusted.public_text;
  const auto r = verify(sign(with_servers({json::Out::array({"a", "A", "::1", 2302, 27016, nullptr, key})})));
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  EXPECT_EQ(r->servers[0].host, "::1");
  EXPECT_EQ(r->servers[0].update_grace_minutes, 60u);
  EXPECT_EQ(r->servers[0].min_passport_revision, 0u);
  EXPECT_FALSE(r->servers[0].showcase_key);
}

// One row holds the list of accepted keys, the key that really signs, and the result. The signer
// is a pointer into the key set held by the test, which outlives the table.
struct KeyCase {
  const char* what;
  std::vector<std::string> keys;
  const testing::TestKey* signer;
  int schema;
  tl::expected<std::uint64_t, DocumentError> expected;  // the revision when accepted
};

// A later key can rescue the document, but if none accepts it, the error of the first key is
// returned. With junk first and a stranger's signature that is bad_key, not the mismatch from the
// second key. A format 2 document signed by the second key therefore reports a mismatch, and only
// under the first key does it report the unknown schema.
TEST(VerifyCatalog, TriesTrustedKeysInOrder) {
  const auto& k = signing_keys();
  const KeyCase cases[] = {
      {"no keys at all", {}, &k.trusted, 1, tl::unexpected(DocumentError::bad_key())},
      {"signed by the second key", {k.trusted.public_text, k.second.public_text}, &k.second, 1, 10u},
      {"unusable first key, signed by the second", {"junk", k.second.public_text}, &k.second, 1, 10u},
      {"signed by neither", {k.trusted.public_text, k.second.public_text}, &k.stranger, 1,
       tl::unexpected(DocumentError::signature_mismatch())},
      {"neither, the first key's error wins", {"junk", k.second.public_text}, &k.stranger, 1,
       tl::unexpected(DocumentError::bad_key())},
      {"newer format under the second key stays the first key's mismatch",
       {k.trusted.public_text, k.second.public_text}, &k.second, 2,
       tl::unexpected(DocumentError::signature_mismatch())},
      {"newer format under the first key", {k.trusted.public_text, k.second.public_text}, &k.trusted, 2,
       tl::unexpected(DocumentError::unknown_schema(2))},
  };
  for (const auto& c : cases) {
    // The schema is set before signing, so the signature is valid for its signer and the outcome
    // depends on the key list and the format number alone.
    const auto r = verify_catalog(sign(with(catalog(), "schema", c.schema), *c.signer), c.keys, std::nullopt, 0, now);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
      EXPECT_EQ(r->revision, *c.expected) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.expected.error()) << c.what << ": " << debug_text(r.error());
    }
  }
}

// Three separate errors: no signature given, a signature that cannot be read, and a readable one
// that does not fit the bytes.
TEST(VerifyCatalog, SignatureFaults) {
  const std::string text = json::to_compact_text(catalog());
  EXPECT_EQ(verify(SignedDocument{text, std::nullopt}).error(), DocumentError::unsigned_document());
  EXPECT_EQ(verify(SignedDocument{text, std::string("not a signature")}).error(), DocumentError::bad_signature());
  SignedDocument tampered = sign(catalog());
  // A trailing newline leaves the JSON meaning unchanged, yet the check must fail, because the
  // signature is over the bytes and not over the parsed content.
  tampered.bytes += "\n";
  EXPECT_EQ(verify(tampered).error(), DocumentError::signature_mismatch());
}

// Here accepted is the highest revision taken so far, empty if there was none, and min_revision is
// a lower bound that applies whether or not one was accepted.
struct RejectCase {
  const char* what;
  json::Out catalog;
  std::optional<std::uint64_t> accepted;
  std::uint64_t min_revision;
  DocumentError expected;
};

// Rows with two faults fix the order of the checks: expiry first, then the minimum, then rollback.
// Revision 1 with a minimum of 5 and 9 already accepted gives below_minimum(5, 1), not a rollback.
// Parser messages are compared in full, including the lists of field names, so adding or
// reordering a field in the format changes the expected texts here.
TEST(VerifyCatalog, Rejections) {
  json::Out no_servers = catalog();
  no_servers.erase("servers");
  const std::string key = signing_keys().trusted.public_text;
  const RejectCase cases[] = {
      {"expires exactly now", catalog(10, now), {}, 0, DocumentError::expired()},
      {"expired and below the minimum", catalog(1, now - 1), {}, 5, DocumentError::expired()},
      {"below the minimum and a rollback", catalog(1), 9, 5, DocumentError::below_minimum(5, 1)},
      {"rollback", catalog(9), 10, 0, DocumentError::rollback(10, 9)},
      {"unknown top-level key", with(catalog(), "note", "hello"), {}, 0,
       DocumentError::bad_field("unknown field `note`, expected one of `schema`, `revision`, `expires_at`, "
                                "`showcase_key`, `min_launcher_version`, `servers`")},
      {"no servers key", no_servers, {}, 0, DocumentError::bad_field("missing field `servers`")},
      {"revision as text", with(catalog(), "revision", "10"), {}, 0,
       DocumentError::bad_field("invalid type: string \"10\", expected u64")},
      {"unusable showcase key", with(catalog(), "showcase_key", "junk"), {}, 0, DocumentError::bad_field("showcase_key")},
      {"two-part launcher version", with(catalog(), "min_launcher_version", "1.0"), {}, 0,
       DocumentError::bad_field("min_launcher_version")},
      {"empty server list", catalog(10, now + 3600, 0), {}, 0, DocumentError::empty()},
      {"65 servers", catalog(10, now + 3600, 65), {}, 0, DocumentError::too_many()},
      {"server without query port", with_servers({entry_without("a", "query_port")}), {}, 0,
       DocumentError::bad_field("missing field `query_port`")},
      {"server without passport key", with_servers({entry_without("a", "passport_key")}), {}, 0,
       DocumentError::bad_field("missing field `passport_key`")},
      {"server with an unknown key", with_servers({entry_with("a", "password", "x")}), {}, 0,
       DocumentError::bad_field("unknown field `password`, expected one of `id`, `name`, `host`, `port`, `query_port`, "
                                "`passport_url`, `passport_key`, `min_passport_revision`, `update_grace_minutes`, "
                                "`showcase_key`")},
      {"server as a short array", with_servers({json::Out::array({"a", "A", "h", 1, 2})}), {}, 0,
       DocumentError::bad_field("invalid length 5, expected struct RawServer with 10 elements")},
      {"server as a long array",
       with_servers({json::Out::array({"a", "A", "h", 1, 2, nullptr, key, 0, nullptr, nullptr, 1})}), {}, 0,
       DocumentError::bad_field("invalid length 11, expected fewer elements in array")},
      {"server as a string", with_servers({"a"}), {}, 0,
       DocumentError::bad_field("invalid type: string \"a\", expected struct RawServer")},
      {"null grace is fine but null minimum revision is not",
       with_servers({entry_with("a", "min_passport_revision", nullptr)}), {}, 0,
       DocumentError::bad_field("invalid type: unit value, expected u64")},
      {"bad passport address is named by the raw id",
       with_servers({[] {
         // This server has two faults, an id with a space and an address that is not https. The
         // expected error is about the address, so the address is checked before the id and the
         // message carries the id unvalidated.
         json::Out s = entry_with("bad id", "passport_url", "http://data.example/p.json");
         return s;
       }()}),
       {}, 0, DocumentError::bad_field("bad id.passport_url")},
      {"invalid server id", with_servers({entry("bad id")}), {}, 0, DocumentError::bad_field(R"(BadId { id: "bad id" })")},
      {"bracketed host", with_servers({entry_with("a", "host", "[::1]")}), {}, 0,
       DocumentError::bad_field(R"(BadHost { id: "a" })")},
      {"unusable passport key", with_servers({entry_with("a", "passport_key", "junk")}), {}, 0,
       DocumentError::bad_field(R"(BadKey { id: "a" })")},
      {"name with a quote", with_servers({entry_with("a", "name", "say \"hi\"")}), {}, 0,
       DocumentError::bad_field(R"(BadText { field: "a.name" })")},
      {"duplicate id", with_servers({entry("a"), entry("b"), entry("a")}), {}, 0, DocumentError::duplicate("a")},
      {"validation before the duplicate test", with_servers({entry("a"), entry_with("a", "host", "bad_host")}), {}, 0,
       DocumentError::bad_field(R"(BadHost { id: "a" })")},
  };
  for (const auto& c : cases) {
    // Each document is signed with the trusted key, so the signature passes and the refusal has to
    // come from the content or the revision limits.
    const auto r = verify(sign(c.catalog), c.accepted, c.min_revision);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what << ": " << debug_text(r.error());
  }
}

// Each line sits right beside a rejected case. One second of validity left is enough, a revision
// equal to both the accepted one and the minimum passes, and 64 servers fit where 65 do not. Null
// is allowed for both optional top-level fields.
TEST(VerifyCatalog, EdgesThatPass) {
  EXPECT_TRUE(verify(sign(catalog(10, now + 1))));
  EXPECT_TRUE(verify(sign(catalog(10)), 10, 10));
  EXPECT_TRUE(verify(sign(catalog(10, now + 3600, 64))));
  EXPECT_TRUE(verify(sign(with(catalog(), "showcase_key", nullptr))));
  EXPECT_TRUE(verify(sign(with(catalog(), "min_launcher_version", nullptr))));
}

// A configured key that does not parse would make every catalog fail with BAD_KEY.
TEST(CatalogKeys, EveryConfiguredKeyIsUsable) {
  // The configured keys are one string separated by semicolons. A trailing semicolon simply ends
  // the loop, while two in a row would yield an empty key that has to parse like the others.
  std::string_view rest = product::catalog_keys;
  int count = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view key = rest.substr(0, end);
    EXPECT_TRUE(parse_public_key(key).has_value()) << key;
    ++count;
    // The test for npos is needed: npos + 1 wraps round to 0, so substr would return the same last
    // key again and the loop would never end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // With an empty setting the loop body never runs, so without this line the test would pass
  // having checked no key.
  EXPECT_GE(count, 1);
}

// The arguments are the new revision and then the accepted one, but the error names them the other
// way round: 4 after 5 is rollback(5, 4). An equal revision is fine, and with nothing accepted
// even 0 passes.
TEST(CheckRollback, OnlyALowerRevisionIsARollback) {
  EXPECT_EQ(check_rollback(4, 5), DocumentError::rollback(5, 4));
  EXPECT_EQ(check_rollback(5, 5), std::nullopt);
  EXPECT_EQ(check_rollback(6, 5), std::nullopt);
  EXPECT_EQ(check_rollback(0, std::nullopt), std::nullopt);
}

// Calls choose_catalog with no minimum revision and the fixed time. The accepted revision is
// separate from the cached copy, so a test can set one without the other.
tl::expected<CatalogChoice, DocumentError> choose(const SignedDocument& fetched, const std::optional<SignedDocument>& cached,
                                                  std::optional<std::uint64_t> accepted = std::nullopt,
                                                  std::vector<std::string> keys = trusted()) {
  return choose_catalog(fetched, cached, keys, accepted, 0, now);
}

// On an error this records a failure and returns KeepCached as a filler, so a test that expects
// KeepCached still fails. The error is read only when the expectation fails, because the message
// is not evaluated otherwise.
CatalogChoiceKind kind_of(const tl::expected<CatalogChoice, DocumentError>& r) {
  EXPECT_TRUE(r.has_value()) << debug_text(r.error());
  return r ? r->kind : CatalogChoiceKind::KeepCached;
}

// A usable cached copy is replaced by a higher revision, or by the same revision with a later
// expiry. No accepted revision is given here, so the comparison is with the cached document
// itself.
TEST(ChooseCatalog, BetweenFetchedAndCached) {
  const SignedDocument rev7 = sign(catalog(7));
  const SignedDocument rev6 = sign(catalog(6));

  const auto fresh = choose(rev7, std::nullopt);
  // Must be ASSERT, because the catalog member is dereferenced next and is relied on only for the
  // choice Use.
  ASSERT_EQ(kind_of(fresh), CatalogChoiceKind::Use);
  EXPECT_EQ(fresh->catalog->revision, 7u);

  EXPECT_EQ(kind_of(choose(rev7, rev7)), CatalogChoiceKind::Unchanged);
  EXPECT_EQ(kind_of(choose(rev6, rev7)), CatalogChoiceKind::KeepCached);

  // Both copies are revision 7. The fetched one is valid for 7200 seconds and the cached one for
  // 3600, and that alone makes it the one to use.
  const auto later_expiry = choose(sign(catalog(7, now + 7200)), rev7);
  ASSERT_EQ(kind_of(later_expiry), CatalogChoiceKind::Use);
  EXPECT_EQ(later_expiry->catalog->expires_at, now + 7200);

  // Same revision and expiry, different bytes.
  EXPECT_EQ(kind_of(choose(sign(with(catalog(7), "showcase_key", nullptr)), rev7)), CatalogChoiceKind::KeepCached);
  // Same bytes under a fresh signature is not "unchanged", and not newer either.
  EXPECT_EQ(kind_of(choose(sign(catalog(7)), rev7)), CatalogChoiceKind::KeepCached);

  // A cached copy that fails verification does not compete. Revision 6 therefore wins over an
  // expired 9, and on the next line over unsigned garbage.
  EXPECT_EQ(kind_of(choose(rev6, sign(catalog(9, now)))), CatalogChoiceKind::Use);  // cached copy expired
  EXPECT_EQ(kind_of(choose(rev6, SignedDocument{"garbage", std::nullopt})), CatalogChoiceKind::Use);
}

// Revision 6 after an accepted 7 is a rollback, which becomes the choice KeepCached instead of an
// error. Callers cannot take that choice as proof that a cached copy exists, since none is passed
// here.
TEST(ChooseCatalog, RollbackKeepsTheCachedCopyEvenWithoutOne) {
  EXPECT_EQ(kind_of(choose(sign(catalog(6)), std::nullopt, 7)), CatalogChoiceKind::KeepCached);
}

// Only a rollback is turned into a choice. In the second call a good revision 6 is cached, yet the
// mismatch of the fetched copy is still returned and not hidden behind KeepCached.
TEST(ChooseCatalog, OtherFailuresOfTheFetchedCopyAreReturned) {
  EXPECT_EQ(choose(sign(catalog(7, now)), std::nullopt).error(), DocumentError::expired());
  EXPECT_EQ(choose(sign(catalog(7), signing_keys().stranger), sign(catalog(6))).error(),
            DocumentError::signature_mismatch());
}

// A document in format 2, with a field unknown to format 1 and no servers. Leaving an argument
// empty omits its key altogether.
json::Out newer(std::optional<std::uint64_t> revision, std::optional<std::uint64_t> expires_at) {
  json::Out c = json::Out::object();
  c["schema"] = 2;
  if (revision) c["revision"] = *revision;
  if (expires_at) c["expires_at"] = *expires_at;
  c["regions"] = json::Out::array({"eu"});
  return c;
}

// The expected value is only the kind of choice, or else the error.
struct NewerCase {
  const char* what;
  json::Out catalog;
  std::optional<std::uint64_t> accepted;
  std::uint64_t min_revision;
  tl::expected<CatalogChoiceKind, DocumentError> expected;
};

// Revision and expiry are still read from a format that is otherwise unknown. The schema error
// comes out only when both are present and the document is neither expired, below the minimum nor
// older than the accepted revision: 9 after 10 keeps the cached copy, and 3 under a minimum of 4
// is below_minimum(4, 3).
TEST(ChooseCatalog, NewerFormat) {
  const NewerCase cases[] = {
      {"current", newer(10, now + 60), 10, 0, tl::unexpected(DocumentError::unknown_schema(2))},
      {"older than accepted", newer(9, now + 60), 10, 0, CatalogChoiceKind::KeepCached},
      {"no revision", newer(std::nullopt, now + 60), {}, 0, tl::unexpected(DocumentError::bad_field("revision"))},
      {"expired", newer(10, now), {}, 0, tl::unexpected(DocumentError::expired())},
      {"no expiry", newer(10, std::nullopt), {}, 0, tl::unexpected(DocumentError::bad_field("expires_at"))},
      {"below the minimum", newer(3, now + 60), {}, 4, tl::unexpected(DocumentError::below_minimum(4, 3))},
  };
  for (const auto& c : cases) {
    // A valid cached revision 1 is present in each row, which shows that having one does not
    // suppress the errors of the fetched document.
    const auto r = choose_catalog(sign(c.catalog), sign(catalog(1)), trusted(), c.accepted, c.min_revision, now);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
      EXPECT_EQ(r->kind, *c.expected) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.expected.error()) << c.what << ": " << debug_text(r.error());
    }
  }
}

// The schema error may come only from a document whose signature fits a listed key. Otherwise the
// signature error has to win, so that the format number in unverified bytes has no effect.
TEST(ChooseCatalog, OnlyATrustedSignatureCanAskForAnUpdate) {
  const auto& k = signing_keys();
  const std::string text = json::to_compact_text(newer(10, now + 60));
  EXPECT_EQ(choose(SignedDocument{text, std::nullopt}, std::nullopt).error(), DocumentError::unsigned_document());
  EXPECT_EQ(choose(SignedDocument{text, std::string()}, std::nullopt).error(), DocumentError::bad_signature());
  EXPECT_EQ(choose(signed_by(k.stranger, text), std::nullopt).error(), DocumentError::signature_mismatch());
  SignedDocument tampered = signed_by(k.trusted, text);
  // Overwrites the closing brace, so the text is no longer valid JSON while its length stays the
  // same. A mismatch is expected rather than a parse error, which means the signature is checked
  // before the content is read.
  tampered.bytes.back() = ' ';
  EXPECT_EQ(choose(tampered, std::nullopt).error(), DocumentError::signature_mismatch());
  // Signed with a trusted key: now it may.
  EXPECT_EQ(choose(signed_by(k.second, text), std::nullopt, std::nullopt, {k.second.public_text}).error(),
            DocumentError::unknown_schema(2));
}

}  // namespace
}  // namespace kelo
