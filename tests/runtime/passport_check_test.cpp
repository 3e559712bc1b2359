// A server's passport: the notes a fetch report leaves in the log, and the passport step of a
// refresh against a loopback data host serving the pointer and the passport.
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/signed_file.hpp"
#include "runtime/passport_check.hpp"
#include "runtime/readiness_tick.hpp"
#include "runtime/server_list_apply.hpp"
#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::catalog_key;
using testing::FixtureAnswer;
using Kind = PassportFetchOutcome::Kind;

// The middle member is the fetched passport, which a failure leaves empty.
PassportFetchOutcome failure(DocumentProblem problem) { return {Kind::Failed, {}, std::move(problem)}; }
PassportFetchOutcome text_failure(std::string text) {
  DocumentProblem p;
  p.kind = DocumentProblem::Kind::Text;
  p.name_or_text = std::move(text);
  return failure(p);
}
// Goes through document_problem_from_fetch, so the notes expected below carry the document's name
// as a real fetch would give it.
PassportFetchOutcome document_failure(DocumentError error) {
  return failure(document_problem_from_fetch("passport-4", error));
}
// The revision becomes part of the document's name in the note: newer(2, 7) reads "passport-7:
// newer format (schema 2)".
PassportFetchOutcome newer(std::uint64_t schema, std::uint64_t revision) {
  DocumentProblem p;
  p.kind = DocumentProblem::Kind::PassportNewerFormat;
  p.schema = schema;
  p.revision = revision;
  return failure(p);
}
// The body and signature are placeholders. The tests using this look only at the revision and at
// what the record does with it.
PassportFetchOutcome fetched(std::uint64_t revision) { return {Kind::NewPassport, {{"{}", "sig"}, revision}, {}}; }
// Relies on the default outcome meaning a good fetch that found no newer passport.
PassportFetchOutcome nothing_new() { return {}; }

// The reports of a case go to one record in turn, so each note depends on what came before. A
// network failure is noted only after a fetch has worked, while a document error is noted even as
// the first report. The same failure again says nothing, and a success after a noted failure says
// "again".
TEST(PassportFetchNote, NotesOnlyWhenTheRecordChanges) {
  struct Report {
    PassportFetchOutcome outcome;
    std::optional<std::string> note;
    bool change;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"a new record whose first fetch fails says nothing", {{text_failure("HTTP 500"), std::nullopt, false}}},
      {"after a good fetch, the first network failure is noted once",
       {{nothing_new(), std::nullopt, true},
        {text_failure("timed out"), "not fetched from the CDN: timed out", true},
        {text_failure("timed out"), std::nullopt, false}}},
      {"document errors are noted each time they differ",
       {{document_failure(DocumentError::not_json()), "not fetched from the CDN: passport-4: NotJson", true},
        {document_failure(DocumentError::signature_mismatch()),
         "not fetched from the CDN: passport-4: SignatureMismatch", true},
        {document_failure(DocumentError::signature_mismatch()), std::nullopt, false}}},
      {"a newer format, then a newer revision in our format",
       {{nothing_new(), std::nullopt, true},
        {newer(2, 7), "not fetched from the CDN: passport-7: newer format (schema 2)", true},
        {fetched(8), "fetched from the CDN again", true},
        {nothing_new(), std::nullopt, false}}},
  };
  const TimingConfig timing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassportCheck check;
    // The time stands still through a case, so a repeated failure is silent because it is the same
    // and not because little time has passed.
    const MonotonicTime now{};
    for (const auto& r : c.reports) {
      const PassportFetchNote note = passport_fetch_note(check, r.outcome, now, timing);
      EXPECT_EQ(note.note, r.note);
      EXPECT_EQ(note.change, r.change);
    }
  }
}

// With the default timing a success makes the record due again after 60 seconds, a passport in a
// newer format after 30. Staleness counts from the due time: due at now + 60 s plus one minute
// gives now + 120 s, which is still in time, and now + 121 s is not.
TEST(PassportFetchNote, TheCadenceFollowsTheOutcome) {
  const TimingConfig timing;
  const MonotonicTime now{std::chrono::seconds(1000)};
  PassportCheck check;
  check.in_flight = true;
  passport_fetch_note(check, fetched(3), now, timing);
  // The report itself ends the job: passport_fetch_note clears the flag, which wait_for_report
  // below relies on.
  EXPECT_FALSE(check.in_flight);
  EXPECT_EQ(check.due, now + 60s);
  EXPECT_FALSE(passport_check_stale(check, now + 120s, timing));
  EXPECT_TRUE(passport_check_stale(check, now + 121s, timing));  // no success for a minute past due
  ASSERT_TRUE(check.fetched);
  EXPECT_EQ(check.fetched->revision, 3u);
  passport_fetch_note(check, newer(2, 5), now, timing);
  EXPECT_EQ(check.due, now + 30s);
  EXPECT_TRUE(check.marked_stale);
  EXPECT_EQ(check.newer_schema, (NewerSchema{2, 5}));
  passport_fetch_note(check, newer(3, 4), now, timing);  // an older revision leaves the pair
  EXPECT_EQ(check.newer_schema, (NewerSchema{2, 5}));
}

