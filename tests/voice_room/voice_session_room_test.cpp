// The voice commands end to end: the WebRTC room client against the fake room server, real
// audio streams on ALSA file devices (a tone to capture, a file that records what is played).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "tests/voice/alsa_fixture.hpp"
#include "tests/voice/fake_room.hpp"
#include "tests/voice_room/room_fixture.hpp"
#include "voice/room/webrtc_room.hpp"
#include "voice/voice_commands.hpp"

namespace kelo::voice {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

const std::string token = "tok-SESSION-77aa";

struct VoiceRoomTest : ::testing::Test {
  testing::EmittedEvents emitted;
  VoiceCommands commands;
  boost::asio::thread_pool threads{4};
  std::optional<testing::FakeRoomServer> server;

  void SetUp() override {
    // The WebRTC peers must see nothing but loopback.
    if (std::getenv("KELO_NO_NETNS") != nullptr) GTEST_SKIP() << "no private network namespace can be made here";
    server.emplace(token);
    testing::alsa_test_config();
    VoiceServices s;
    s.executor = threads.get_executor();
    s.pool = std::make_shared<async::BlockingPool>();
    s.connect = room::make_webrtc_room_connector();
    s.emit = emitted.sink();
    s.voice_host = "voice.example.org";
    commands.services = with_default_devices(std::move(s));
  }

  void TearDown() override {
    if (!commands.services) return;
    call("voice_native_disconnect");
    // A device open's result still being handed to its task must find the runtime there.
    commands.services->pool->join();
    threads.stop();
    threads.join();
  }

  CommandReply call(const std::string& name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall c{name, std::move(args), [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
    EXPECT_TRUE(invoke_voice_command(commands, c));
    if (future.wait_for(40s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return CommandReply{false, "\"no answer\""};
    }
    return future.get();
  }

  CommandReply connect(const std::string& input, const std::string& output, json volumes = json::object()) {
    return call("voice_native_connect", json{{"url", server->url()},
                                             {"token", token},
                                             {"muted", false},
                                             {"deafened", false},
                                             {"inputDevice", input},
                                             {"outputDevice", output},
                                             {"volumes", std::move(volumes)}});
  }

  // The local member's speaking states, in the order the member lists showed them, repeats
  // folded.
  std::vector<bool> local_speaking_changes() {
    std::vector<bool> changes;
    for (const auto& event : emitted.of_kind("members")) {
      const bool speaking = event["members"][0]["speaking"].get<bool>();
      if (changes.empty() || changes.back() != speaking) changes.push_back(speaking);
    }
    return changes;
  }
};

TEST_F(VoiceRoomTest, MembersSpeakingAndOneDisconnectedWhenTheServerCloses) {
  // "burst" plays half a second of tone and then silence.
  auto reply = connect("alsa:burst", "alsa:null");
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_TRUE(eventually([&] { return emitted.count("members") > 0; }, 10s));
  const auto members = emitted.last_members();
  ASSERT_EQ(members.size(), 2u) << members;
  EXPECT_EQ(members[0]["id"], "me");
  EXPECT_EQ(members[0]["callsign"], "Me");
  EXPECT_EQ(members[0]["isLocal"], true);
  EXPECT_EQ(members[1], json::parse(R"({"id":"bob","callsign":"Bob","isLocal":false,"speaking":false,"muted":false})"));

  // On with the tone, off 25 quiet chunks after it ends; nothing in between.
  // The capture task may report the tone before the connect's first list goes out.
  auto on_then_off = [&] {
    auto changes = local_speaking_changes();
    if (!changes.empty() && !changes.front()) changes.erase(changes.begin());
    return changes == std::vector<bool>{true, false};
  };
  ASSERT_TRUE(eventually(on_then_off, 15s)) << [&] {
    std::string seen;
    for (const auto& e : emitted.of_kind("members")) seen += e.dump() + "\n";
    return seen;
  }();

  server->command({{"cmd", "speakers"}, {"identities", {"bob"}}});
  ASSERT_TRUE(eventually([&] { return emitted.last_members()[1]["speaking"] == true; }, 10s));

  server->command({{"cmd", "close"}});
  ASSERT_TRUE(eventually([&] { return emitted.count("disconnected") == 1; }, 15s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(emitted.count("disconnected"), 1u);
}

TEST_F(VoiceRoomTest, MuteAndDeafenReachTheServerAndLeavingSendsNoDisconnected) {
  ASSERT_TRUE(connect("alsa:soft", "alsa:null").ok);
  ASSERT_TRUE(server->wait_for("add_track"));
  auto mute = [&](const char* command, const char* key, bool on) {
    EXPECT_TRUE(call(command, json{{key, on}}).ok);
  };
  auto seen = [&] {
    std::vector<bool> states;
    for (const auto& r : server->reports()) {
      if (r.value("event", "") != "mute") continue;
      const bool muted = r["muted"].get<bool>();
      if (states.empty() || states.back() != muted) states.push_back(muted);
    }
    return states;
  };
  mute("voice_native_set_mute", "muted", true);
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true}; }, 10s));
  // Deafened as well, then unmuted: the track stays muted until deafen is lifted too.
  mute("voice_native_set_deafen", "deafened", true);
  mute("voice_native_set_mute", "muted", false);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(seen(), std::vector<bool>{true});
  mute("voice_native_set_deafen", "deafened", false);
  ASSERT_TRUE(eventually([&] { return seen() == (std::vector<bool>{true, false}); }, 10s));

  EXPECT_TRUE(call("voice_native_disconnect").ok);
  ASSERT_TRUE(server->wait_for("leave", 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(emitted.count("disconnected"), 0u);
}

// The largest sample value the speaker recorded from `offset` on; its size goes to `offset`.
int loudest_since(std::uintmax_t& offset) {
  const auto& path = testing::alsa_test_config().played;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  offset += bytes.size();
  int loudest = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::int16_t s;
    std::memcpy(&s, bytes.data() + i, 2);
    loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  }
  return loudest;
}

TEST_F(VoiceRoomTest, AMembersVolumeIsHeardInThePlayback) {
  // Bob's tone arrives at 0.3 of full scale.
  ASSERT_TRUE(connect("alsa:null", "alsa:speaker", json{{"bob", 0}}).ok);
  std::uintmax_t offset = 0;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(loudest_since(offset), 0);  // at volume 0 nothing of bob is played

  EXPECT_TRUE(call("voice_native_set_volume", json{{"identity", "bob"}, {"pct", 100}}).ok);
  std::this_thread::sleep_for(300ms);
  loudest_since(offset);  // the change takes effect from the next device buffer
  std::this_thread::sleep_for(1000ms);
  const int full = loudest_since(offset);
  EXPECT_GT(full, 0.2 * 32767);
  EXPECT_LT(full, 0.45 * 32767);

  EXPECT_TRUE(call("voice_native_set_volume", json{{"identity", "bob"}, {"pct", 50}}).ok);
  std::this_thread::sleep_for(300ms);
  loudest_since(offset);
  std::this_thread::sleep_for(1000ms);
  const int half = loudest_since(offset);
  EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.1) << half << " of " << full;
}

}  // namespace
}  // namespace kelo::voice
