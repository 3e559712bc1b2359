// The catalog reader behind a good signature, and the choice between a fetched catalog and the
// cached copy. The input begins with what the launcher brings: the revision accepted before (a
// byte; 255 for none), the minimum revision (a byte), the time (four bytes, little-endian), then
// the cached copy: its kind (a byte: none, the fetched copy itself, a good catalog, or a good
// catalog under another document's signature), its revision (a byte) and its expiry (four bytes,
// little-endian, counted from the time); the rest is the fetched document. The document's
// revision, expiry and schema are also read by an independent JSON reader (nlohmann-json). Then:
//  - a catalog accepted holds 1 to 64 servers with distinct ids, each passing the server rules,
//    is not expired, not below the minimum and no rollback, with the document's revision and
//    expiry;
//  - an expired, below-minimum, rolled-back or newer-schema document is refused for exactly that
//    reason, with the numbers of the document and the rules;
//  - the choice adopts an accepted catalog unless the cached copy is the same bytes (kept as
//    unchanged) or verifies and is not older (kept): older means a lower revision, or the same
//    revision and an earlier expiry; a cached copy that does not verify never holds it back;
//  - the choice keeps the cached copy on a rollback, tells of a newer format (UNKNOWN_SCHEMA)
//    when that document is current, keeping the cached copy when it is older than the accepted
//    revision, and refuses any other refused document as its check did, whatever is cached;
//  - a plainly good catalog drawn from the document's bytes and signed with the right key is
//    accepted with exactly its servers and numbers, and chosen by the same rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "core/catalog.hpp"
#include "core/server_validation.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/good_documents.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

std::optional<std::uint64_t> number(const std::optional<nlohmann::json>& doc, const char* key) {
  if (!doc || !doc->is_object() || !doc->contains(key)) return std::nullopt;
  return fuzz::non_negative_integer((*doc)[key]);
}

