/*
 * Settles which passport a server's readiness rests on, with downloads left to separate jobs so
 * that a step does not wait for the network. `passport_step` reads the disk copies, lets
 * `note_server_check` hand over a fetched passport or start a job, verifies the candidate and
 * stores its revision under a lock. The job runs `fetch_passport` and gives its outcome to
 * `record_passport_fetch`, which wakes the tick on a change so that a later step can take the
 * result. The two sides meet in the server's `PassportCheck`, held in the coordinator's state.
 */
#include "runtime/passport_check.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/pointer.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/fetch.hpp"
#include "runtime/server_list_apply.hpp"
#include "runtime/steps.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

// Shared by the records of all servers, so a record made anew for the same server gets another
// serial and a late report for the old one can be told apart.
std::atomic<std::uint64_t> next_serial{1};

DocumentProblem text_problem(std::string text) {
  DocumentProblem problem;
  problem.kind = DocumentProblem::Kind::Text;
  problem.name_or_text = std::move(text);
  return problem;
}

PassportFetchOutcome failed(DocumentProblem problem) {
  PassportFetchOutcome outcome;
  outcome.kind = PassportFetchOutcome::Kind::Failed;
  outcome.problem = std::move(problem);
  return outcome;
}

// An absent URL or key compares unequal to the record's plain strings, so a server without either
// does not match.
bool record_matches(const PassportCheck& check, const Server& server) {
  return server.passport_url == check.pointer_url && server.passport_key == check.passport_key &&
         server.min_passport_revision == check.min_revision;
}

// The step works on its own copy of the server and has waited for the disk since, so the list may
// have changed; without this a record could be made for settings no longer held.
bool listed_with_same_settings(const CoordinatorState& s, const Server& server) {
  return std::any_of(s.servers.begin(), s.servers.end(), [&](const Server& k) {
    return k.id == server.id && k.passport_url && k.passport_url == server.passport_url && k.passport_key &&
           k.passport_key == server.passport_key && k.min_passport_revision == server.min_passport_revision;
  });
}

std::optional<std::uint64_t> accepted_revision(const CoordinatorState& s, const std::string& id) {
  if (auto it = s.revisions.passports.find(id); it != s.revisions.passports.end()) return it->second;
  return std::nullopt;
}

}  // namespace

bool passport_check_stale(const PassportCheck& check, MonotonicTime now, const TimingConfig& timing) {
  // With a 60 s cadence, a success at second 0 sets `due` to 60, and the record turns stale only
  // after second 120.
  return check.marked_stale || now > check.due + timing.server_check_every;
}

PassportFetchNote passport_fetch_note(PassportCheck& check, PassportFetchOutcome outcome, MonotonicTime now,
                                      const TimingConfig& timing) {
  PassportFetchNote result;
  check.in_flight = false;
  const bool was_stale = check.marked_stale;
  const auto old_pair = check.newer_schema;
  const auto old_problem = check.last_problem;
  if (outcome.kind == PassportFetchOutcome::Kind::Failed) {
    check.marked_stale = true;
    check.due = now + timing.server_check_retry;
    const DocumentProblem& problem = outcome.problem;
    // A `Text` problem, such as a failed download, fits neither branch: it says nothing about the
    // document, so what earlier fetches found stays.
    if (problem.kind == DocumentProblem::Kind::Document) {
      check.last_problem = problem.error;
    } else if (problem.kind == DocumentProblem::Kind::PassportNewerFormat) {
      // The pair keeps the highest revision seen: with 8 held, a report for 7 is passed over,
      // while 8 or 9 replaces it.
      if (!check.newer_schema || problem.revision >= check.newer_schema->revision)
        check.newer_schema = NewerSchema{problem.schema, problem.revision};
      check.last_problem.reset();
    }
    // On a record already stale, a failure counts as a change only if the pair or the document
    // problem differs from the values saved on entry.
    result.change = !was_stale || check.newer_schema != old_pair || check.last_problem != old_problem;
    if (result.change) result.note = fmt::format("not fetched from the CDN: {}", log_text(problem));
    return result;
  }
  check.marked_stale = false;
  check.last_problem.reset();
  check.due = now + timing.server_check_every;
  bool cleared = false;
  if (outcome.kind == PassportFetchOutcome::Kind::NewPassport) {
    // Only a readable passport beyond the unreadable one lifts the pair: with 9 held, revision 9
    // leaves it and 10 clears it.
    if (check.newer_schema && outcome.passport.revision > check.newer_schema->revision) {
      check.newer_schema.reset();
      cleared = true;
    }
    check.fetched = std::move(outcome.passport);
  } else {
    check.fetched.reset();
  }
  if (cleared) result.note = "fetched from the CDN again";
  // When nothing new was found, only the lifting of a stale mark counts as a change, so routine
  // fetches do not wake the tick.
  result.change = outcome.kind == PassportFetchOutcome::Kind::NewPassport || cleared || was_stale;
  return result;
}

