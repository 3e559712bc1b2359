/*
 * Turns signed catalog bytes into a checked server list and decides whether a fetched copy
 * replaces the cached one. choose_catalog verifies the fetched copy first; a rollback or an
 * unknown schema is settled there without a look at the cache, and only a fully valid copy is
 * compared with the cached one. verify_catalog stops at the first failed check, so the order of
 * its checks decides which error a document with several faults reports. Nothing is stored here:
 * the accepted revision, the minimum revision and the time all come from the caller.
 */
#include "core/catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/config_error.hpp"
#include "core/json.hpp"
#include "core/pointer.hpp"
#include "core/server_validation.hpp"
#include "core/version.hpp"

namespace kelo {
namespace {

tl::expected<json::Value, DocumentError> verify_with_keys(const SignedDocument& document,
                                                          const std::vector<std::string>& keys) {
  // Needed before the loop: with no keys first_error would stay empty, and dereferencing it at the
  // end would be undefined behaviour.
  if (keys.empty()) return tl::unexpected(DocumentError::bad_key());
  std::optional<DocumentError> first_error;
  for (const std::string& key : keys) {
    auto value = verify_signed_document(document, key);
    if (value) return value;
    if (!first_error) first_error = std::move(value.error());
  }
  return tl::unexpected(std::move(*first_error));
}

Server to_server(const RawServer& raw) {
  Server s;
  s.id = raw.id;
  s.name = raw.name;
  s.host = raw.host;
  s.port = raw.port;
  s.query_port = raw.query_port;
  // A catalog entry has no password key, so a server built from one starts without a password.
  s.password = std::nullopt;
  s.passport_key = raw.passport_key;
  s.min_passport_revision = raw.min_passport_revision;
  s.update_grace_minutes = raw.update_grace_minutes.value_or(default_update_grace_minutes);
  s.passport_url = raw.passport_url;
  s.showcase_key = raw.showcase_key;
  return s;
}

// All or nothing: one bad entry refuses the whole list, and the error is that of the first bad
// entry in document order.
tl::expected<std::vector<Server>, DocumentError> check_servers(const std::vector<RawServer>& entries) {
  if (entries.empty()) return tl::unexpected(DocumentError::empty());
  // The size is checked before any entry is: 64 entries pass, 65 are refused. It also keeps the
  // pairwise id comparison below cheap, at most 64 * 63 / 2 = 2016 comparisons.
  if (entries.size() > max_catalog_servers) return tl::unexpected(DocumentError::too_many());
  std::vector<Server> servers;
  for (const RawServer& raw : entries) {
    // Checked apart from validate_server so that the error can name the entry: a bad address under
    // the id "alpha" is reported as "alpha.passport_url".
    if (raw.passport_url && !check_passport_url(*raw.passport_url))
      return tl::unexpected(DocumentError::bad_field(fmt::format("{}.passport_url", raw.id)));
    Server server = to_server(raw);
    if (auto ok = validate_server(server); !ok) return tl::unexpected(DocumentError::bad_field(debug_text(ok.error())));
    const auto same_id = [&](const Server& s) { return s.id == server.id; };
    if (std::any_of(servers.begin(), servers.end(), same_id)) return tl::unexpected(DocumentError::duplicate(server.id));
    servers.push_back(std::move(server));
  }
  return servers;
}

// A fetched catalog signed by a trusted key but in a newer format: only its expiry and
// revision are read, to tell a current newer catalog from an outdated one.
tl::expected<CatalogChoice, DocumentError> examine_newer_catalog(const SignedDocument& fetched,
                                                                 std::optional<std::uint64_t> accepted_revision,
                                                                 std::uint64_t min_revision, std::uint64_t now,
                                                                 const DocumentError& unknown_schema) {
  // The failed verification left an error and no value, so the bytes are parsed again. The fields
  // are then picked out one by one, because the RawCatalog record would refuse keys that a newer
  // format adds.
  auto value = json::parse(fetched.bytes);
  if (!value) return tl::unexpected(DocumentError::not_json());
  const json::Value* expires = value->find("expires_at");
  const std::uint64_t* expires_at = expires ? expires->as_unsigned() : nullptr;
  if (!expires_at) return tl::unexpected(DocumentError::bad_field("expires_at"));
  if (*expires_at <= now) return tl::unexpected(DocumentError::expired());
  const json::Value* rev = value->find("revision");
  const std::uint64_t* revision = rev ? rev->as_unsigned() : nullptr;
  if (!revision) return tl::unexpected(DocumentError::bad_field("revision"));
  if (*revision < min_revision) return tl::unexpected(DocumentError::below_minimum(min_revision, *revision));
  // With accepted revision 12, revision 11 keeps the cached copy, while 12 or more falls through
  // and returns the unknown schema error to the caller.
  if (accepted_revision && *revision < *accepted_revision) return CatalogChoice{CatalogChoiceKind::KeepCached, {}};
  return tl::unexpected(unknown_schema);
}

CatalogChoice use(Catalog catalog) { return {CatalogChoiceKind::Use, std::move(catalog)}; }

}  // namespace

// The order of the entries is part of the format, since a server may also be written as an array.
// The seventh, passport_key, is the last required one, which is why an array needs at least seven
// values.
const json::Record<RawServer>& describe(json::Tag<RawServer>) {
  static const json::Record<RawServer> r{
      "RawServer",
      json::UnknownKeys::Refuse,
      {
          json::required("id", &RawServer::id),
          json::required("name", &RawServer::name),
          json::required("host", &RawServer::host),
          json::required("port", &RawServer::port),
          json::required("query_port", &RawServer::query_port),
          json::optional("passport_url", &RawServer::passport_url),
          json::required("passport_key", &RawServer::passport_key),
          json::with_default("min_passport_revision", &RawServer::min_passport_revision, std::uint64_t{0}),
          json::optional("update_grace_minutes", &RawServer::update_grace_minutes),
          json::optional("showcase_key", &RawServer::showcase_key),
      }};
  return r;
}

// Refusing unknown keys means that a key added to the document makes this reader reject it whole,
// so a new key has to be listed here before catalogs use it.
const json::Record<RawCatalog>& describe(json::Tag<RawCatalog>) {
  static const json::Record<RawCatalog> r{
      "Raw",
      json::UnknownKeys::Refuse,
      {
          json::required("schema", &RawCatalog::schema),
          json::required("revision", &RawCatalog::revision),
          json::required("expires_at", &RawCatalog::expires_at),
          json::optional("showcase_key", &RawCatalog::showcase_key),
          json::optional("min_launcher_version", &RawCatalog::min_launcher_version),
          json::required("servers", &RawCatalog::servers),
      }};
  return r;
}

tl::expected<Catalog, DocumentError> verify_catalog(const SignedDocument& document,
                                                    const std::vector<std::string>& keys,
                                                    std::optional<std::uint64_t> accepted_revision,
                                                    std::uint64_t min_revision, std::uint64_t now) {
  auto value = verify_with_keys(document, keys);
  if (!value) return tl::unexpected(std::move(value.error()));
  auto raw = json::from_value<RawCatalog>(*value);
  if (!raw) return tl::unexpected(DocumentError::bad_field(raw.error().text()));
  if (raw->expires_at <= now) return tl::unexpected(DocumentError::expired());
  // Tested before the rollback, and the difference matters to choose_catalog. With minimum 10 and
  // accepted revision 12, revision 9 is an error, while revision 11 is a rollback and quietly
  // keeps the cached copy.
  if (raw->revision < min_revision) return tl::unexpected(DocumentError::below_minimum(min_revision, raw->revision));
  if (auto rollback = check_rollback(raw->revision, accepted_revision)) return tl::unexpected(std::move(*rollback));
  // The key is parsed just to prove that it is well formed; the catalog keeps its text.
  if (raw->showcase_key && !parse_public_key(*raw->showcase_key))
    return tl::unexpected(DocumentError::bad_field("showcase_key"));
  if (raw->min_launcher_version && !parse_version(*raw->min_launcher_version))
    return tl::unexpected(DocumentError::bad_field("min_launcher_version"));
  auto servers = check_servers(raw->servers);
  if (!servers) return tl::unexpected(std::move(servers.error()));
  // The strings and servers are moved out, so raw must not be used after this apart from its plain
  // numbers.
  return Catalog{std::move(*servers), std::move(raw->showcase_key), std::move(raw->min_launcher_version),
                 raw->revision, raw->expires_at};
}

tl::expected<CatalogChoice, DocumentError> choose_catalog(const SignedDocument& fetched,
                                                          const std::optional<SignedDocument>& cached,
                                                          const std::vector<std::string>& keys,
                                                          std::optional<std::uint64_t> accepted_revision,
                                                          std::uint64_t min_revision, std::uint64_t now) {
  auto fresh = verify_catalog(fetched, keys, accepted_revision, min_revision, now);
  if (!fresh) {
    switch (fresh.error().code) {
      case DocumentErrorCode::Rollback:
        return CatalogChoice{CatalogChoiceKind::KeepCached, {}};
      case DocumentErrorCode::UnknownSchema:
        // Only a document whose signature verified with one of `keys` gets here.
        return examine_newer_catalog(fetched, accepted_revision, min_revision, now, fresh.error());
      default:
        return tl::unexpected(std::move(fresh.error()));
    }
  }
  if (!cached) return use(std::move(*fresh));
  // Compared after verification, so a fetched copy that has expired reports that error even if it
  // equals the cached one. The same bytes under a different signature are not Unchanged; they go
  // on and end as KeepCached, with revision and expiry equal.
  if (cached->bytes == fetched.bytes && cached->sig == fetched.sig) return CatalogChoice{CatalogChoiceKind::Unchanged, {}};
  // No accepted revision and a minimum of 0 switch off both revision checks: the cached copy has
  // to pass on signature, expiry and contents alone. If it fails, the fetched one wins without a
  // comparison.
  auto kept = verify_catalog(*cached, keys, std::nullopt, 0, now);
  if (!kept) return use(std::move(*fresh));
  // The revision decides and the expiry breaks a tie: at revision 7 on both sides, a fetched copy
  // that expires later is used, and one with the same or an earlier expiry is not.
  const bool newer = fresh->revision > kept->revision ||
                     (fresh->revision == kept->revision && fresh->expires_at > kept->expires_at);
  if (newer) return use(std::move(*fresh));
  return CatalogChoice{CatalogChoiceKind::KeepCached, {}};
}

// An equal revision is no rollback, so the accepted catalog can be fetched again. Without an
// accepted revision nothing counts as one.
std::optional<DocumentError> check_rollback(std::uint64_t revision,
                                            std::optional<std::uint64_t> accepted_revision) {
  if (accepted_revision && revision < *accepted_revision) return DocumentError::rollback(*accepted_revision, revision);
  return std::nullopt;
}

}  // namespace kelo