std::uint64_t little_endian(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The cached copy the launcher holds, as the input describes it.
struct Cached {
  enum Kind { None, Same, Good, Forged } kind = None;
  std::uint64_t revision = 0;
  std::uint64_t expires_at = 0;
  std::optional<SignedDocument> document;
};

Cached cached_copy(const std::uint8_t* at, const SignedDocument& fetched, std::uint64_t now) {
  Cached c;
  c.kind = static_cast<Cached::Kind>(at[0] % 4);
  c.revision = at[1];
  c.expires_at = now + little_endian(at + 2);
  if (c.kind == Cached::Same) c.document = fetched;
  if (c.kind == Cached::Good || c.kind == Cached::Forged) {
    fuzz::Draw draw(fuzz::as_text(at, 6));
    const std::string bytes = fuzz::good_catalog_text(draw, c.revision, c.expires_at, {fuzz::good_catalog_server(draw, 0)});
    c.document = SignedDocument{bytes, fuzz::sign(c.kind == Cached::Good ? bytes : bytes + " ")};
  }
  return c;
}

// The choice for a fetched catalog that verified as `fresh`, against the cached copy.
void check_choice_of_accepted(const Catalog& fresh, const SignedDocument& fetched, const Cached& cached,
                              const std::vector<std::string>& keys, std::optional<std::uint64_t> accepted,
                              std::uint64_t min, std::uint64_t now) {
  const auto choice = choose_catalog(fetched, cached.document, keys, accepted, min, now);
  if (!choice) fault("an accepted catalog refused by the choice");
  bool use = true;
  if (cached.kind == Cached::Same) use = false;
  if (cached.kind == Cached::Good && cached.expires_at > now) {
    use = fresh.revision > cached.revision || (fresh.revision == cached.revision && fresh.expires_at > cached.expires_at);
  }
  if (cached.kind == Cached::Same) {
    if (choice->kind != CatalogChoiceKind::Unchanged || choice->catalog) fault("an identical cached copy not kept as unchanged");
  } else if (use) {
    if (choice->kind != CatalogChoiceKind::Use || choice->catalog != fresh) fault("a newer fetched catalog not adopted");
  } else if (choice->kind != CatalogChoiceKind::KeepCached || choice->catalog) {
    fault("a cached copy as new as the fetched one not kept");
  }
}

// A plainly good catalog drawn from `bytes`, within the rules: it must be accepted as written.
void check_good_catalog(std::string_view bytes, const Cached& cached, const std::vector<std::string>& keys,
                        std::optional<std::uint64_t> accepted, std::uint64_t min, std::uint64_t now) {
  fuzz::Draw draw(bytes);
  const std::uint64_t revision = std::max(min, accepted.value_or(0)) + draw.byte();
  const std::uint64_t expires_at = now + 1 + draw.number(3);
  std::vector<Server> servers;
  const std::size_t count = 1 + draw.byte() % 2;
  for (std::size_t i = 0; i < count; ++i) servers.push_back(fuzz::good_catalog_server(draw, i));
  const std::string text = fuzz::good_catalog_text(draw, revision, expires_at, servers);
  const SignedDocument document{text, fuzz::sign(text)};
  const auto catalog = verify_catalog(document, keys, accepted, min, now);
  if (!catalog) {
    std::fprintf(stderr, "%s\n%s\n", text.c_str(), debug_text(catalog.error()).c_str());
    fault("a good catalog refused");
  }
  if (catalog->servers != servers || catalog->revision != revision || catalog->expires_at != expires_at ||
      catalog->showcase_key || catalog->min_launcher_version) {
    fault("a good catalog read otherwise");
  }
  Cached held = cached;
  if (held.kind == Cached::Same) held.document = document;
  check_choice_of_accepted(*catalog, document, held, keys, accepted, min, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const std::optional<std::uint64_t> accepted = data[0] == 255 ? std::nullopt : std::optional<std::uint64_t>(data[0]);
  const std::uint64_t min = data[1];
  const std::uint64_t now = little_endian(data + 2);
  const std::string bytes(fuzz::as_text(data + 12, size - 12));
  const SignedDocument document{bytes, fuzz::sign(bytes)};
  const std::vector<std::string> keys{fuzz::public_key_text()};
  const Cached cached = cached_copy(data + 6, document, now);

  check_good_catalog(bytes, cached, keys, accepted, min, now);

  const auto doc = fuzz::independent_json(bytes);
  const auto revision = number(doc, "revision");
  const auto expires_at = number(doc, "expires_at");
  const auto schema = number(doc, "schema");

  const auto catalog = verify_catalog(document, keys, accepted, min, now);
  const auto choice = choose_catalog(document, std::nullopt, keys, accepted, min, now);
  if (catalog) {
    if (catalog->servers.empty() || catalog->servers.size() > 64) fault("server count");
    std::set<std::string> ids;
    for (const Server& server : catalog->servers) {
      if (!validate_server(server)) fault("an accepted server breaks the server rules");
      if (!ids.insert(server.id).second) fault("a repeated server id");
    }
    if (catalog->expires_at <= now) fault("an expired catalog accepted");
    if (catalog->revision < min) fault("a catalog below the minimum accepted");
    if (accepted && catalog->revision < *accepted) fault("a rollback accepted");
    if (doc && (revision != catalog->revision || expires_at != catalog->expires_at || schema != 1u)) {
      fault("a catalog accepted with other numbers than the document's");
    }
    if (!choice || choice->kind != CatalogChoiceKind::Use || choice->catalog != *catalog) fault("an accepted catalog not adopted");
    check_choice_of_accepted(*catalog, document, cached, keys, accepted, min, now);
    return 0;
  }
  // A refused document is chosen alike whatever is cached.
  if (choose_catalog(document, cached.document, keys, accepted, min, now) != choice) {
    fault("a refused catalog chosen otherwise for what is cached");
  }
  const DocumentError& error = catalog.error();
  (void)debug_text(error);
  switch (error.code) {
    case DocumentErrorCode::Expired:
      if (doc && (!expires_at || *expires_at > now)) fault("expired without its time past");
      break;
    case DocumentErrorCode::BelowMinimum:
      if (error.min != min || error.got >= min || (doc && revision != error.got)) fault("below the minimum misjudged");
      if (doc && (!expires_at || *expires_at <= now)) fault("below the minimum before the expiry was checked");
      break;
    case DocumentErrorCode::Rollback:
      if (!accepted || error.accepted != *accepted || error.got >= *accepted || error.got < min) fault("a rollback misjudged");
      if (doc && revision != error.got) fault("a rollback of another revision");
      if (!choice || choice->kind != CatalogChoiceKind::KeepCached) fault("a rollback not kept from");
      return 0;
    case DocumentErrorCode::UnknownSchema:
      if (error.schema == 1 || (doc && schema != error.schema)) fault("an unknown schema misread");
      break;
    default: break;
  }
  if (error.code != DocumentErrorCode::UnknownSchema) {
    if (choice || choice.error() != error) fault("a refused catalog chosen otherwise");
    return 0;
  }
  // A newer format whose signature verified: only its expiry and revision are read.
  if (!doc || !expires_at || !revision) return 0;
  const bool current = *expires_at > now && *revision >= min;
  if (!current) {
    if (choice) fault("an outdated newer-format catalog chosen");
    return 0;
  }
  if (accepted && *revision < *accepted) {
    if (!choice || choice->kind != CatalogChoiceKind::KeepCached) fault("an older newer-format catalog not kept from");
  } else if (choice || choice.error().code != DocumentErrorCode::UnknownSchema) {
    fault("a current newer-format catalog not told");
  }
  return 0;
}
