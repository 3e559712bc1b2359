// Keeping the cached signed catalog current with the data host's copy. The loop itself
// (`run_catalog_loop`) is declared with the other loops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/signature.hpp"
#include "runtime/coordinator_state.hpp"
#include "runtime/retry.hpp"

namespace kelo {

class Coordinator;

// The revision of a downloaded catalog that replaced the cached pair, none when the cached copy
// stays (the same bytes, or a copy at least as new), or why the download was refused (of kind
// Unkept when it would have replaced the cached pair but the data folder did not take it).
using CatalogLoad = tl::expected<std::optional<std::uint64_t>, DocumentProblem>;

// Decides between the download and the cached pair under the documents mutex, against the
// accepted catalog revision, and stores the download as a whole pair when it wins. Blocking.
CatalogLoad load_catalog(Coordinator& coordinator, const SignedDocument& download,
                         const std::optional<std::uint64_t>& accepted, const std::optional<std::string>& unavailable);

namespace step {
// The blocking step of the catalog loop: `load_catalog` of the fetched pair on the pool. Made on
// the strand, where it reads the accepted revision.
BlockingStep<CatalogLoad> load_catalog(std::shared_ptr<Coordinator> coordinator, SignedDocument download);
}  // namespace step

// One pass: download, choose, store, update the two flags, log their changes, re-apply the
// server list after a new catalog (or when why a fetched one was not kept changes), publish and
// wake the readiness tick. True when it succeeded.
// The loop's first pass logs its failure even though the flags start as a failure would leave
// them: a launcher that starts offline says so once.
boost::asio::awaitable<bool> catalog_pass(std::shared_ptr<Coordinator> coordinator, bool first_pass = false);

}  // namespace kelo
