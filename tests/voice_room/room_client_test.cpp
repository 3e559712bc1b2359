// The room client against the fake room server, over loopback only.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "tests/support/child_program.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/voice_room/room_fixture.hpp"
#include "voice/room/webrtc_room.hpp"

namespace kelo::voice::room {
namespace {

namespace asio = boost::asio;
using testing::AsyncRunner;
using testing::FakeRoomServer;

// The fake server is started with this token, and the proxy test searches the tunnel request for
// it, so it must be a text that cannot turn up there by chance.
const std::string token = "tok-SECRET-4d2c";

// A sine wave at 48 kHz. `start` is the position of the first sample in the whole signal, so calls
// that advance it by `count` join without a jump in phase. `level` is the peak as a share of full
// scale: 0.5 gives peaks of about 16383.
std::vector<std::int16_t> tone(double frequency, double level, std::size_t start, std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::int16_t>(level * 32767 * std::sin(2 * M_PI * frequency * double(start + i) / 48000));
  }
  return out;
}

// Frequency in hertz, and level as the root mean square with full scale as 1.
struct Measured {
  double frequency = 0;
  double level = 0;
};

// Counts rising zero crossings, one per period: 880 of them in 96000 samples give 880 * 48000 /
// 96000 = 440 Hz. The level is a root mean square, not a peak, so a sine with peak 0.3 measures
// about 0.21. The samples must not be empty, since both results divide by their number.
Measured measure(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    sum += double(samples[i]) * samples[i];
    if (i > 0 && samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return {double(crossings) * 48000 / double(samples.size()), std::sqrt(sum / double(samples.size())) / 32768};
}

// Turns an event into one line of text, so that tests can compare events and count them as
// strings. The branch is chosen at compile time from the variant's type; a type without a branch
// gives "?".
std::string kind_name(const RoomEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ParticipantJoined>) return "joined " + e.participant.identity;
        if constexpr (std::is_same_v<E, ParticipantLeft>) return "left " + e.participant.identity;
        if constexpr (std::is_same_v<E, TrackSubscribed>) return "subscribed " + e.publication.sid;
        if constexpr (std::is_same_v<E, TrackUnsubscribed>) return "unsubscribed " + e.publication.sid;
        if constexpr (std::is_same_v<E, TrackMuted>) return "muted " + e.participant.identity + " " + e.publication.sid;
        if constexpr (std::is_same_v<E, TrackUnmuted>) return "unmuted " + e.participant.identity + " " + e.publication.sid;
        if constexpr (std::is_same_v<E, ActiveSpeakersChanged>) {
          std::string text = "speakers";
          for (const auto& p : e.speakers) text += " " + p.identity;
          return text;
        }
        if constexpr (std::is_same_v<E, Disconnected>) return "disconnected";
        return "?";
      },
      event);
}

class RoomClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only loopback may exist around these calls; without a private network namespace they
    // would gather candidates on the machine's real interfaces.
    if (std::getenv("KELO_NO_NETNS") != nullptr) GTEST_SKIP() << "no private network namespace can be made here";
  }

  // Blocks the test thread while the connector's coroutine runs on the runner's thread. A failed
  // connect comes back as an error text for the test to check. The connector is made anew from
  // `limits`, so a test can shorten one limit without touching the others.
  tl::expected<Connection, std::string> connect(FakeRoomServer& server, RoomLimits limits = {},
                                                const std::string& with_token = token) {
    auto connector = make_webrtc_room_connector(limits);
    return runner.run(connector(server.url(), with_token, RoomOptions{}));
  }

  // The next event, skipping those `skip` says to skip.
  std::optional<RoomEvent> next_event(RoomEvents& events, const std::function<bool(const RoomEvent&)>& skip = {}) {
    // An empty result means that the events have ended, and `skip` is not asked about it. Skipped
    // events are consumed, so a later call cannot find them again.
    for (;;) {
      // The coroutine reaches `events` through the captures of a temporary lambda. run() waits
      // within the same full expression, which keeps that lambda alive meanwhile.
      auto event = runner.run([&]() -> asio::awaitable<std::optional<RoomEvent>> {
        co_return co_await events.next();
      }());
      if (!event || !skip || !skip(*event)) return event;
    }
  }

  void close(Room& room) {
    runner.run([&]() -> asio::awaitable<void> { co_await room.close(); }());
  }

  // A member of the fixture, so it is destroyed after the connections, rooms and streams that are
  // locals of a test body and whose coroutines run on its thread.
  AsyncRunner runner;
};

