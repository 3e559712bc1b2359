/*
 * Tests the weather and restart data from the fetched document to the published snapshot. The
 * first tests feed hand-made results to the reading, storing and freshness functions, where a
 * reading changes the state only if it belongs to the current target. The fixture tests then run
 * whole passes against a loopback HTTPS host that serves signed envelopes. They move the harness
 * clock, switch servers or change the coordinator's state on its strand, and check what the next
 * snapshot shows and whether the weather loop is woken.
 */
#include "runtime/weather_loop.hpp"

#include <gtest/gtest.h>

#include "core/utc_timestamp.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/feed_envelope.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;
using testing::FixtureAnswer;
using testing::feed_key;
using testing::make_envelope;
using testing::make_header;
using testing::run_task;

const WeatherTarget kTarget{"main-1", "key", "https://cdn.test/instances/main-1/world.json",
                            "https://cdn.test/instances/main-1/status.json"};

// Only the target is set, because the store functions compare it with the target a reading was
// fetched for.
WeatherState state_for(const WeatherTarget& target) {
  WeatherState s;
  s.target = target;
  return s;
}

// One number serves as each time in the reading, so two readings differ just in age and
// temperature.
WorldReading observed(std::uint64_t published, std::int32_t temperature) {
  return WorldReading{WeatherObservation{published, published, Weather{temperature, Sky::Rain, 3, published}},
                      std::nullopt};
}

// Status and cap are filled in for each kind, and the failure text uses what its kind needs:
// HttpStatus prints the 503, while TooLarge prints the cap of 131072 bytes.
FetchFailure failure_of(HttpFailureKind kind, std::string cause = {}) {
  HttpFailure request;
  request.kind = kind;
  request.status = 503;
  request.cap = weather_document_cap;
  request.cause = std::move(cause);
  return request_failure(std::move(request));
}

// A fetch that failed keeps what is known and says why in the failure's own words, whatever
// way it failed.
TEST(WeatherRead, AFailedFetchKeepsWhatIsKnownAndTellsTheFailure) {
  FetchFailure pool = fetch_failure(FetchFailureKind::Pool);
  pool.detail = "document fetch ended abnormally: bad state";
  struct Case {
    FetchFailure failure;
    std::string problem;
  };
  const Case cases[] = {
      {failure_of(HttpFailureKind::HttpStatus), "not read: HTTP 503"},
      {failure_of(HttpFailureKind::TooLarge), "not read: larger than 131072 bytes"},
      {failure_of(HttpFailureKind::Refused, "cannot connect: Connection refused"),
       "not read: cannot connect: Connection refused"},
      {fetch_failure(FetchFailureKind::TimedOut), "not read: timed out"},
      {fetch_failure(FetchFailureKind::Cancelled), "not read: cancelled"},
      {pool, "not read: document fetch ended abnormally: bad state"},
  };
  for (const auto& c : cases) {
    // Both readers get the same failure and must give the same text. An empty world result and
    // Kind::Keep are the two ways of saying that stored data stays.
    const FetchResult fetched = tl::unexpected(c.failure);
    const WorldReading world = read_world_outcome(fetched, kTarget);
    EXPECT_FALSE(world.result.has_value()) << c.problem;
    EXPECT_EQ(world.problem, c.problem);
    const StatusReading status = read_status_outcome(fetched, kTarget);
    EXPECT_EQ(status.kind, StatusReading::Kind::Keep) << c.problem;
    EXPECT_EQ(status.problem, c.problem);
  }
}