PassportCheckView note_server_check(Coordinator& c, const Server& server, MonotonicTime now, bool cache_verified) {
  CoordinatorState& s = c.state();
  // The empty view returned here reads as stale, with no fetch started.
  if (!server.passport_url || !server.passport_key || !listed_with_same_settings(s, server)) return {};
  auto it = s.passport_checks.find(server.id);
  // Replacing the record also drops its waiting passport and its `in_flight` mark, so a fetch for
  // the new settings can start in this same call even while the old job runs.
  if (it == s.passport_checks.end() || !record_matches(it->second, server)) {
    PassportCheck fresh;
    fresh.pointer_url = *server.passport_url;
    fresh.passport_key = *server.passport_key;
    fresh.min_revision = server.min_passport_revision;
    fresh.due = now;
    fresh.serial = next_serial.fetch_add(1);
    it = s.passport_checks.insert_or_assign(server.id, std::move(fresh)).first;
  }
  PassportCheck& check = it->second;
  PassportCheckView view;
  // The record forgets the passport here, so a caller that fails to store it has to ask for
  // another fetch through `server_check_fresh`.
  view.fetched = std::exchange(check.fetched, std::nullopt);
  // `in_flight` is set before the job is spawned, so a second call cannot start another one. A
  // passport taken out just now also holds back a new fetch until a later call.
  if (!check.in_flight && !view.fetched && now >= check.due) {
    check.in_flight = true;
    view.started = true;
  }
  view.newer_schema = check.newer_schema;
  view.last_problem = check.last_problem;
  view.stale = passport_check_stale(check, now, c.config.timing);
  if (view.started) {
    // The job gets its own copy of the server and a share in the coordinator, as it can outlive
    // this call.
    c.jobs.spawn(c.executor(), refresh_pointer_and_passport(c.shared_from_this(), server, check.serial, cache_verified));
  }
  return view;
}

void server_check_fresh(Coordinator& c, const Server& server) {
  const MonotonicTime now = c.monotonic_now();
  auto& checks = c.state().passport_checks;
  const auto it = checks.find(server.id);
  // Settings are compared again because the caller has waited since it took the passport, and the
  // record may have been replaced meanwhile.
  if (it == checks.end() || !record_matches(it->second, server)) return;
  it->second.due = now + c.config.timing.server_check_retry;
  it->second.marked_stale = true;
}