// Used as a filter for next_event(): passed directly it ignores subscriptions, negated it waits
// for one.
bool is_subscription(const RoomEvent& e) { return std::holds_alternative<TrackSubscribed>(e); }

TEST_F(RoomClientTest, JoinsPublishesAndBothSidesHearTheirTone) {
  FakeRoomServer server(token);
  auto connection = connect(server);
  ASSERT_TRUE(connection) << connection.error();
  auto& room = *connection->room;
  EXPECT_EQ(room.local_participant().identity, "me");
  auto remotes = room.remote_participants();
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].identity, "bob");
  ASSERT_EQ(remotes[0].tracks.size(), 1u);
  EXPECT_TRUE(remotes[0].tracks[0].is_audio());

  auto source = room.create_audio_source(AudioSourceOptions{}, 48000, 1, 100);
  ASSERT_TRUE(source) << source.error();
  auto track = room.create_local_audio_track("microphone", *source);
  ASSERT_TRUE(track) << track.error();
  auto published = runner.run(room.publish_track(*track, TrackSource::microphone));
  ASSERT_TRUE(published) << published.error();
  auto added = server.wait_for("add_track");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["name"], "microphone");
  EXPECT_EQ((*added)["source"], 2);  // microphone
  EXPECT_EQ((*added)["muted"], false);

  // Our microphone: a 1 kHz tone in real time, 10 ms at a time.
  std::atomic<bool> speaking{true};
  // Runs beside the receiving loop below, so audio flows both ways at once. Both threads may call
  // run(): each call spawns its own coroutine on the io_context and waits on its own future.
  std::thread microphone([&] {
    std::size_t at = 0;
    auto next = std::chrono::steady_clock::now();
    while (speaking) {
      AudioFrame frame{tone(1000, 0.5, at, 480), 48000, 1};
      at += 480;
      auto taken = runner.run((*source)->capture_frame(std::move(frame)));
      EXPECT_TRUE(taken);
      // 480 samples at 48 kHz last 10 ms. The deadline moves on from the previous deadline, not
      // from the current time, so the time spent sending a frame does not add up to a drift.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });

  // Bob's tone reaches us as 10 ms frames of 48 kHz mono.
  auto subscribed = next_event(*connection->events, [](const RoomEvent& e) { return !is_subscription(e); });
  ASSERT_TRUE(subscribed);
  const auto& sub = std::get<TrackSubscribed>(*subscribed);
  EXPECT_EQ(sub.participant.identity, "bob");
  EXPECT_EQ(sub.publication.sid, "TR_bob");
  ASSERT_TRUE(sub.track);
  auto stream = sub.track->open_stream(48000, 1);
  ASSERT_TRUE(stream) << stream.error();
  std::vector<std::int16_t> received;
  std::size_t frames = 0;
  while (received.size() < 48000 * 2) {
    auto frame = runner.run((*stream)->next());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sample_rate, 48000u);
    EXPECT_EQ(frame->channels, 1u);
    EXPECT_EQ(frame->samples.size(), 480u);
    // Leaves out the first 50 frames, half a second, so that the start of the stream does not blur
    // the measurement. The 200 frames after them make up the 96000 samples, two seconds, that the
    // loop asks for.
    if (++frames > 50) received.insert(received.end(), frame->samples.begin(), frame->samples.end());
  }
  auto bob = measure(received);
  // Over two seconds one miscounted crossing shifts the result by 0.5 Hz, so 15 Hz allows for
  // about 30 of them.
  EXPECT_NEAR(bob.frequency, 440, 15);
  // A sine with peak 0.3 has a root mean square of 0.3 / sqrt(2), about 0.212, so values from
  // 0.142 to 0.282 pass.
  EXPECT_NEAR(bob.level, 0.3 / std::sqrt(2.0), 0.07);

  // The tone goes on until the server has reported what it heard or the wait has run out; stopping
  // it earlier could leave the server with too little to measure.
  auto heard = server.wait_for("heard");
  speaking = false;
  microphone.join();
  ASSERT_TRUE(heard);
  EXPECT_NEAR((*heard)["frequency"].get<double>(), 1000, 30);
  EXPECT_GT((*heard)["level"].get<double>(), 0.05);

  (*stream)->close();
  close(room);
  EXPECT_TRUE(server.wait_for("leave"));
}

TEST_F(RoomClientTest, MembersSpeakersAndMutesBecomeEvents) {
  FakeRoomServer server(token);
  auto connection = connect(server);
  ASSERT_TRUE(connection) << connection.error();
  auto& room = *connection->room;
  auto source = room.create_audio_source(AudioSourceOptions{}, 48000, 1, 100);
  ASSERT_TRUE(source);
  auto track = room.create_local_audio_track("microphone", *source);
  ASSERT_TRUE(track);
  (*track)->mute();
  ASSERT_TRUE(runner.run(room.publish_track(*track, TrackSource::microphone)));
  auto added = server.wait_for("add_track");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["muted"], true);  // published already muted

  // Pairs a command with the event it must cause, in the wording of kind_name(). The order
  // matters: carol has to join before she can leave, and bob has to be muted before he can be
  // unmuted.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"cmd", "join"}, {"identity", "carol"}, {"name", "Carol"}}, "joined carol"},
      {{{"cmd", "speakers"}, {"identities", {"bob", "me"}}}, "speakers bob me"},
      {{{"cmd", "mute_bob"}, {"muted", true}}, "muted bob TR_bob"},
      {{{"cmd", "mute_bob"}, {"muted", false}}, "unmuted bob TR_bob"},
      {{{"cmd", "leave"}, {"identity", "carol"}}, "left carol"},
  };
  for (const auto& [command, expected] : cases) {
    server.command(command);
    // Waiting for the event before the next command keeps the pairs matched. The subscription to
    // bob's track may arrive between any two of them, so it is skipped.
    auto event = next_event(*connection->events, is_subscription);
    ASSERT_TRUE(event) << expected;
    EXPECT_EQ(kind_name(*event), expected);
  }
  auto remotes = room.remote_participants();
  // The list has to follow the events: carol joined and left again, so bob alone remains.
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].identity, "bob");

  // Our own mute and unmute reach the server and come back as events of the local member.
  (*track)->unmute();
  // The mute made before publishing travelled inside add_track, so the first "mute" report must be
  // the one for this unmute.
  auto unmuted = server.wait_for("mute");
  ASSERT_TRUE(unmuted);
  EXPECT_EQ((*unmuted)["muted"], false);
  EXPECT_EQ((*unmuted)["sid"], "TR_me_mic");
  auto event = next_event(*connection->events, is_subscription);
  ASSERT_TRUE(event);
  EXPECT_EQ(kind_name(*event), "unmuted me TR_me_mic");
  close(room);
}