// Each case starts from an observation published at 100 with 12 degrees. A reading published at 99
// is dropped, while one at 100 or 101 replaces it, so an equal time counts as new enough. A
// missing document carries an empty observation, which clears the weather; a fetch error carries
// no observation at all, which keeps it.
TEST(WeatherStore, AnOlderObservationNeverReplacesANewerOne) {
  struct Case {
    const char* name;
    WorldReading reading;
    std::int32_t kept_temperature;  // 0: the stored observation holds no weather
  };
  const Case cases[] = {
      {"older published", observed(99, 5), 12},
      {"same published", observed(100, 5), 5},
      {"newer published", observed(101, 5), 5},
      {"missing document clears", WorldReading{WeatherObservation{}, "not on the showcase"}, 0},
      {"fetch error keeps", WorldReading{std::nullopt, "not read: HTTP 503"}, 12},
  };
  for (const auto& c : cases) {
    WeatherState s = state_for(kTarget);
    store_world_reading(s, kTarget, observed(100, 12));
    store_world_reading(s, kTarget, c.reading);
    // Holds for the clearing case too, because the empty observation is itself stored.
    ASSERT_TRUE(s.observation) << c.name;
    EXPECT_EQ(s.observation->weather ? s.observation->weather->temperature : 0, c.kept_temperature) << c.name;
  }
}

TEST(WeatherStore, AResultForAnOldTargetChangesNothing) {
  WeatherState s = state_for(kTarget);
  WeatherTarget other = kTarget;
  // Only the key differs, so the whole target has to match, not just the server's id.
  other.key = "another key";
  EXPECT_EQ(store_world_reading(s, other, WorldReading{std::nullopt, "not read: x"}), std::nullopt);
  StatusReading status{StatusReading::Kind::Record, StatusRecord{7, 1, 1}, std::nullopt};
  EXPECT_EQ(store_status_reading(s, other, status), std::nullopt);
  // Comparing the whole state shows that the stale readings left neither data nor a remembered
  // problem behind.
  EXPECT_EQ(s, state_for(kTarget));
}

TEST(WeatherStore, StatusIsClearedByAMissingDocumentAndKeptOnAFetchError) {
  using Kind = StatusReading::Kind;
  WeatherState s = state_for(kTarget);
  store_status_reading(s, kTarget, StatusReading{Kind::Record, StatusRecord{500, 10, 10}, std::nullopt});
  store_status_reading(s, kTarget, StatusReading{Kind::Record, StatusRecord{400, 9, 9}, std::nullopt});
  ASSERT_TRUE(s.status);
  EXPECT_EQ(s.status->next_restart_at, 500u);  // older publishedAt ignored
  store_status_reading(s, kTarget, StatusReading{Kind::Keep, {}, "not read: timed out"});
  EXPECT_TRUE(s.status);
  // Clearing does not depend on publication times: this reading carries an empty record and still
  // removes the one published at 10.
  store_status_reading(s, kTarget, StatusReading{Kind::Cleared, {}, "rejected: BadSignature"});
  EXPECT_FALSE(s.status);
}

TEST(WeatherStore, AProblemLineIsLoggedOncePerText) {
  WeatherState s = state_for(kTarget);
  const WorldReading failing{std::nullopt, "not read: HTTP 503"};
  std::vector<std::optional<std::string>> lines;
  // The state remembers the last problem text, so three equal failures give one line and two empty
  // results.
  for (int i = 0; i < 3; ++i) lines.push_back(store_world_reading(s, kTarget, failing));
  // A good reading forgets the problem, which is why the same failure is logged again on the next
  // line. A different text is logged without a good reading in between.
  lines.push_back(store_world_reading(s, kTarget, observed(1, 1)));  // cleared: not logged
  lines.push_back(store_world_reading(s, kTarget, failing));
  lines.push_back(store_world_reading(s, kTarget, WorldReading{std::nullopt, "not read: timed out"}));
  const std::optional<std::string> none;
  EXPECT_EQ(lines, (std::vector<std::optional<std::string>>{"weather: main-1 not read: HTTP 503", none, none, none,
                                                            "weather: main-1 not read: HTTP 503",
                                                            "weather: main-1 not read: timed out"}));
}

