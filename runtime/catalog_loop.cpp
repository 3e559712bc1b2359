#include "runtime/catalog_loop.hpp"

#include <functional>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/catalog.hpp"
#include "platform/platform.hpp"
#include "platform/signed_file.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/server_list_apply.hpp"
#include "runtime/fetch.hpp"
#include "runtime/loops.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

DocumentProblem text_problem(std::string text) {
  DocumentProblem problem;
  problem.kind = DocumentProblem::Kind::Text;
  problem.name_or_text = std::move(text);
  return problem;
}

}  // namespace

CatalogLoad load_catalog(Coordinator& c, const SignedDocument& download, const std::optional<std::uint64_t>& accepted,
                         const std::optional<std::string>& unavailable) {
  std::lock_guard documents(c.files.documents);
  if (unavailable) return tl::unexpected(text_problem(debug_text(DocumentError::state_unavailable(*unavailable))));
  const auto path = catalog_path(*c.platform);
  // A cached copy that cannot be read is no reason to keep an older catalog.
  std::optional<SignedDocument> cached;
  if (auto read = read_signed_file(path)) cached = std::move(*read);
  auto choice = choose_catalog(download, cached, c.config.catalog_keys, accepted, c.config.min_catalog_revision,
                               c.now_unix_seconds());
  if (!choice) return tl::unexpected(document_problem_from_fetch("catalog", choice.error()));
  if (choice->kind != CatalogChoiceKind::Use) return std::optional<std::uint64_t>();
  if (auto written = write_signed_file(path, download); !written) {
    DocumentProblem unkept;
    unkept.kind = DocumentProblem::Kind::Unkept;
    unkept.error = state_unwritten(c.platform->data_dir, written.error());
    return tl::unexpected(std::move(unkept));
  }
  return std::optional<std::uint64_t>(choice->catalog->revision);
}

BlockingStep<CatalogLoad> step::load_catalog(std::shared_ptr<Coordinator> coordinator, SignedDocument download) {
  // The revision accepted now; a list built meanwhile refuses a catalog older than its own.
  const CoordinatorState& s = coordinator->state();
  return [coordinator = std::move(coordinator), download = std::move(download), accepted = s.revisions.catalog,
          unavailable = s.revisions_unavailable](const Platform&, std::stop_token) {
    return tl::expected<CatalogLoad, std::string>(kelo::load_catalog(*coordinator, download, accepted, unavailable));
  };
}

asio::awaitable<bool> catalog_pass(std::shared_ptr<Coordinator> c, bool first_pass) {
  const std::string url = *c->config.catalog_url;
  auto fetch = fetch_pair(c->fetch_context(), url, fmt::format("{}.sig", url));
  auto fetched = co_await std::move(fetch);

  CatalogLoad outcome = tl::unexpected(text_problem(""));
  if (!fetched) {
    outcome = tl::unexpected(text_problem(fetch_failure_text(fetched.error())));
  } else {
    SignedDocument download{std::move(fetched->document), std::move(fetched->signature)};
    auto run = run_blocking_step<CatalogLoad>(c->step_runner(), policy::STEP, "catalog",
                                              step::load_catalog(c, std::move(download)));
    auto ran = co_await std::move(run);
    if (ran.end == RunEnd::Done && ran.value) outcome = std::move(*ran.value);
    else outcome = tl::unexpected(text_problem("timed out"));
  }

  const bool ok = outcome.has_value();
  const bool unkept = !ok && outcome.error().kind == DocumentProblem::Kind::Unkept;
  CatalogState& catalog = c->state().catalog;
  const bool was_outdated = catalog.outdated, was_newer = catalog.newer_format;
  catalog.outdated = !ok;
  if (ok) catalog.newer_format = false;
  else if (outcome.error().kind == DocumentProblem::Kind::NewerFormat) catalog.newer_format = true;
  const bool changed = was_outdated != catalog.outdated || was_newer != catalog.newer_format;
  // Why a fetched catalog was not kept stands until a pass keeps one (or finds the cached one
  // current): a later fetch that fails tells nothing of the folder.
  const std::optional<DocumentError> was_unkept = catalog.unkept;
  if (unkept) catalog.unkept = outcome.error().error;
  else if (ok) catalog.unkept.reset();
  const bool unkept_changed = was_unkept != catalog.unkept;

  if (unkept) {
    if (changed || first_pass || unkept_changed)
      c->log(fmt::format("catalog: fetched from the CDN but not kept: {}", log_text(outcome.error())));
  } else if (!ok) {
    if (changed || first_pass) c->log(fmt::format("catalog: not fetched from the CDN: {}", log_text(outcome.error())));
  } else if (*outcome) {
    c->log(fmt::format("catalog: downloaded revision {}", **outcome));
  } else if (changed) {
    c->log("catalog: up to date with the CDN");
  }
  // A new catalog, or a change in why one was not kept, changes the list.
  if ((ok && *outcome) || unkept_changed) {
    auto reapply = reapply_server_list(c);
    co_await std::move(reapply);
  }
  if (changed || ok || unkept_changed) {
    c->publish();
    c->wake(LoopId::Tick);
  }
  co_return ok;
}

asio::awaitable<void> run_catalog_loop(std::shared_ptr<Coordinator> c) {
  if (!c->config.catalog_url || c->config.catalog_keys.empty()) co_return;
  for (bool first = true;; first = false) {
    auto pass = catalog_pass(c, first);
    const bool ok = co_await std::move(pass);
    const TimingConfig& timing = c->config.timing;
    auto wait = wait_sleep_or_stop(c->stop, ok ? timing.catalog_every : timing.catalog_retry);
    if (co_await std::move(wait) == WaitOutcome::Stopped) co_return;
  }
}

}  // namespace kelo