TEST_F(RoomClientTest, ATrackArrivingBeforeItsPublicationIsSubscribedOnceItIsKnown) {
  FakeRoomServer server(token, {"--late-publication"});
  auto connection = connect(server);
  ASSERT_TRUE(connection) << connection.error();
  auto remotes = connection->room->remote_participants();
  ASSERT_EQ(remotes.size(), 1u);
  // Bob is already a member here, but his publication is not known yet, so he is listed without
  // tracks.
  EXPECT_TRUE(remotes[0].tracks.empty());
  // No subscription may be reported without its publication, so the event has to carry the right
  // sid although the track came first.
  auto subscribed = next_event(*connection->events, [](const RoomEvent& e) { return !is_subscription(e); });
  ASSERT_TRUE(subscribed);
  const auto& sub = std::get<TrackSubscribed>(*subscribed);
  EXPECT_EQ(sub.participant.identity, "bob");
  EXPECT_EQ(sub.publication.sid, "TR_bob");
  ASSERT_TRUE(sub.track);
  auto stream = sub.track->open_stream(48000, 1);
  ASSERT_TRUE(stream) << stream.error();
  // One frame is enough to show that the stream was live before the room closes.
  auto frame = runner.run((*stream)->next());
  EXPECT_TRUE(frame);
  // Frames already queued may still come out afterwards, so the loop below reads on until next()
  // gives nothing. If next() never finished, run() would throw after its 40 s.
  close(*connection->room);
  // The room's end ends the stream too.
  while (runner.run((*stream)->next())) {
  }
}

TEST_F(RoomClientTest, APublishTheServerNeverAnswersTimesOut) {
  FakeRoomServer server(token, {"--stall", "publish"});
  RoomLimits limits;
  // Well below the 40 s that run() allows, so the client's own limit ends the wait and its error
  // text can be checked.
  limits.publish = std::chrono::seconds(1);
  auto connection = connect(server, limits);
  ASSERT_TRUE(connection) << connection.error();
  auto& room = *connection->room;
  auto source = room.create_audio_source(AudioSourceOptions{}, 48000, 1, 100);
  ASSERT_TRUE(source);
  auto track = room.create_local_audio_track("microphone", *source);
  ASSERT_TRUE(track);
  auto published = runner.run(room.publish_track(*track, TrackSource::microphone));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), "timed out");
  close(room);
}