// The observation may lie up to 900 s from now on either side, limits included, and the restart
// must come after both now and the observation. With an observation at now - 900 a restart at now
// + 60 is shown; at now - 901 it is hidden. A restart exactly at now is hidden, one second later
// it is shown.
TEST(WeatherFreshness, NextRestartIsShownOnlyWhileFreshAndAhead) {
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    std::uint64_t observed;
    std::optional<std::uint64_t> restart;
    bool shown;
  };
  const Case cases[] = {
      {now - 900, now + 60, true},   {now - 901, now + 60, false}, {now + 900, now + 960, true},
      {now + 901, now + 960, false}, {now - 10, now, false},       {now - 10, now + 1, true},
      {now + 30, now + 20, false},  // ahead of now but not of its own observation
      {now, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto shown = next_restart_if_fresh(StatusRecord{c.restart, c.observed, 1}, now);
    EXPECT_EQ(shown.has_value(), c.shown) << c.observed << " " << c.restart.value_or(0);
    if (c.shown) {
      EXPECT_EQ(shown, c.restart);
    }
  }
}

// A coordinator whose chosen server's documents live on a loopback data host.
struct WeatherLoop : ::testing::Test {
  testing::HttpsFixture host;
  CoordinatorHarness h;
  std::shared_ptr<Coordinator> c;

  // The CA file, base address and server list go in before start(), so that the coordinator begins
  // with them and its HTTPS client accepts the loopback host's certificate. The showcase key is
  // part of the coordinator's state and is therefore set on the strand; a pass without it sends no
  // request.
  void SetUp() override {
    h.client_options.ca_file = host.ca_file();
    h.config.cdn_base = host.url("/");
    h.config.builtin_servers = R"([{"id": "main-1", "name": "Main", "host": "127.0.0.1", "port": 2302}])" "\n";
    c = h.start();
    testing::on_strand(c, [](CoordinatorState& s) { s.catalog.showcase_key = feed_key().public_text; });
  }

  // The offset counts from the harness clock, and the signed arithmetic lets it be negative for
  // times in the past.
  std::string at(std::int64_t offset) const {
    return utc_timestamp_text(static_cast<std::uint64_t>(static_cast<std::int64_t>(h.wall_seconds) + offset));
  }
  // Temperature and wind are fractions on purpose: 21.4 and 4.6 must reach the snapshot rounded to
  // 21 and 5.
  std::string world(std::string_view sky, std::int64_t observed_offset, std::int64_t published_offset) const {
    const std::string data = R"({"sky":")" + std::string(sky) +
                             R"(","temperature":{"now":21.4},"weather":{"windSpeed":{"now":4.6}}})";
    return make_envelope(make_header("world", "1", data, "main-1", at(observed_offset), at(published_offset)));
  }
  // Observed and published 5 s ago, so the record is fresh and the restart offset alone decides
  // whether it is shown.
  std::string status(std::int64_t restart_offset) const {
    const std::string data = R"({"nextRestartAt":")" + at(restart_offset) + R"("})";
    return make_envelope(make_header("status", "2", data, "main-1", at(-5), at(-5)));
  }
  // Runs one pass to its end before taking the snapshot, so a test sees its outcome without
  // depending on the loop's timing.
  Snapshot pass() {
    run_task(h.threads, weather_pass(c));
    return c->snapshot();
  }
};

TEST_F(WeatherLoop, APassShowsTheWeatherAndTheNextRestartThenDropsThemWhenGone) {
  host.on("/instances/main-1/world.json", FixtureAnswer::text(200, world("rain", -30, -20)));
  host.on("/instances/main-1/status.json", FixtureAnswer::text(200, status(3600)));
  auto s = pass();
  ASSERT_TRUE(s.weather);
  // The time in the shown weather is that of the observation, 30 s ago, not that of the
  // publication, 20 s ago.
  EXPECT_EQ(*s.weather, (Weather{21, Sky::Rain, 5, h.wall_seconds - 30}));
  EXPECT_EQ(s.next_restart_at, h.wall_seconds + 3600);

  // A document that disappears or stops verifying takes its data off the page at once.
  host.on("/instances/main-1/world.json", FixtureAnswer::text(404, ""));
  // The envelope is well formed but signed with another key, so it is the signature check that
  // rejects it and clears the restart.
  host.on("/instances/main-1/status.json",
          FixtureAnswer::text(200, make_envelope(make_header("status", "2", "{}", "main-1"), testing::other_feed_key())));
  s = pass();
  EXPECT_FALSE(s.weather);
  EXPECT_FALSE(s.next_restart_at);
  const std::string log = h.wait_for_log("status: main-1 rejected: BadSignature");
  EXPECT_NE(log.find("weather: main-1 not on the showcase"), std::string::npos) << log;
  EXPECT_NE(log.find("status: main-1 rejected: BadSignature"), std::string::npos) << log;
}