namespace {

asio::awaitable<PassportFetchOutcome> fetch_passport(std::shared_ptr<Coordinator> c, const Server& server,
                                                     bool cache_verified) {
  const std::string url = *server.passport_url;
  auto pointer_fetch = fetch_with_retry(c->fetch_context(), url, max_pointer_bytes);
  auto pointer = co_await std::move(pointer_fetch);
  if (!pointer) co_return failed(text_problem(fetch_failure_text(pointer.error())));
  // The request succeeded but the host has no such file, which counts as a failure and so is
  // retried on the shorter interval.
  if (!*pointer) co_return failed(text_problem("no pointer on the CDN"));
  auto parsed = parse_pointer(**pointer);
  if (!parsed) co_return failed(document_problem_from_fetch("pointer", parsed.error()));
  const std::uint64_t revision = *parsed;

  // Read after the download, because a step may have accepted a revision while it ran.
  const auto accepted = (accepted_revision(c->state(), server.id));
  // A pointer behind the accepted revision is no failure: with 12 accepted and 11 on the host, the
  // outcome is `NothingNew`.
  if (accepted && revision < *accepted) co_return PassportFetchOutcome{};
  if (revision < server.min_passport_revision)
    co_return failed(document_problem_from_fetch("pointer", DocumentError::below_minimum(server.min_passport_revision, revision)));
  // The same revision is downloaded again when the disk copy did not verify, which lets a missing
  // or damaged copy be replaced.
  if (accepted == revision && cache_verified) co_return PassportFetchOutcome{};

  const std::string name = fmt::format("passport-{}", revision);
  auto urls = passport_urls(url, revision);
  if (!urls) co_return failed(document_problem_from_fetch("pointer", urls.error()));
  auto pair_fetch = fetch_pair(c->fetch_context(), urls->passport, urls->signature);
  auto pair = co_await std::move(pair_fetch);
  if (!pair) co_return failed(text_problem(fmt::format("{}: {}", name, fetch_failure_text(pair.error()))));

  SignedDocument document{std::move(pair->document), std::move(pair->signature)};
  const PassportRules rules{accepted, *server.passport_key, server.id, server.min_passport_revision};
  auto checked = check_passport_against_pointer(document, rules, revision);
  if (!checked) {
    // The pair is recorded under the pointer's revision, since the document itself could not be
    // read.
    if (checked.error().code == DocumentErrorCode::UnknownSchema) {
      DocumentProblem problem;
      problem.kind = DocumentProblem::Kind::PassportNewerFormat;
      problem.schema = checked.error().schema;
      problem.revision = revision;
      co_return failed(std::move(problem));
    }
    co_return failed(document_problem_from_fetch(name, checked.error()));
  }
  PassportFetchOutcome outcome;
  outcome.kind = PassportFetchOutcome::Kind::NewPassport;
  outcome.passport = FetchedPassport{std::move(document), revision};
  co_return outcome;
}

}  // namespace

asio::awaitable<void> refresh_pointer_and_passport(std::shared_ptr<Coordinator> c, Server server, std::uint64_t serial,
                                                   bool cache_verified) {
  // `fetch_passport` holds `server` by reference; it stays valid because this frame owns the copy
  // until the fetch ends.
  auto fetch = fetch_passport(c, server, cache_verified);
  PassportFetchOutcome outcome = co_await std::move(fetch);
  record_passport_fetch(*c, server.id, serial, std::move(outcome));
}

void record_passport_fetch(Coordinator& c, const std::string& server_id, std::uint64_t serial,
                           PassportFetchOutcome outcome) {
  const MonotonicTime now = c.monotonic_now();
  auto& checks = c.state().passport_checks;
  const auto it = checks.find(server_id);
  if (it == checks.end() || it->second.serial != serial) return;
  const PassportFetchNote note = passport_fetch_note(it->second, std::move(outcome), now, c.config.timing);
  if (note.note) c.log(fmt::format("passport {}: {}", server_id, *note.note));
  if (note.change) c.wake(LoopId::Tick);
}