TEST_F(RoomClientTest, AServerCloseGivesExactlyOneDisconnected) {
  FakeRoomServer server(token);
  auto connection = connect(server);
  ASSERT_TRUE(connection) << connection.error();
  server.command({{"cmd", "close"}});
  // Reading on until the events end, rather than stopping at the first "disconnected", is what
  // would reveal a second one.
  std::vector<std::string> seen;
  while (auto event = next_event(*connection->events)) seen.push_back(kind_name(*event));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "disconnected"), 1);
  EXPECT_EQ(seen.back(), "disconnected");
  // Closing a room that is already gone is harmless.
  close(*connection->room);
}

TEST_F(RoomClientTest, ASilentServerNeverHangsTheConnect) {
  // Each stall gets a server of its own, and both must end in the same error: the connect limit
  // has to span the whole way into the room, not just its first step.
  for (const std::string stall : {"handshake", "join"}) {
    SCOPED_TRACE(stall);
    FakeRoomServer server(token, {"--stall", stall});
    RoomLimits limits;
    limits.connect = std::chrono::seconds(1);
    auto connection = connect(server, limits);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "timed out");
  }
}

TEST_F(RoomClientTest, AServerIgnoringTheCloseIsDroppedAfterTheLimit) {
  FakeRoomServer server(token, {"--stall", "close"});
  RoomLimits limits;
  limits.close = std::chrono::seconds(1);
  auto connection = connect(server, limits);
  ASSERT_TRUE(connection) << connection.error();
  // Must return although the server never completes the close. The checks after it show that the
  // leave was still sent and that the events end with a single "disconnected".
  close(*connection->room);
  EXPECT_TRUE(server.wait_for("leave"));
  std::vector<std::string> seen;
  while (auto event = next_event(*connection->events)) seen.push_back(kind_name(*event));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "disconnected"), 1);
}

TEST_F(RoomClientTest, PingsAtTheJoinAnswersIntervalAndGivesUpOnASilentServer) {
  FakeRoomServer answering(token, {"--ping-interval", "1", "--ping-timeout", "2"});
  auto connection = connect(answering);
  ASSERT_TRUE(connection) << connection.error();
  // wait_for() hands out a report just once, so three successes mean three separate pings.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(answering.wait_for("ping", std::chrono::seconds(5))) << i;
  EXPECT_FALSE(connection->events->closed());  // answered pings keep the connection
  close(*connection->room);

  // The same interval and timeout as above; the missing answers are the one difference, so they
  // must be what ends this connection.
  FakeRoomServer silent(token, {"--ping-interval", "1", "--ping-timeout", "2", "--no-pong"});
  auto dropped = connect(silent);
  ASSERT_TRUE(dropped) << dropped.error();
  // Overwritten by each event, so after the loop it holds the final one, which has to be the
  // Disconnected.
  std::optional<RoomEvent> last;
  while (auto event = next_event(*dropped->events)) last = event;
  ASSERT_TRUE(last);
  ASSERT_TRUE(std::holds_alternative<Disconnected>(*last));
  EXPECT_EQ(std::get<Disconnected>(*last).reason, "the server stopped answering");
}

TEST_F(RoomClientTest, AWrongTokenIsRefusedWithoutShowingIt) {
  FakeRoomServer server(token);
  const std::string wrong = "tok-WRONG-77aa";
  auto connection = connect(server, {}, wrong);
  ASSERT_FALSE(connection);
  // An error text can end up in a log or on a screen, so it may name the HTTP status but must hold
  // neither the token nor the text "access_token".
  EXPECT_NE(connection.error().find("401"), std::string::npos) << connection.error();
  EXPECT_EQ(connection.error().find(wrong), std::string::npos) << connection.error();
  EXPECT_EQ(connection.error().find("access_token"), std::string::npos) << connection.error();
}

// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsets the names, so the next scope starts without them; a value that stood there before the
  // object is not brought back.
  ~ScopedEnv() {
    for (const auto& [name, value] : values_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

TEST_F(RoomClientTest, GoesThroughTheProxyUnlessNoProxyNamesTheHost) {
  // A string literal selects the constructor that takes a script name. A std::string here would
  // select the other one and be passed on as a token.
  FakeRoomServer proxy("fake_proxy.py", {});
  auto connector = make_webrtc_room_connector();
  const std::string proxy_url = "http://me:pw@127.0.0.2:" + std::to_string(proxy.port());
  {
    ScopedEnv env({{"https_proxy", proxy_url}});
    auto refused = runner.run(connector("wss://voice.example.org/lk", token, RoomOptions{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the proxy refused the tunnel: HTTP/1.1 403 Forbidden");
    auto request = proxy.wait_for("request");
    ASSERT_TRUE(request);
    const auto lines = (*request)["lines"].get<std::vector<std::string>>();
    ASSERT_FALSE(lines.empty());
    // The URL names no port, so the default for wss, 443, has to be filled in.
    EXPECT_EQ(lines[0], "CONNECT voice.example.org:443 HTTP/1.1");
    // The user and password in the proxy's URL have to be sent as a Basic authorization header.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy-Authorization: Basic bWU6cHc="), lines.end());
    // The tunnel request names the host only: neither the path nor the token go to the proxy.
    for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
  {
    // The entry is the parent domain and must cover voice.example.org as well.
    ScopedEnv env({{"https_proxy", proxy_url}, {"NO_PROXY", "example.org"}});
    auto direct = runner.run(connector("wss://voice.example.org/lk", token, RoomOptions{}));
    ASSERT_FALSE(direct);  // nothing but loopback exists here
    EXPECT_EQ(direct.error().find("proxy"), std::string::npos) << direct.error();
  }
  // The request of the first scope was already taken by wait_for(), so one found now could only
  // come from the NO_PROXY attempt.
  EXPECT_FALSE(proxy.wait_for("request", std::chrono::milliseconds(200)));
}

// A self-signed certificate for "voice.test" only, trusted through SSL_CERT_FILE.
struct TestCertificate {
  // Must stay ahead of `cert` and `key`: members are initialised in the order of declaration, and
  // both paths are built from it.
  testing::TempDir dir;
  std::string cert = (dir.path() / "cert.pem").string();
  std::string key = (dir.path() / "key.pem").string();
  TestCertificate() {
    // With -nodes the key is stored without a passphrase, so the server can load it unattended.
    // The name is also given as a subjectAltName, because that is where TLS clients look for host
    // names.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                "-subj /CN=voice.test -addext subjectAltName=DNS:voice.test -keyout " +
                                key + " -out " + cert;
    // Throws because GoogleTest's fatal assertions cannot be used in a constructor.
    if (const auto made = testing::run_shell(command, std::chrono::seconds(60)); made.status != 0)
      throw std::runtime_error("openssl could not make a certificate:\n" + testing::quoted_child_output(made.output.text));
  }
};

TEST_F(RoomClientTest, SpeaksTlsThroughTheProxyAndChecksTheServersName) {
  TestCertificate certificate;
  FakeRoomServer server(token, {"--tls-cert", certificate.cert, "--tls-key", certificate.key, "--any-address"});
  const std::string port = std::to_string(server.port());
  testing::ConnectProxy proxy;  // tunnels to 127.0.0.1 whatever host is named
  auto connector = make_webrtc_room_connector();
  {
    // The certificate is self-signed, so naming it as the trusted file makes it its own root.
    ScopedEnv env({{"SSL_CERT_FILE", certificate.cert}, {"https_proxy", proxy.url()}});
    auto connection = runner.run(connector("wss://voice.test:" + port, token, RoomOptions{}));
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(connection->room->local_participant().identity, "me");
    // The proxy is given the host by name, so the client has no need to resolve voice.test itself.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"CONNECT voice.test:" + port});
    close(*connection->room);
  }
  struct Refusal {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
  };
  // Each row changes one thing from the connection that worked: the first keeps the trusted
  // certificate but asks for another host, the second keeps the host but leaves out SSL_CERT_FILE.
  const std::vector<Refusal> refusals = {
      {"a name the certificate does not carry", {{"SSL_CERT_FILE", certificate.cert}}, "wss://127.0.0.2:" + port},
      {"a certificate nobody vouches for", {}, "wss://voice.test:" + port},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto env_values = refusal.env;
    // Both attempts go through the tunnel as well. Names under .test do not resolve publicly, so
    // without it the second would fail before TLS began.
    env_values.emplace_back("https_proxy", proxy.url());
    ScopedEnv env(env_values);
    auto connection = runner.run(connector(refusal.url, token, RoomOptions{}));
    ASSERT_FALSE(connection);
    // The prefix shows that the TLS step refused the connection, not the proxy or the room server.
    EXPECT_TRUE(connection.error().starts_with("TLS with ")) << connection.error();
  }
}

}  // namespace
}  // namespace kelo::voice::room