// The revision is used twice, as itself and as the last part of the build, so revision 3 gives
// build "1.27.3" and an accepted state can be checked for both.
std::string passport_json(std::uint64_t revision, std::uint64_t schema = 1) {
  return fmt::format(R"({{"schema": {}, "server": "alpha", "build": "1.27.{}", "revision": {},)"
                     R"( "mods": [{{"id": "1559212036", "manifest": "4411921001"}}]}})",
                     schema, revision, revision);
}

struct PassportStep : ::testing::Test {
  testing::HttpsFixture host;
  testing::CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;
  Server alpha;

  PassportStep() : PassportStep(TimingConfig{}) {}
  // Timing, clock and certificate file are set before start(), and servers.json is written before
  // it too, so the coordinator comes up with the listed server. The list carries the public half
  // of the key that publish_passport signs with.
  explicit PassportStep(TimingConfig timing) {
    h.config.timing = timing;
    h.wall_seconds = testing::now;
    h.client_options.ca_file = host.ca_file();
    const std::string servers = fmt::format(
        R"({{"servers": [{{"id": "alpha", "name": "Alpha", "host": "alpha.example.org", "port": 2302,)"
        R"( "passport_key": "{}"}}]}})",
        catalog_key().public_text);
    testing::write_file(h.dir / "servers.json", servers);
    c = h.start();
    // The pointer address comes from the catalog only: give the listed entry one on the host.
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.servers[0].passport_url = host.url("/alpha/pointer.json");
      // Copied only after the address is set, because step() passes this copy to passport_step.
      alpha = s.servers[0];
    });
  }
  // Serves the three files a fetch reads: the pointer naming the revision, the passport and its
  // signature. The signature is made over the same string that is served, since one changed byte
  // would break it. A later call replaces the pointer but leaves the files of earlier revisions in
  // place.
  void publish_passport(std::uint64_t revision, std::uint64_t schema = 1) {
    const std::string body = passport_json(revision, schema);
    host.on("/alpha/pointer.json", FixtureAnswer::text(200, fmt::format(R"({{"schema": 1, "revision": {}}})", revision)));
    host.on(fmt::format("/alpha/passport-{}.json", revision), FixtureAnswer::text(200, body));
    host.on(fmt::format("/alpha/passport-{}.sig", revision), FixtureAnswer::text(200, testing::sign_p256(catalog_key(), body)));
  }
  // A step does not wait for the network. It may start a fetch job, whose result counts only at a
  // later step, so tests call step(), wait_for_report() and step() again.
  PassportStepResult step() { return testing::run_task(h.threads, passport_step(c, alpha)); }
  // Waits until the record has taken the job's report.
  void wait_for_report() {
    // Gives up after 400 waits of 25 ms, about 10 seconds. A record that does not exist yet counts
    // as not reported.
    for (int i = 0; i < 400; ++i) {
      const bool done = testing::on_strand(c, [](CoordinatorState& s) {
        auto it = s.passport_checks.find("alpha");
        return it != s.passport_checks.end() && !it->second.in_flight;
      });
      if (done) return;
      std::this_thread::sleep_for(25ms);
    }
    // FAIL only leaves this helper, so the calling test goes on after it.
    FAIL() << "the fetch job did not report";
  }
};

// The first step has nothing cached and reports NotFetched while the job runs. The second takes
// the fetched passport, checks it, and records its revision and its exact bytes, so a later step
// can accept it from the cache alone.
TEST_F(PassportStep, AFetchedPassportIsAcceptedByTheNextRefreshAndKept) {
  publish_passport(3);
  EXPECT_EQ(step().state, PassportState::rejected(DocumentError::not_fetched()));
  wait_for_report();
  const PassportStepResult accepted = step();
  EXPECT_EQ(accepted.state, PassportState::accepted(3, "1.27.3", false));
  ASSERT_TRUE(accepted.passport);
  EXPECT_EQ(accepted.passport->mods.size(), 1u);
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.revisions.passports.at("alpha"); }), 3u);
  auto cached = load_cached_passport(*c->platform, "alpha");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->bytes, passport_json(3));
  const std::string log = h.wait_for_log("passport alpha: accepted revision 3\n");
  EXPECT_NE(log.find("passport alpha: accepted revision 3\n"), std::string::npos) << log;

  // The cached passport stands on its own; the record is not due again yet, so nothing is fetched.
  const auto requests = host.requests().size();
  EXPECT_EQ(step().state, PassportState::accepted(3, "1.27.3", false));
  EXPECT_EQ(host.requests().size(), requests);
}

