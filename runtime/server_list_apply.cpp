#include "runtime/server_list_apply.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/catalog.hpp"
#include "core/server_list.hpp"
#include "platform/platform.hpp"
#include "platform/revisions_file.hpp"
#include "platform/signed_file.hpp"
#include "platform/user_config_file.hpp"
#include "runtime/coordinator.hpp"

namespace kelo {

namespace asio = boost::asio;

namespace {

struct ListOutcome {
  tl::expected<std::vector<Server>, ConfigError> list = tl::unexpected(ConfigError::no_servers());
  std::optional<std::string> profile_name;
  std::optional<DocumentError> catalog_problem;
  std::optional<std::string> showcase_key;
  std::optional<std::string> min_launcher_version;
  std::optional<std::uint64_t> catalog_revision;  // of a catalog that verified
};

struct ListInputs {
  Revisions revisions;
  std::optional<std::string> unavailable;
  std::optional<DocumentError> unkept;  // a fetched catalog the data folder did not take
};

struct GatheredList {
  ListOutcome outcome;
  std::optional<Revisions> recorded;  // the revisions with the catalog's new one, once written
};

void reject_catalog(ListOutcome& outcome, DocumentError error) {
  outcome.catalog_problem = error;
  outcome.list = tl::unexpected(ConfigError::catalog_rejected(std::move(error)));
  outcome.showcase_key.reset();
  outcome.min_launcher_version.reset();
  outcome.catalog_revision.reset();
}

// Reads and verifies the sources; the catalog's revision is not recorded yet.
ListOutcome gather_sources(Coordinator& c, const std::optional<std::uint64_t>& accepted) {
  ListOutcome outcome;
  const Platform& p = *c.platform;
  tl::expected<std::vector<Server>, ConfigError> base = tl::unexpected(ConfigError::no_servers());
  auto cached = read_signed_file(catalog_path(p));
  if (!cached) {
    reject_catalog(outcome, DocumentError::unreadable(cached.error().text));
    return outcome;
  }
  // The built-in list's entries are named by its file when one fails its check; the catalog's
  // were checked when it was verified.
  std::string_view base_file;
  if (!*cached) {
    base = parse_builtin_servers(c.config.builtin_servers);
    base_file = builtin_servers_file;
  } else {
    auto catalog = verify_catalog(**cached, c.config.catalog_keys, accepted, c.config.min_catalog_revision,
                                  c.now_unix_seconds());
    // A catalog that no longer verifies (an expired one, say) empties the list: falling back
    // to the built-in list would bring back servers the community has withdrawn.
    if (!catalog) {
      reject_catalog(outcome, catalog.error());
      return outcome;
    }
    base = std::move(catalog->servers);
    outcome.showcase_key = std::move(catalog->showcase_key);
    outcome.min_launcher_version = std::move(catalog->min_launcher_version);
    outcome.catalog_revision = catalog->revision;
  }
  if (!base) {
    outcome.list = tl::unexpected(base.error());
    return outcome;
  }
  auto user = load_user_config(p.data_dir);
  if (!user) {
    outcome.list = tl::unexpected(user.error());
    return outcome;
  }
  if (user->profile_name) {
    // An invalid name is dropped without a word; a valid one is kept trimmed.
    if (auto name = check_profile_name(*user->profile_name)) outcome.profile_name = std::move(*name);
  }
  outcome.list = load_server_list(*base, base_file, user->servers, user_config_file);
  if (outcome.list && outcome.list->empty()) outcome.list = tl::unexpected(ConfigError::no_servers());
  return outcome;
}

// The sources, and why the community's catalog is missing from them when it was fetched but the
// data folder could not keep it: the reason for a list left empty, else the catalog's problem
// beside the servers that do stand (the built-in list's, the player's own), which stay usable.
ListOutcome gather(Coordinator& c, const std::optional<std::uint64_t>& accepted,
                   const std::optional<DocumentError>& unkept) {
  ListOutcome outcome = gather_sources(c, accepted);
  const bool catalog_in_use = outcome.catalog_revision || outcome.catalog_problem;
  if (!unkept || catalog_in_use) return outcome;
  if (!outcome.list && outcome.list.error().code == ConfigErrorCode::NoServers) reject_catalog(outcome, *unkept);
  else if (outcome.list) outcome.catalog_problem = *unkept;
  return outcome;
}

// `accepted` with what the file records now, which is never less: a passport store whose step
// outlived its time limit may have written it since `accepted` was read. Under the file mutex.
Revisions as_recorded_now(const Coordinator& c, const Revisions& accepted) {
  auto recorded = load_revisions(*c.platform);
  if (!recorded) return accepted;
  return merged_revisions(accepted, *recorded);
}

// Records the verified catalog's revision in the file; rejects the catalog when the revisions
// cannot be trusted or written, or when it is older than the one recorded. `in.revisions` are the
// accepted ones, read on the strand; the changed ones come back for the strand to keep.
std::optional<Revisions> record_catalog_revision(Coordinator& c, ListOutcome& outcome, const ListInputs& in) {
  if (!outcome.catalog_revision) return std::nullopt;
  const std::uint64_t revision = *outcome.catalog_revision;
  if (in.unavailable) {
    reject_catalog(outcome, DocumentError::state_unavailable(*in.unavailable));
    return std::nullopt;
  }
  if (in.revisions.catalog == revision) return std::nullopt;
  std::lock_guard revisions(c.files.revisions);
  Revisions copy = as_recorded_now(c, in.revisions);
  if (auto rollback = check_rollback(revision, copy.catalog)) {
    reject_catalog(outcome, *rollback);
    return std::nullopt;
  }
  copy.catalog = revision;
  if (auto saved = save_revisions(*c.platform, copy); !saved) {
    reject_catalog(outcome, state_unwritten(c.platform->data_dir, saved.error()));
    return std::nullopt;
  }
  return copy;
}

ListInputs list_inputs(const CoordinatorState& s) {
  return ListInputs{s.revisions, s.revisions_unavailable, s.catalog.unkept};
}

// The blocking part: reads, verifies and records.
GatheredList gather_list(Coordinator& c, const ListInputs& in) {
  std::lock_guard documents(c.files.documents);
  GatheredList got;
  got.outcome = gather(c, in.revisions.catalog, in.unkept);
  got.recorded = record_catalog_revision(c, got.outcome, in);
  return got;
}

// Puts a changed server list in place. Live answers stay only for servers whose record did not
// change, and the readiness only while the chosen server stays the same.
void replace_servers(CoordinatorState& s, std::vector<KnownServer> next) {
  const KnownServer* before = selected_server(s);
  const std::optional<KnownServer> was = before ? std::optional<KnownServer>(*before) : std::nullopt;
  std::erase_if(s.live_servers, [&](const auto& entry) {
    const auto old = std::find_if(s.servers.begin(), s.servers.end(), [&](const KnownServer& k) { return k.id == entry.first; });
    return old == s.servers.end() || std::find(next.begin(), next.end(), *old) == next.end();
  });
  // A passport check survives only while its server keeps the same pointer, key and minimum.
  std::erase_if(s.passport_checks, [&](const auto& entry) {
    const PassportCheck& check = entry.second;
    return std::none_of(next.begin(), next.end(), [&](const KnownServer& k) {
      return k.id == entry.first && k.passport_url == check.pointer_url && k.passport_key == check.passport_key &&
             k.min_passport_revision == check.min_revision;
    });
  });
  s.servers = std::move(next);
  ++s.config_generation;
  const KnownServer* after = selected_server(s);
  if (!was || !after || *was != *after) s.readiness.reset();
}

// The part on the strand: takes the gathered list into the state.
void apply_gathered_list(Coordinator& c, GatheredList got) {
  ListOutcome& outcome = got.outcome;
  std::vector<std::string> lines;
  bool wake_news = false;
  CoordinatorState& s = c.state();
  if (got.recorded) s.revisions = std::move(*got.recorded);
  s.listed_profile_name = outcome.profile_name;

  if (s.catalog.showcase_key != outcome.showcase_key) {
    s.catalog.showcase_key = outcome.showcase_key;
    // The site's feeds are read with the showcase key: documents held under the old one go.
    s.news.reset();
    wake_news = s.news.last_refresh.has_value();
  }

  s.catalog.problem = outcome.catalog_problem;

  if (s.catalog.min_version != outcome.min_launcher_version) {
    s.catalog.min_version = outcome.min_launcher_version;
    if (s.catalog.min_version) lines.push_back(fmt::format("catalog: launcher {} or newer required", *s.catalog.min_version));
    ++s.config_generation;
    s.readiness.reset();
  }

  std::optional<ConfigError> error;
  if (!outcome.list) error = outcome.list.error();
  if (error && s.config_error != error) lines.push_back(fmt::format("server list problem: {}", debug_text(*error)));
  if (!error && s.config_error) lines.push_back("server list fixed");
  s.config_error = error;

  std::vector<KnownServer> next = outcome.list ? std::move(*outcome.list) : std::vector<KnownServer>{};
  if (next != s.servers) {
    std::string ids;
    for (const auto& server : next) ids += (ids.empty() ? "" : ", ") + server.id;
    lines.push_back(fmt::format("servers: {}", ids));
    replace_servers(s, std::move(next));
  }
  if (wake_news) c.wake(LoopId::News);
  // Another list or showcase key can move the chosen server's documents and its played time.
  c.reconcile();
  for (const auto& line : lines) c.log(line);
}

}  // namespace

DocumentError state_unwritten(const std::filesystem::path& data_dir, const IoError& error) {
  if (auto fault = write_fault_of(error)) return DocumentError::state_unwritable(error.text, data_dir.string(), *fault);
  return DocumentError::state_unavailable(error.text);
}

void apply_server_list(Coordinator& c) {
  GatheredList got = gather_list(c, list_inputs(c.state()));
  apply_gathered_list(c, std::move(got));
}

asio::awaitable<tl::expected<void, std::string>> reapply_server_list(std::shared_ptr<Coordinator> c) {
  // No other task records a revision between the read and the keeping.
  auto turn = c->locks.revisions.lock();
  async::AsyncLock::Guard held = co_await std::move(turn);
  // Its files are the launcher's own, but a folder that stops answering must not hold the tick
  // (and the revisions turn) without end.
  BlockingStep<GatheredList> work = [c, in = list_inputs(c->state())](const Platform&, std::stop_token) {
    return tl::expected<GatheredList, std::string>(gather_list(*c, in));
  };
  auto run = run_user_action_step<GatheredList>(c->step_runner(), policy::STEP, "server list", std::move(work));
  auto got = co_await std::move(run);
  if (got.end != RunEnd::Done || !got.value)
    co_return tl::unexpected(got.end == RunEnd::Failed ? std::move(got.error) : std::string("timed out"));
  apply_gathered_list(*c, std::move(*got.value));
  co_return tl::expected<void, std::string>{};
}

tl::expected<Revisions, DocumentError> passport_acceptance_base(const CoordinatorState& s,
                                                                const PassportAcceptance& request) {
  const bool listed = std::any_of(s.servers.begin(), s.servers.end(), [&](const Server& server) {
    return server.id == request.server_id && server.passport_key && *server.passport_key == request.passport_key &&
           server.min_passport_revision == request.min_passport_revision &&
           server.passport_url == request.passport_url;
  });
  if (!listed) return tl::unexpected(DocumentError::state_unavailable("the server list changed"));
  return s.revisions;
}

tl::expected<std::optional<Revisions>, DocumentError> store_passport_revision(Coordinator& c,
                                                                             const PassportAcceptance& request,
                                                                             Revisions accepted) {
  std::lock_guard documents(c.files.documents);
  std::lock_guard revisions(c.files.revisions);
  const Revisions given = accepted;
  accepted = as_recorded_now(c, accepted);
  std::optional<std::uint64_t> stored;
  if (auto it = accepted.passports.find(request.server_id); it != accepted.passports.end()) stored = it->second;
  if (auto rollback = check_rollback(request.revision, stored)) return tl::unexpected(*rollback);
  if (request.document) {
    if (auto saved = save_cached_passport(*c.platform, request.server_id, *request.document); !saved)
      return tl::unexpected(DocumentError::state_unavailable(saved.error().text));
  }
  if (stored == request.revision) return accepted == given ? std::optional<Revisions>() : std::optional<Revisions>(accepted);
  accepted.passports[request.server_id] = request.revision;
  if (auto saved = save_revisions(*c.platform, accepted); !saved)
    return tl::unexpected(DocumentError::state_unavailable(saved.error().text));
  return std::optional<Revisions>(std::move(accepted));
}

tl::expected<void, DocumentError> accept_passport_revision(Coordinator& c, const PassportAcceptance& request) {
  auto base = passport_acceptance_base(c.state(), request);
  if (!base) return tl::unexpected(std::move(base.error()));
  auto stored = store_passport_revision(c, request, std::move(*base));
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (*stored) c.state().revisions = std::move(**stored);
  return {};
}

}  // namespace kelo