TEST_F(WeatherLoop, TheWeatherIsShownWithin600SecondsOfItsObservationEitherSide) {
  host.on("/instances/main-1/world.json", FixtureAnswer::text(200, world("rain", -30, -20)));
  ASSERT_TRUE(pass().weather);
  const std::uint64_t fetched_at = h.wall_seconds;
  struct Case {
    std::int64_t clock_moved;  // the observation lies 30 s before the fetch
    bool shown;
  };
  // The observation is 30 s old at the fetch. Moving the clock by 570 s makes it 600 s old and
  // still shown, and 571 s hides it; moving it back by 630 s puts the observation 600 s ahead, and
  // 631 s hides it. The last case returns to the fetch time and shows that hiding did not discard
  // the stored observation.
  const Case cases[] = {{570, true}, {571, false}, {-630, true}, {-631, false}, {0, true}};
  for (const auto& k : cases) {
    h.wall_seconds = static_cast<std::uint64_t>(static_cast<std::int64_t>(fetched_at) + k.clock_moved);
    // Publishing without a new pass proves that freshness is judged when the snapshot is made, not
    // when the document is fetched.
    testing::in_strand(c, [&] { return c->publish(); });
    EXPECT_EQ(c->snapshot().weather.has_value(), k.shown) << k.clock_moved;
  }
}

TEST_F(WeatherLoop, SwitchingServersHidesTheOldWeatherBeforeTheNewArrives) {
  host.on("/instances/main-1/world.json", FixtureAnswer::text(200, world("clear", -30, -20)));
  ASSERT_TRUE(pass().weather);
  testing::on_strand(c, [](CoordinatorState& s) {
    // Copies the existing server and changes its id, which gives the command a second entry to
    // select.
    s.servers.push_back(s.servers.front());
    s.servers.back().id = "main-2";
  });
  ASSERT_TRUE(testing::run_task(h.threads, select_server_command(c, "main-2")));
  // No pass has run since the switch, so the old weather is hidden by the switch itself, and the
  // pending wake-up asks the loop to fetch for the new server.
  EXPECT_FALSE(c->snapshot().weather);
  EXPECT_TRUE(c->wake_pending(LoopId::Weather));
}

TEST_F(WeatherLoop, NothingIsFetchedWithoutAKeyOrWhileResting) {
  testing::on_strand(c, [](CoordinatorState& s) { s.catalog.showcase_key.reset(); });
  auto s = pass();
  EXPECT_FALSE(s.weather);
  // The empty request list shows that the key is checked before anything is sent.
  EXPECT_TRUE(host.requests().empty());

  testing::on_strand(c, [](CoordinatorState& s) {
    s.catalog.showcase_key = feed_key().public_text;
    // Resting here means that the game runs while the launcher's window lacks focus. The pass is
    // then skipped but remembered in weather_pending.
    s.game_running = true;
    s.window_focused = false;
  });
  pass();
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(testing::on_strand(c, [](CoordinatorState& s) { return s.weather_state.weather_pending; }));
  // Looking at the launcher again runs the skipped pass.
  testing::in_strand(c, [&] { c->set_window_focused(true); });
  EXPECT_TRUE(c->wake_pending(LoopId::Weather));
  // The flag is used up when the wake-up is raised, so one skipped pass does not cause a wake-up
  // at each later focus change.
  EXPECT_FALSE(testing::on_strand(c, [](CoordinatorState& s) { return s.weather_state.weather_pending; }));
}

}  // namespace
}  // namespace kelo