TEST_F(PassportStep, APassportInANewerFormatAsksForALauncherUpdate) {
  publish_passport(4, 2);
  step();
  wait_for_report();
  // The state names the unknown schema and not a plain fetch failure, which is what lets the
  // launcher ask for an update.
  EXPECT_EQ(step().state, PassportState::rejected(DocumentError::unknown_schema(2)));
  EXPECT_NE(h.wait_for_log("newer format").find("passport alpha: not fetched from the CDN: passport-4: newer format (schema 2)"),
            std::string::npos);
}

TEST_F(PassportStep, ServersWithoutAKeyHaveNoPassportAndAListChangeDropsTheRecord) {
  Server plain = alpha;
  // Without a key no signature could be checked, so the step answers that there is no passport,
  // even though this copy still has the pointer address.
  plain.passport_key.reset();
  EXPECT_EQ(testing::run_task(h.threads, passport_step(c, plain)).state, PassportState::none());

  publish_passport(3);
  step();
  wait_for_report();
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.passport_checks.size(); }), 1u);
  // Applying the list again from the files drops the pointer address: the record goes with it.
  testing::in_strand(c, [&] { return apply_server_list(*c); });
  EXPECT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.passport_checks.size(); }), 0u);
}

// A record due again at every refresh, so that each refresh looks at the data host once more.
TimingConfig refetch_every_refresh() {
  TimingConfig t;
  // A success is then due again at once instead of after a minute, so a second step can find a new
  // revision without the test waiting.
  t.server_check_every = 0s;
  return t;
}

struct PassportRefetch : PassportStep {
  PassportRefetch() : PassportStep(refetch_every_refresh()) {}
  // Asks whether a verdict prepared earlier has been overtaken by what the state now holds for the
  // server.
  bool stale(const PassportState& prepared) {
    return testing::on_strand(c, [&](CoordinatorState& s) { return passport_verdict_stale(s, "alpha", prepared); });
  }
  // Hands in a Ready verdict resting on the given passport and returns whether it was taken. The
  // generation is read just before, so a refusal comes from the passport and not from an outdated
  // configuration.
  bool offer(const PassportState& prepared) {
    Readiness r = bare_readiness("alpha", ReadinessState::Ready, Problem::of(ProblemCode::Ready));
    r.passport = prepared;
    const auto generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
    return testing::in_strand(c, [&] { return set_readiness(*c, generation, std::move(r)); });
  }
};

// A verdict resting on revision 3 must not be acted on once the data host's revision 4 has been
// fetched and waits for the next refresh, nor once that refresh accepted it.
TEST_F(PassportRefetch, AVerdictIsStaleWhileANewerFetchedPassportWaitsForTheNextRefresh) {
  publish_passport(3);
  step();
  wait_for_report();
  const PassportState three = step().state;
  ASSERT_EQ(three.kind, PassportStateKind::Accepted);
  ASSERT_EQ(three.revision, 3u);
  EXPECT_FALSE(stale(three));
  EXPECT_TRUE(offer(three));

  publish_passport(4);
  EXPECT_EQ(step().state.revision, 3u);  // starts the fetch that finds revision 4
  wait_for_report();
  // Revision 4 is fetched but not yet accepted, and that alone is enough to make the verdict on 3
  // stale.
  EXPECT_TRUE(stale(three));
  // States without an accepted revision have nothing a newer passport could overtake, so they are
  // not stale even while revision 4 waits.
  EXPECT_FALSE(stale(PassportState::none()));
  EXPECT_FALSE(stale(PassportState::rejected(DocumentError::not_fetched())));
  EXPECT_FALSE(offer(three));

  const PassportState four = step().state;  // takes the fetched passport and accepts it
  ASSERT_EQ(four.kind, PassportStateKind::Accepted);
  ASSERT_EQ(four.revision, 4u);
  // Revision 4 is no longer waiting but accepted, and the verdict on 3 must stay stale across that
  // change.
  EXPECT_TRUE(stale(three));
  EXPECT_FALSE(stale(four));
  EXPECT_TRUE(offer(four));
}

}  // namespace
}  // namespace kelo
