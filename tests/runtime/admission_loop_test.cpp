/*
 * Checks how admission readings change the stored state, first by handing them to
 * store_admission_reading and then by running whole passes against an HTTPS fixture. A pass
 * fetches the server's document, stores the outcome in the coordinator's state and wakes the tick
 * loop when something changed, while the snapshot stays as it was until a separate publish. The
 * tests that run passes read and change that state on the coordinator's strand.
 */
#include "runtime/admission_loop.hpp"

#include <gtest/gtest.h>

#include "core/utc_timestamp.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorHarness;
using testing::FixtureAnswer;
using testing::run_task;

const AdmissionTarget kTarget{"main-1", "https://cdn.test/instances/main-1/admission.json"};

// An empty `closed` means the server is open; `observed` is the time by which an older record is
// told from a newer one.
AdmissionReading record(std::optional<Closed> closed, std::uint64_t observed) {
  return AdmissionReading{AdmissionRecord{closed, std::nullopt, observed, std::nullopt}, std::nullopt};
}
AdmissionReading problem(std::string text) { return AdmissionReading{std::nullopt, std::move(text)}; }

TEST(AdmissionStore, EachSituationIsLoggedOnceAndTheIntervalFollowsIt) {
  const TimingConfig timing;
  struct Step {
    const char* name;
    AdmissionReading reading;
    std::optional<std::string> line;
    Seconds interval;
  };
  // The steps share one state, so their order matters. Observed time 90 comes after 101 and is
  // ignored, which leaves the server closed and the interval at 10s. A fetch error also keeps the
  // closed record, while a missing document drops it, so the interval goes from 10s back to 30s.
  const Step steps[] = {
      {"closed for a restart", record(Closed::Restart, 100), "admission: main-1 closed (Restart)", 10s},
      {"same again", record(Closed::Restart, 101), std::nullopt, 10s},
      {"older record ignored", record(std::nullopt, 90), std::nullopt, 10s},
      {"fetch error keeps the record", problem("not read: HTTP 503"), "admission: main-1 not read: HTTP 503", 10s},
      {"same error again", problem("not read: HTTP 503"), std::nullopt, 10s},
      {"open", record(std::nullopt, 110), "admission: main-1 open", 30s},
      {"closed by an admin", record(Closed::ByAdmin, 120), "admission: main-1 closed (ByAdmin)", 10s},
      {"document gone drops the record", problem("not on the showcase"), "admission: main-1 not on the showcase", 30s},
      {"still gone", problem("not on the showcase"), std::nullopt, 30s},
      {"rejected", problem("rejected: WrongServer"), "admission: main-1 rejected: WrongServer", 30s},
  };
  AdmissionState s;
  s.target = kTarget;
  for (const auto& step : steps) {
    EXPECT_EQ(store_admission_reading(s, kTarget, step.reading), step.line) << step.name;
    EXPECT_EQ(admission_interval(timing, s), step.interval) << step.name;
  }
}

TEST(AdmissionStore, AReadingForAnotherServerIsDropped) {
  AdmissionState s;
  s.target = AdmissionTarget{"main-2", "https://cdn.test/instances/main-2/admission.json"};
  // The state holds no record yet, so it is the differing target that causes the drop, not an
  // older time.
  EXPECT_EQ(store_admission_reading(s, kTarget, record(Closed::Down, 1)), std::nullopt);
  EXPECT_FALSE(s.record);
  EXPECT_FALSE(s.last_line);
}

struct AdmissionLoop : ::testing::Test {
  testing::HttpsFixture host;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;

  // The configuration is filled in before start(), and the built-in server's id matches the
  // instance named in document() and in the request path.
  void SetUp() override {
    h.client_options.ca_file = host.ca_file();
    h.config.cdn_base = host.url("/");
    h.config.builtin_servers = R"([{"id": "main-1", "name": "Main", "host": "127.0.0.1", "port": 2302}])" "\n";
    c = h.start();
  }
  std::string document(std::string_view rest) const {
    return std::string(R"({"schema":"admission","version":1,"instance":"main-1","observedAt":")") +
           utc_timestamp_text(h.wall_seconds - 5) + "\"," + std::string(rest) + "}";
  }
  // run_task returns once the pass has ended, so the copy taken on the strand holds its result.
  AdmissionState pass() {
    run_task(h.threads, admission_pass(c));
    return testing::on_strand(c, [](CoordinatorState& s) { return s.admission_state; });
  }
};

TEST_F(AdmissionLoop, ARecordIsReadKeptAndDroppedWhenTheDocumentGoes) {
  const std::string path = "/instances/main-1/admission.json";
  host.on(path, FixtureAnswer::text(200, document(R"("accepting":false,"reason":"restart","estimatedOpenAt":")" +
                                                  utc_timestamp_text(h.wall_seconds + 300) + "\"")));
  auto s = pass();
  ASSERT_TRUE(s.record);
  EXPECT_EQ(s.record->closed, Closed::Restart);
  EXPECT_EQ(s.record->open_at, h.wall_seconds + 300);
  EXPECT_EQ(s.record->observed_at, h.wall_seconds - 5);
  EXPECT_EQ(admission_interval(c->config.timing, s), 10s);
  // The readiness tick is woken to act on the change.
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  // Waiting consumes the pending wake-up; otherwise the check after the next pass would still see
  // this one.
  run_task(h.threads, c->wakes(LoopId::Tick).wait());

  // The same record again: nothing to say, nobody woken.
  pass();
  EXPECT_FALSE(c->wake_pending(LoopId::Tick));

  // observedAt is again wall_seconds - 5, so a record with an equal time must still replace the
  // stored one.
  host.on(path, FixtureAnswer::text(200, document(R"("accepting":true,"queue":4)")));
  s = pass();
  ASSERT_TRUE(s.record);
  EXPECT_EQ(s.record->queue, 4u);
  EXPECT_EQ(c->snapshot().queue, std::nullopt);  // the pass does not publish; the tick does
  testing::in_strand(c, [&] { return c->publish(); });
  EXPECT_EQ(c->snapshot().queue, 4u);

  host.on(path, FixtureAnswer::text(404, ""));
  s = pass();
  EXPECT_FALSE(s.record);
  const std::string log = h.wait_for_log("admission: main-1 not on the showcase");
  for (const char* line : {"admission: main-1 closed (Restart)", "admission: main-1 open",
                           "admission: main-1 not on the showcase"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(AdmissionLoop, RestingSkipsThePassWithoutAnyFetch) {
  // A running game together with an unfocused window is what counts as resting here.
  testing::on_strand(c, [](CoordinatorState& s) {
    s.game_running = true;
    s.window_focused = false;
  });
  pass();
  EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace kelo