asio::awaitable<PassportStepResult> passport_step(std::shared_ptr<Coordinator> c, Server server) {
  using Result = PassportStepResult;
  if (!server.passport_key) co_return Result{PassportState::none(), std::nullopt};
  const auto [accepted, unavailable] = (std::pair(accepted_revision(c->state(), server.id), c->state().revisions_unavailable));
  // Unavailable revisions are not the same as none accepted: going on would verify the passport
  // with no accepted revision to hold it against.
  if (unavailable) co_return Result{PassportState::rejected(DocumentError::state_unavailable(*unavailable)), std::nullopt};

  const bool has_pointer = server.passport_url.has_value();
  auto read_step = step::read_passports(c, server.id, has_pointer);
  auto read_run = run_blocking_step<step::CachedPassports>(c->step_runner(), policy::STEP, "cached passport",
                                                           std::move(read_step));
  auto read = co_await std::move(read_run);
  if (read.end != RunEnd::Done || !read.value) co_return Result{PassportState::rejected(DocumentError::missing()), std::nullopt};
  step::CachedPassports& files = *read.value;

  const PassportRules rules{accepted, *server.passport_key, server.id, server.min_passport_revision};
  std::optional<SignedDocument> cached;
  // The outer value is missing on a read error, the inner one when there is no file. Read errors
  // are dealt with below, as a fetched passport can still make up for them.
  if (files.current && *files.current) cached = **files.current;
  std::optional<SignedDocument> fetched;
  bool stale = false;
  std::optional<DocumentError> last_problem;
  if (!has_pointer) {
    if (!files.current) co_return Result{PassportState::rejected(DocumentError::unreadable(files.current.error().text)), std::nullopt};
    // A passport kept where earlier versions kept them is taken over once it verifies.
    if (files.old && *files.old && **files.old) fetched = ***files.old;
  } else {
    const bool cache_verified = cached && verify_passport(*cached, rules).has_value();
    PassportCheckView view = note_server_check(*c, server, c->monotonic_now(), cache_verified);
    // A newer format on the host overrules even a good disk copy, unless a later revision was
    // accepted: seen at 7, it blocks while 7 is accepted but not once 8 is.
    if (view.newer_schema && !(accepted && view.newer_schema->revision < *accepted))
      co_return Result{PassportState::rejected(DocumentError::unknown_schema(view.newer_schema->schema)), std::nullopt};
    if (view.fetched) fetched = std::move(view.fetched->document);
    stale = view.stale;
    last_problem = view.last_problem;
    if (!files.current && !fetched)
      co_return Result{PassportState::rejected(DocumentError::unreadable(files.current.error().text)), std::nullopt};
  }

  // A fetched passport goes before the cached one, and if it fails to verify the step rejects
  // without falling back.
  const std::optional<SignedDocument>& candidate = fetched ? fetched : cached;
  if (!candidate) {
    // The most exact reason wins: the last document problem, then not fetched if the check is
    // stale, and missing otherwise.
    if (last_problem) co_return Result{PassportState::rejected(*last_problem), std::nullopt};
    co_return Result{PassportState::rejected(stale ? DocumentError::not_fetched() : DocumentError::missing()), std::nullopt};
  }
  // The job checked a fetched passport against the revision accepted at that time; this applies
  // the rules of the present step.
  auto passport = verify_passport(*candidate, rules);
  if (!passport) co_return Result{PassportState::rejected(passport.error()), std::nullopt};

  // A fetched document equal to the cached one is not written again. If its revision is already
  // the accepted one too, the step ends below without lock or disk write.
  const bool store_document = fetched && fetched != cached;
  if (!store_document && accepted == passport->revision)
    co_return Result{PassportState::accepted(passport->revision, passport->build, stale), std::move(*passport)};

  PassportAcceptance request{server.id, *server.passport_key, server.passport_url, server.min_passport_revision,
                             passport->revision, store_document ? fetched : std::nullopt};
  std::optional<DocumentError> failure;
  {
    // No other task records a revision between this read and the keeping below.
    auto turn = c->locks.revisions.lock();
    // The guard lives to the end of this block, so the lock is held across the store and until the
    // new revisions are in the state.
    async::AsyncLock::Guard held = co_await std::move(turn);
    // Worked out from the state under the lock, since `accepted` was read before several waits and
    // may be out of date.
    auto base = passport_acceptance_base(c->state(), request);
    if (!base) {
      failure = base.error();
    } else {
      using Stored = tl::expected<std::optional<Revisions>, DocumentError>;
      BlockingStep<Stored> store = [c, request, accepted = std::move(*base)](const Platform&, std::stop_token) {
        // The store's own error travels as a value inside a successful step, so its
        // `DocumentError` reaches the result instead of a plain text.
        return tl::expected<Stored, std::string>(store_passport_revision(*c, request, accepted));
      };
      auto store_run = run_blocking_step<Stored>(c->step_runner(), policy::STEP, "passport store", std::move(store));
      auto stored = co_await std::move(store_run);
      // After a finished run, the held revisions are replaced only if the store returned new ones;
      // an empty value leaves them as they are.
      if (stored.end != RunEnd::Done || !stored.value) failure = DocumentError::state_unavailable("timed out");
      else if (!*stored.value) failure = stored.value->error();
      else if (**stored.value) c->state().revisions = std::move(***stored.value);
    }
  }
  if (failure) {
    // The fetched passport was already taken out of the record and would be lost, so another fetch
    // is scheduled.
    if (has_pointer && fetched) server_check_fresh(*c, server);
    co_return Result{PassportState::rejected(*failure), std::nullopt};
  }
  c->log(fmt::format("passport {}: accepted revision {}", server.id, passport->revision));
  // Braced initialisers run left to right, so revision and build are read before the passport is
  // moved from.
  co_return Result{PassportState::accepted(passport->revision, passport->build, stale), std::move(*passport)};
}

}  // namespace kelo
