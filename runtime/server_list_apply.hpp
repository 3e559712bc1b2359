// Which game servers the launcher knows: the cached signed catalog (or, without one, the
// built-in list) merged with the player's servers.json, the catalog's side values, and the
// storing of a newly verified passport's revision against the same list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/document_error.hpp"
#include "core/signature.hpp"
#include "platform/io_error.hpp"
#include "runtime/coordinator_state.hpp"

namespace kelo {

class Coordinator;
struct CoordinatorState;

// STATE_UNAVAILABLE for a write in the data folder `data_dir` that failed: with the folder and
// its fault when the system gave a reason, so that the player can end it there.
DocumentError state_unwritten(const std::filesystem::path& data_dir, const IoError& error);

// Rebuilds the server list and applies it with the catalog's showcase key, launcher minimum
// and problem. Logs and resets only what changed, so running it every tick with the same inputs
// changes nothing. Reconciles the targets (`Coordinator::reconcile`) and does not publish.
//
// On the strand (or while the coordinator is built), blocking it: reads the files, verifies the
// catalog and may record its revision.
void apply_server_list(Coordinator& coordinator);
// The same from a task: the reading, verifying and recording run on the pool, without time
// limit, under the revisions turn. The pool's text when the build failed there.
boost::asio::awaitable<tl::expected<void, std::string>> reapply_server_list(std::shared_ptr<Coordinator> coordinator);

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
// The three parts: on the strand, the listing check and the accepted revisions; on the pool (under
// the revisions turn, held since the first part), the rollback check and the writes, giving the
// revisions to keep (none: unchanged); and `accept_passport_revision`, all three on the strand.
tl::expected<Revisions, DocumentError> passport_acceptance_base(const CoordinatorState& state,
                                                                const PassportAcceptance& request);
tl::expected<std::optional<Revisions>, DocumentError> store_passport_revision(Coordinator& coordinator,
                                                                             const PassportAcceptance& request,
                                                                             Revisions accepted);
tl::expected<void, DocumentError> accept_passport_revision(Coordinator& coordinator, const PassportAcceptance& request);

}  // namespace kelo
