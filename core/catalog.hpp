// The community's signed server catalog: its document, the check that turns a signed copy into
// a Catalog, the choice between a fetched and the cached copy, and the rollback rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/document_error.hpp"
#include "core/json_record.hpp"
#include "core/server.hpp"
#include "core/signature.hpp"

namespace kelo {

inline constexpr std::size_t max_catalog_servers = 64;

// One server entry as the catalog writes it (object with these ten keys, or an array of at
// least the first seven values).
struct RawServer {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t query_port = 0;
  std::optional<std::string> passport_url;
  std::string passport_key;
  std::uint64_t min_passport_revision = 0;
  std::optional<std::uint32_t> update_grace_minutes;
  std::optional<std::string> showcase_key;
};

// The catalog document; keys other than these six are refused.
struct RawCatalog {
  std::uint64_t schema = 0;
  std::uint64_t revision = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::string> showcase_key;
  std::optional<std::string> min_launcher_version;
  std::vector<RawServer> servers;
};

const json::Record<RawServer>& describe(json::Tag<RawServer>);
const json::Record<RawCatalog>& describe(json::Tag<RawCatalog>);

// A verified catalog.
struct Catalog {
  std::vector<Server> servers;  // 1 to 64, in document order, each valid
  std::optional<std::string> showcase_key;
  std::optional<std::string> min_launcher_version;  // a valid version when present
  std::uint64_t revision = 0;
  std::uint64_t expires_at = 0;  // Unix seconds; valid strictly before
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

enum class CatalogChoiceKind {
  Use,         // adopt the fetched catalog and store it as the cached copy
  Unchanged,   // the fetched copy is byte for byte the cached one
  KeepCached,  // the fetched copy is not newer, or is a rollback
};

struct CatalogChoice {
  CatalogChoiceKind kind = CatalogChoiceKind::KeepCached;
  std::optional<Catalog> catalog;  // with Use only
  friend bool operator==(const CatalogChoice&, const CatalogChoice&) = default;
};

// Signature with the first of `keys` that verifies (failing all, the first key's error), then
// the document, expiry (`now` >= expires_at is EXPIRED), minimum revision, rollback against
// `accepted_revision`, showcase key, minimum launcher version, 1 to 64 servers, and every
// server's passport address and record; ids must be unique.
tl::expected<Catalog, DocumentError> verify_catalog(const SignedDocument& document,
                                                    const std::vector<std::string>& keys,
                                                    std::optional<std::uint64_t> accepted_revision,
                                                    std::uint64_t min_revision, std::uint64_t now);

// Decides between a freshly fetched catalog and the cached copy. A fetched rollback is
// KeepCached. A fetched catalog signed by a trusted key in a newer format gives its
// UNKNOWN_SCHEMA when it is current (not expired, not below the minimum); KeepCached when it
// is older than the accepted revision.
tl::expected<CatalogChoice, DocumentError> choose_catalog(const SignedDocument& fetched,
                                                          const std::optional<SignedDocument>& cached,
                                                          const std::vector<std::string>& keys,
                                                          std::optional<std::uint64_t> accepted_revision,
                                                          std::uint64_t min_revision, std::uint64_t now);

// ROLLBACK {accepted, got} when `revision` is below the accepted one; nothing otherwise.
std::optional<DocumentError> check_rollback(std::uint64_t revision,
                                            std::optional<std::uint64_t> accepted_revision);

}  // namespace kelo
