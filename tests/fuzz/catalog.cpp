// The catalog reader behind a good signature, and the choice between a fetched catalog and the
// cached copy. The input begins with what the launcher brings: the revision accepted before (a
// byte; 255 for none), the minimum revision (a byte) and the time (four bytes, little-endian);
// the rest is the document. The document's revision, expiry and schema are also read by an
// independent JSON reader (nlohmann-json). Then:
//  - a catalog accepted holds 1 to 64 servers with distinct ids, each passing the server rules,
//    is not expired, not below the minimum and no rollback, with the document's revision and
//    expiry;
//  - an expired, below-minimum, rolled-back or newer-schema document is refused for exactly that
//    reason, with the numbers of the document and the rules;
//  - the choice adopts an accepted catalog (or keeps an identical cached copy), keeps the cached
//    copy on a rollback, and tells of a newer format (UNKNOWN_SCHEMA) when that document is
//    current, keeping the cached copy when it is older than the accepted revision.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "core/catalog.hpp"
#include "core/server_validation.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

std::optional<std::uint64_t> number(const std::optional<nlohmann::json>& doc, const char* key) {
  if (!doc || !doc->is_object() || !doc->contains(key)) return std::nullopt;
  return fuzz::non_negative_integer((*doc)[key]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::optional<std::uint64_t> accepted = data[0] == 255 ? std::nullopt : std::optional<std::uint64_t>(data[0]);
  const std::uint64_t min = data[1];
  std::uint32_t now32 = 0;
  std::memcpy(&now32, data + 2, sizeof now32);
  const std::uint64_t now = now32;
  const std::string bytes(fuzz::as_text(data + 6, size - 6));
  const SignedDocument document{bytes, fuzz::sign(bytes)};
  const std::vector<std::string> keys{fuzz::public_key_text()};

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
    const auto again = choose_catalog(document, document, keys, accepted, min, now);
    if (!again || again->kind != CatalogChoiceKind::Unchanged) fault("an identical cached copy not kept");
    return 0;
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
