// Which game servers the launcher knows: the cached signed catalog (or, without one, the
// built-in list) merged with the player's servers.json, the catalog's side values, and the
// storing of a newly verified passport's revision against the same list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/document_error.hpp"
#include "core/signature.hpp"

namespace kelo {

class Coordinator;

// Rebuilds the server list and applies it with the catalog's showcase key, launcher minimum
// and problem. Blocking: reads the files, verifies the catalog and may record its revision.
// Logs and resets only what changed, so running it every tick with the same inputs changes
// nothing. Reconciles the targets (`Coordinator::reconcile`) and does not publish.
void apply_server_list(Coordinator& coordinator);

struct PassportAcceptance {
  std::string server_id;
  std::string passport_key;
  std::optional<std::string> passport_url;
  std::uint64_t min_passport_revision = 0;
  std::uint64_t revision = 0;
  std::optional<SignedDocument> document;  // to cache; none: only the revision is recorded
};

// Records a verified passport's revision (and caches the document when given) while the server
// is still listed with the same passport settings: else STATE_UNAVAILABLE "the server list
// changed". A lower revision than the recorded one is ROLLBACK; a failed write is
// STATE_UNAVAILABLE with its text. The revisions file is written only when the revision moves.
tl::expected<void, DocumentError> accept_passport_revision(Coordinator& coordinator, const PassportAcceptance& request);

}  // namespace kelo
