/*
 * Exercises the voice commands by name and checks their JSON answers, the events they emit, the
 * room calls they make and the device threads left running. The fixture builds the services from
 * fakes, and a command's coroutine runs on the fixture's thread pool while the test thread blocks
 * on a future. Tests that need an exact interleaving hold a connect, a publish or a device open at
 * a gate, act meanwhile, then open it. A second fixture swaps in ALSA devices, and a third starts
 * connected and pushes room events. Rooms, errors and gates have to be set before the command that
 * meets them.
 */
#include "voice/voice_session.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "tests/voice/alsa_fixture.hpp"
#include "tests/voice/fake_room.hpp"
#include "voice/audio_thread_control.hpp"
#include "voice/audio_threads.hpp"
#include "voice/voice_commands.hpp"

namespace kelo::voice {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

// The room, devices and event sink belong to the fixture, so a test can set an error or gate
// beforehand and read counters afterwards. The pool is declared last and is therefore destroyed
// first, before the objects its tasks use.
struct VoiceSessionTest : ::testing::Test {
  testing::FakeConnector connector;
  testing::FakeDevices devices;
  testing::EmittedEvents emitted;
  VoiceCommands commands;
  // The test thread is not one of these four, so it can block on an answer while the commands go
  // on running.
  boost::asio::thread_pool threads{4};

  void SetUp() override {
    VoiceServices s;
    s.executor = threads.get_executor();
    s.pool = std::make_shared<async::BlockingPool>();
    s.connect = connector.connector();
    s.emit = emitted.sink();
    s.voice_host = "voice.example.org";
    // The fakes have to be in place before the services are moved into their shared pointer on the
    // next line.
    devices.install(s);
    commands.services = std::make_shared<VoiceServices>(std::move(s));
  }

  void TearDown() override {
    // Tests that already left, or never connected, end here too: without a session the command
    // answers null and does nothing.
    call("voice_native_disconnect");
    // Polled rather than read once, because a stop may have been asked for without the thread
    // being joined yet, as happens on the exit path.
    EXPECT_TRUE(eventually([&] { return devices.running->load() == 0; })) << "a device thread was left running";
    // The last sender wakes the capture task's wait, which must find the runtime still there.
    devices.drop_senders();
    // So must a device open's result that is still being handed to its task.
    commands.services->pool->join();
    // stop() gives up work not yet begun and join() waits for the handlers still running. After
    // that no pool thread touches the members that are about to be destroyed.
    threads.stop();
    threads.join();
  }

  // Starts a command and returns at once, so that a test can act while it is in flight. The reply
  // callback shares ownership of the promise, which has to outlive this call. A command must
  // answer once: a second set_value on the same promise throws.
  std::future<CommandReply> call_async(const std::string& name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall c{name, std::move(args), [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
    EXPECT_TRUE(invoke_voice_command(commands, c)) << name;
    return future;
  }

  CommandReply call(const std::string& name, json args = json::object()) {
    auto future = call_async(name, std::move(args));
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return CommandReply{false, "\"no answer\""};
    }
    return future.get();
  }

  // Volumes are percentages by member identity. The token and both device names are compared
  // literally by later tests, so changing them here means changing those expectations too.
  static json connect_args(json volumes = json::object(), bool muted = false, bool deafened = false) {
    return json{{"url", "wss://voice.example.org/rtc"}, {"token", "tok-secret-123"}, {"muted", muted},
                {"deafened", deafened}, {"inputDevice", "alsa:mic"}, {"outputDevice", "alsa:speaker"},
                {"volumes", std::move(volumes)}};
  }

  // Reads the current session under the slot's own lock, which is awaited and so needs a coroutine
  // on the pool. The result is null when no session is stored. It blocks until the lock is free
  // and has no time limit.
  std::shared_ptr<VoiceSession> session() {
    // Shared with the handler: it may still be inside set_value when get() returns here.
    auto seen = std::make_shared<std::promise<std::shared_ptr<VoiceSession>>>();
    auto answer = seen->get_future();
    auto slot = commands.state->current_session;
    // The slot is passed as a parameter, not captured: parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    boost::asio::co_spawn(
        threads.get_executor(),
        [](std::shared_ptr<SessionSlot> slot) -> boost::asio::awaitable<std::shared_ptr<VoiceSession>> {
          auto locking = slot->lock.lock();
          auto guard = co_await std::move(locking);
          co_return slot->session;
        }(slot),
        [seen](std::exception_ptr, std::shared_ptr<VoiceSession> s) { seen->set_value(std::move(s)); });
    return answer.get();
  }

  // A connected session in a room with the given remote members.
  std::shared_ptr<testing::FakeRoom> connected(std::vector<room::Participant> remotes = {},
                                               json volumes = json::object()) {
    // The room and its members are set up first, since the connect itself reads them for the first
    // member list. A failed connect is reported but the room is still returned.
    auto room = connector.add_room();
    room->set_remotes(std::move(remotes));
    auto reply = call("voice_native_connect", connect_args(std::move(volumes)));
    EXPECT_TRUE(reply.ok) << reply.json;
    return room;
  }
};

// Covers the full connect: one publish, one device per direction and one member list. Bob's 300
// percent would be a gain of 3.0 and is capped at 2.0, while Carol's 0 gives 0.0. Carol has no
// display name, so her identity serves as the callsign.
TEST_F(VoiceSessionTest, ConnectPublishesOpensBothDevicesAndSendsTheMemberList) {
  auto room = connected({testing::participant("bob", "Bob", {testing::audio_track("TR_b")}),
                         testing::participant("carol", "")},
                        json{{"bob", 300}, {"carol", 0}});
  EXPECT_EQ(room->publishes.load(), 1);
  EXPECT_FALSE(room->published_muted.load());
  EXPECT_EQ(connector.tokens.at(0), "tok-secret-123");
  EXPECT_EQ(devices.inputs_opened, std::vector<std::string>{"alsa:mic"});
  EXPECT_EQ(devices.outputs_opened, std::vector<std::string>{"alsa:speaker"});
  // One thread for the microphone and one for the speaker.
  EXPECT_EQ(devices.running->load(), 2);

  ASSERT_EQ(emitted.count("members"), 1u);
  EXPECT_EQ(emitted.last_members(), json::parse(R"([
    {"id":"me","callsign":"Me","isLocal":true,"speaking":false,"muted":false},
    {"id":"bob","callsign":"Bob","isLocal":false,"speaking":false,"muted":false},
    {"id":"carol","callsign":"carol","isLocal":false,"speaking":false,"muted":true}])"));

  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->room, room);
  const Gains expected{{"bob", 2.0f}, {"carol", 0.0f}};
  EXPECT_EQ(s->gains->gains, expected);
}

// Either flag alone mutes the microphone. The second round connects while the first round's
// session is still running, so it also passes through the replacement of a session.
TEST_F(VoiceSessionTest, ConnectingMutedOrDeafenedPublishesTheTrackMuted) {
  for (auto [muted, deafened] : {std::pair{true, false}, std::pair{false, true}}) {
    auto room = connector.add_room();
    auto reply = call("voice_native_connect", connect_args(json::object(), muted, deafened));
    ASSERT_TRUE(reply.ok) << reply.json;
    // The flag is recorded at publishing, so the track has to go out already muted; muting it just
    // afterwards would let a moment of sound through.
    EXPECT_TRUE(room->published_muted.load());
    // Entry 0 of the member list is the local member.
    EXPECT_EQ(emitted.last_members()[0]["muted"], true);
  }
}

TEST_F(VoiceSessionTest, FailedConnectsAnswerTheirTextAndLeaveNoSession) {
  struct Case {
    std::string url;
    std::optional<std::string> connect_error;
    std::optional<std::string> publish_error;
    std::string answer;
    // How often the room must be closed. A connect that fails has joined nothing, so 0; a failed
    // publish leaves a joined room behind, which must be closed once.
    int closes;
  };
  const Case cases[] = {
      {"wss://voice.example.org/rtc", "timed out", std::nullopt, "livekit connect: timed out", 0},
      // A client text that would carry the token never shows it.
      {"wss://voice.example.org/rtc", "bad token tok-secret-123", std::nullopt, "livekit connect: bad token ***", 0},
      {"wss://voice.example.org/rtc", std::nullopt, "timed out", "publish mic: timed out", 1},
      {"wss://elsewhere.example.org/rtc", std::nullopt, std::nullopt,
       "livekit connect: the room address is not on the community's voice server", 0},
      {"ws://voice.example.org/rtc", std::nullopt, std::nullopt, "livekit connect: the room address is not a wss:// address", 0},
  };
  for (const auto& c : cases) {
    auto room = std::make_shared<testing::FakeRoom>();
    room->publish_error = c.publish_error;
    {
      std::lock_guard lock(connector.mutex);
      // The list is filled up to the index equal to the calls counted so far: after 2 calls it
      // holds 3 entries, all this case's room. The case's own position would not do, because an
      // address can be refused before the connector is called.
      connector.rooms.assign(static_cast<std::size_t>(connector.calls.load()) + 1, room);
    }
    connector.error = c.connect_error;
    auto args = connect_args();
    args["url"] = c.url;
    auto reply = call("voice_native_connect", args);
    EXPECT_FALSE(reply.ok) << c.answer;
    // Errors travel as a JSON string, so the expected text is dumped to get the same quotes and
    // escapes.
    EXPECT_EQ(reply.json, json(c.answer).dump());
    EXPECT_EQ(room->closes.load(), c.closes) << c.answer;
    EXPECT_FALSE(session()) << c.answer;
  }
  // A failed connect must not show the page a member list, nor leave a device running.
  EXPECT_EQ(emitted.count("members"), 0u);
  EXPECT_EQ(devices.running->load(), 0);
}

// The second connect is made to fail on purpose. That the first room is closed all the same shows
// that the old session ends first and is not kept as a fallback.
TEST_F(VoiceSessionTest, ConnectingAgainStopsTheRunningSessionBeforeTheNewRoomIsContacted) {
  auto first = connected();
  connector.error = "refused";
  auto reply = call("voice_native_connect", connect_args());
  EXPECT_EQ(reply.json, json("livekit connect: refused").dump());
  EXPECT_EQ(first->closes.load(), 1);
  EXPECT_EQ(devices.running->load(), 0);  // joined, not only asked
  EXPECT_FALSE(session());
}

// Both connects are held in the connector at once, so both are still unfinished when the gate
// opens. The later request must win whichever of them resumes first, and the overtaken one closes
// its own room.
TEST_F(VoiceSessionTest, OfTwoQuickConnectsOnlyTheLaterOneKeepsItsSession) {
  auto first = connector.add_room();
  auto second = connector.add_room();
  connector.gate = std::make_shared<testing::Gate>();
  auto a = call_async("voice_native_connect", connect_args());
  // Waiting for the first call before starting the second fixes which connect gets which room.
  ASSERT_TRUE(eventually([&] { return connector.calls.load() == 1; }));
  auto b = call_async("voice_native_connect", connect_args());
  ASSERT_TRUE(eventually([&] { return connector.calls.load() == 2; }));
  connector.gate->open();
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  // Being overtaken is not an error: the first connect answers ok although its session was
  // dropped.
  EXPECT_TRUE(a.get().ok);
  EXPECT_TRUE(b.get().ok);
  EXPECT_EQ(first->closes.load(), 1);
  EXPECT_EQ(second->closes.load(), 0);
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->room, second);
  // One list, not two: the overtaken connect must give up before it reports any members.
  EXPECT_EQ(emitted.count("members"), 1u);
}

// The disconnect lands at two points, first while the connector is held and then while the publish
// is held. In both the room has been obtained by the time the connect resumes, so it has to close
// that room itself.
TEST_F(VoiceSessionTest, ADisconnectDuringAConnectLeavesNoSession) {
  for (bool during_publish : {false, true}) {
    auto room = connector.add_room();
    auto gate = std::make_shared<testing::Gate>();
    if (during_publish) {
      room->publish_gate = gate;
    } else {
      connector.gate = gate;
    }
    // The counter runs on across both rounds, so each round waits for one more call than it
    // started with.
    const int calls_before = connector.calls.load();
    auto connecting = call_async("voice_native_connect", connect_args());
    ASSERT_TRUE(eventually([&] { return connector.calls.load() == calls_before + 1; }));
    if (during_publish) {
      // Without this wait the disconnect could arrive before publishing began and would repeat the
      // first round's case.
      ASSERT_TRUE(eventually([&] { return room->publish_started.load() == 1; }));
    }
    // It answers while the gate is still shut, so a disconnect must not wait for the connect it
    // overtakes.
    EXPECT_TRUE(call("voice_native_disconnect").ok);
    gate->open();
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(connecting.get().ok);
    EXPECT_EQ(room->closes.load(), 1);
    EXPECT_FALSE(session());
    connector.gate.reset();
  }
  // No microphone was opened in either round: devices come after the publish, and the connect
  // checks whether it was overtaken before it opens one.
  EXPECT_TRUE(devices.inputs_opened.empty());
  EXPECT_EQ(emitted.count("members"), 0u);
}

TEST_F(VoiceSessionTest, AConnectOvertakenByTheExitNeverStoresItsSession) {
  auto room = connector.add_room();
  connector.gate = std::make_shared<testing::Gate>();
  auto connecting = call_async("voice_native_connect", connect_args());
  ASSERT_TRUE(eventually([&] { return connector.calls.load() == 1; }));
  // This returns while the connect is still held, since the gate is opened by this same thread on
  // the next line. An exit that waited for the connect would stay here.
  stop_voice_on_exit(commands.services, commands.state);
  connector.gate->open();
  ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(connecting.get().ok);
  EXPECT_EQ(room->closes.load(), 1);
  EXPECT_FALSE(session());
}

TEST_F(VoiceSessionTest, TheExitLeavesARoomThatDoesNotAnswerWithinItsBound) {
  auto room = connected();
  room->close_takes = 3s;  // well past the bound and the margin below
  // The baseline is taken before the exit starts its task, which holds one more reference to the
  // state until the room has closed.
  const long holders = commands.state.use_count();
  const auto start = std::chrono::steady_clock::now();
  stop_voice_on_exit(commands.services, commands.state);
  const auto spent = std::chrono::steady_clock::now() - start;
  // The bound is 800 ms; the margin only absorbs a slow machine, far below the room's 30 s.
  EXPECT_LT(spent, 2s);
  // The fake counts a close when it begins, so this is already 1 although the close goes on for
  // three seconds.
  EXPECT_EQ(room->closes.load(), 1);
  EXPECT_FALSE(session());
  // Asked to stop, not joined: the threads end by themselves.
  EXPECT_TRUE(eventually([&] { return devices.running->load() == 0; }));
  // The exit's task lets go of the state once the room has let go; it must have ended before the
  // runtime goes, or its frames would be left waiting for ever.
  EXPECT_TRUE(eventually([&] { return commands.state.use_count() == holders; }, 10s));
}

// The track is muted while either flag is set, so clearing one keeps it muted as long as the other
// holds. In the steps below, undeafening in the fourth leaves it muted because of the mute in the
// third, and the fifth finally unmutes it.
TEST_F(VoiceSessionTest, MuteAndDeafenFollowThePairOfFlagsAndAlwaysSendTheList) {
  auto room = connected();
  auto s = session();
  struct Step {
    std::string command;
    bool value;
    bool track_muted;
  };
  const Step steps[] = {
      {"voice_native_set_deafen", true, true},  {"voice_native_set_mute", false, true},
      {"voice_native_set_mute", true, true},    {"voice_native_set_deafen", false, true},
      {"voice_native_set_mute", false, false},  {"voice_native_set_mute", false, false},
  };
  std::size_t events = emitted.count("members");
  for (const auto& step : steps) {
    const std::string key = step.command == "voice_native_set_mute" ? "muted" : "deafened";
    auto reply = call(step.command, json{{key, step.value}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(room->track->muted(), step.track_muted) << step.command << " " << step.value;
    // Read without polling, so the list has to go out before the command answers. The last step
    // changes nothing and must still send one.
    EXPECT_EQ(emitted.count("members"), ++events);
    EXPECT_EQ(emitted.last_members()[0]["muted"], step.track_muted);
  }
}

// A command that finds no session succeeds with null. Its value must not be remembered for later,
// which the connect at the end checks with an unmuted track and an empty gain table.
TEST_F(VoiceSessionTest, CommandsWithoutASessionAnswerNullAndKeepNothing) {
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"voice_native_set_mute", {{"muted", true}}},
           {"voice_native_set_deafen", {{"deafened", true}}},
           {"voice_native_set_volume", {{"identity", "bob"}, {"pct", 50}}},
           {"voice_native_set_input_device", {{"deviceName", "alsa:other"}}},
           {"voice_native_set_output_device", {{"deviceName", "alsa:other"}}},
           {"voice_native_disconnect", json::object()}}) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name;
    EXPECT_EQ(reply.json, "null") << name;
  }
  EXPECT_EQ(emitted.size(), 0u);
  EXPECT_TRUE(devices.inputs_opened.empty());
  // A later session starts from the connect's own arguments.
  auto room = connected();
  EXPECT_FALSE(room->published_muted.load());
  EXPECT_TRUE(session()->gains->gains.empty());
}

// 150 percent becomes 1.5. 65535 is the largest percentage accepted and is capped at 2.0. Dan is
// neither in the room nor in the connect's volumes, yet his gain is stored.
TEST_F(VoiceSessionTest, SetVolumeChangesTheMembersGain) {
  connected({}, json{{"bob", 100}});
  EXPECT_TRUE(call("voice_native_set_volume", json{{"identity", "bob"}, {"pct", 150}}).ok);
  EXPECT_TRUE(call("voice_native_set_volume", json{{"identity", "dan"}, {"pct", 65535}}).ok);
  const Gains expected{{"bob", 1.5f}, {"dan", 2.0f}};
  EXPECT_EQ(session()->gains->gains, expected);
}

// The old microphone is closed before the new one opens, so a failed switch has nothing to go back
// to. The session and its playback go on, and the empty capture slot can be filled by a later
// switch.
TEST_F(VoiceSessionTest, AFailedInputSwitchLeavesTheSessionListenOnlyAndTheNextSwitchWorks) {
  connected();
  devices.input_error = "input audio device open timed out";
  auto reply = call("voice_native_set_input_device", json{{"deviceName", "alsa:stuck"}});
  EXPECT_EQ(reply.json, json("input audio device open timed out").dump());
  EXPECT_EQ(devices.running->load(), 1);  // only the playback remains; the old microphone closed
  EXPECT_FALSE(session()->capture_slot.value.has_value());

  devices.input_error.reset();
  EXPECT_TRUE(call("voice_native_set_input_device", json{{"deviceName", "alsa:good"}}).ok);
  EXPECT_EQ(devices.inputs_opened.back(), "alsa:good");
  EXPECT_EQ(devices.running->load(), 2);
}

// The switches are for different directions, yet they share one lock, so the input's open must not
// begin while the output's is held.
TEST_F(VoiceSessionTest, TwoSwitchesRunOneAfterTheOtherAndTheSecondDeviceStaysOpen) {
  connected();
  // False holds device opens back until the flag is set to true. It is installed after the connect
  // so that the connect's own opens are not held.
  devices.hold_opens = std::make_shared<std::atomic<bool>>(false);
  auto first = call_async("voice_native_set_output_device", json{{"deviceName", "alsa:one"}});
  ASSERT_TRUE(eventually([&] { return devices.opens_waiting.load() == 1; }));
  auto second = call_async("voice_native_set_input_device", json{{"deviceName", "alsa:two"}});
  // That something does not happen can't be polled for; the pause gives a second open time to show
  // up if the lock failed to stop it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(devices.opens_waiting.load(), 1);  // the second waits for the first to answer
  devices.hold_opens->store(true);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(devices.outputs_opened.back(), "alsa:one");
  EXPECT_EQ(devices.inputs_opened.back(), "alsa:two");
  // Each switch replaced the device of its own direction, so the count is back at two.
  EXPECT_EQ(devices.running->load(), 2);
}

// The session goes away while an open is in progress. The device then arrives with nowhere to go
// and must be closed by the switch, which still answers ok.
TEST_F(VoiceSessionTest, ADeviceOpenedWhileTheSessionStopsIsClosedAgain) {
  for (auto name : {"voice_native_set_input_device", "voice_native_set_output_device"}) {
    connected();
    devices.hold_opens = std::make_shared<std::atomic<bool>>(false);
    auto switching = call_async(name, json{{"deviceName", "alsa:new"}});
    ASSERT_TRUE(eventually([&] { return devices.opens_waiting.load() == 1; }));
    // The open is still held here, so a disconnect must get through without waiting for the
    // switch.
    EXPECT_TRUE(call("voice_native_disconnect").ok);
    devices.hold_opens->store(true);
    ASSERT_EQ(switching.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(switching.get().ok) << name;
    EXPECT_TRUE(eventually([&] { return devices.running->load() == 0; })) << name;
    devices.hold_opens.reset();
  }
}

// The session over the test configuration's ALSA devices instead of fakes.
struct VoiceSessionOnAlsaTest : VoiceSessionTest {
  // Replaces the base SetUp instead of extending it, because that one would install the fake
  // devices. The inherited TearDown still runs, but the fakes' thread count says nothing about the
  // ALSA threads here.
  void SetUp() override {
    testing::alsa_test_config();
    VoiceServices s;
    s.executor = threads.get_executor();
    s.pool = std::make_shared<async::BlockingPool>();
    s.connect = connector.connector();
    s.emit = emitted.sink();
    s.voice_host = "voice.example.org";
    commands.services = with_default_devices(std::move(s));
  }

  // The command's answer, which must come within `bound`.
  CommandReply answered_within(std::chrono::milliseconds bound, const std::string& name, json args = json::object()) {
    const auto began = std::chrono::steady_clock::now();
    auto reply = call(name, std::move(args));
    EXPECT_LT(std::chrono::steady_clock::now() - began, bound) << name;
    return reply;
  }
};

// A microphone that opens and then delivers nothing: switching away from it and back, connecting
// again (which stops the running session first) and disconnecting all answer within their bounds.
// The bounds are the sums of the audio layer's own (a stop that gives up on a stuck stream, a
// wait for hung streams, a wait for the device's report) with a second to spare: a command that
// hung would never answer, and a loaded machine may use what the audio layer allows.
TEST_F(VoiceSessionOnAlsaTest, CommandsAnswerWhileTheMicrophoneDeliversNothing) {
  const OpenTimings open;
  const auto switch_bound = audio_stop_wait + open.reap_wait + open.report_wait + 1s;
  // A second connect has a running session to stop as well as devices to open, so the waits count
  // twice. The first connect has nothing to stop and simply gets the same allowance.
  const auto connect_bound = 2 * (audio_stop_wait + open.reap_wait + open.report_wait) + 1s;
  // Has to be ready before the first connect opens the hushed microphone, and lives to the end of
  // the test because the microphone is opened three times.
  testing::HushedWriter writer;
  ASSERT_TRUE(writer.ok());
  json args = connect_args();
  args["inputDevice"] = "alsa:hushed";
  connector.add_room();
  EXPECT_TRUE(answered_within(connect_bound, "voice_native_connect", args).ok);
  // A microphone that opened fills the slot even though no samples have come from it.
  EXPECT_TRUE(session()->capture_slot.value.has_value());

  EXPECT_TRUE(answered_within(switch_bound, "voice_native_set_input_device", json{{"deviceName", "alsa:loud"}}).ok);
  EXPECT_TRUE(answered_within(switch_bound, "voice_native_set_input_device", json{{"deviceName", "alsa:hushed"}}).ok);
  connector.add_room();
  EXPECT_TRUE(answered_within(connect_bound, "voice_native_connect", args).ok);
  EXPECT_TRUE(answered_within(switch_bound, "voice_native_disconnect").ok);
  EXPECT_FALSE(session());
}

// Speech is reported at the first loud chunk, but silence only after 25 quiet ones in a row, so
// short pauses don't make the flag flicker. At 48000 samples a second a chunk of 480 is 10 ms,
// which makes the delay 250 ms.
TEST_F(VoiceSessionTest, SpeakingTurnsOnWithALoudChunkAndOffWithThe25thQuietOne) {
  auto room = connected();
  const std::vector<std::int16_t> loud(480, 3000);
  const std::vector<std::int16_t> quiet(480, 0);
  const std::size_t before = emitted.count("members");
  ASSERT_TRUE(devices.speak(loud));
  ASSERT_TRUE(eventually([&] { return emitted.count("members") == before + 1; }));
  EXPECT_EQ(emitted.last_members()[0]["speaking"], true);
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(devices.speak(quiet));
  // One loud and 24 quiet chunks make 25 frames. Waiting for them at the track's source keeps the
  // next check from running while chunks are still queued.
  ASSERT_TRUE(eventually([&] { return room->source->count() == 25; }));
  EXPECT_EQ(emitted.count("members"), before + 1);
  ASSERT_TRUE(devices.speak(quiet));
  ASSERT_TRUE(eventually([&] { return emitted.count("members") == before + 2; }));
  EXPECT_EQ(emitted.last_members()[0]["speaking"], false);
  ASSERT_TRUE(eventually([&] { return room->source->count() == 26; }));
  std::lock_guard lock(room->source->mutex);
  EXPECT_EQ(room->source->frames[0].samples, loud);
  EXPECT_EQ(room->source->frames[0].sample_rate, 48000u);
  EXPECT_EQ(room->source->frames[0].channels, 1u);
}

// The list sent by the mute command already shows the flag cleared, with no chunk in between. A
// loud chunk afterwards must neither set it again nor send another list.
TEST_F(VoiceSessionTest, MutingWhileSpeakingClearsTheFlagAtTheNextChunk) {
  connected();
  ASSERT_TRUE(devices.speak(std::vector<std::int16_t>(480, 3000)));
  ASSERT_TRUE(eventually([&] { return emitted.last_members()[0]["speaking"] == true; }));
  EXPECT_TRUE(call("voice_native_set_mute", json{{"muted", true}}).ok);
  auto members = emitted.last_members();
  EXPECT_EQ(members[0]["speaking"], false);
  EXPECT_EQ(members[0]["muted"], true);
  const std::size_t before = emitted.count("members");
  ASSERT_TRUE(devices.speak(std::vector<std::int16_t>(480, 3000)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(emitted.count("members"), before);  // muted speech is no speech and changes nothing
}

// The microphone's failure is not the connect's: playback runs alone, and the local member is
// listed although nothing is captured.
TEST_F(VoiceSessionTest, AListenOnlySessionStillListsTheLocalMember) {
  devices.input_error = "no input audio device (alsa:none)";
  auto room = connected();
  EXPECT_EQ(devices.running->load(), 1);
  ASSERT_EQ(emitted.count("members"), 1u);
  EXPECT_EQ(emitted.last_members()[0]["id"], "me");
}

// A device that cannot open at connect leaves its direction out: one line on standard error
// says which and why, the connect still succeeds and the other device runs.
TEST_F(VoiceSessionTest, ADeviceThatCannotOpenAtConnectWritesOneLineAndTheSessionGoesOn) {
  struct Case {
    std::optional<std::string> input_error;
    std::optional<std::string> output_error;
    std::string line;
  };
  const Case cases[] = {
      {"no input audio device (alsa:none)", std::nullopt,
       "voice capture unavailable (continuing listen-only): no input audio device (alsa:none)\n"},
      {std::nullopt, "output audio device open timed out",
       "voice playback unavailable: output audio device open timed out\n"},
  };
  for (const auto& c : cases) {
    // Both errors are assigned in each round, so an empty one clears what the round before had
    // set.
    devices.input_error = c.input_error;
    devices.output_error = c.output_error;
    connector.add_room();
    ::testing::internal::CaptureStderr();
    const auto reply = call("voice_native_connect", connect_args());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reply.ok) << reply.json;
    // The whole captured text is compared, so a second line, or a word about the device that did
    // open, fails the test too.
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(devices.running->load(), 1) << c.line;
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->capture_slot.value.has_value(), !c.input_error.has_value());
    EXPECT_EQ(s->playback_slot.value.has_value(), !c.output_error.has_value());
    call("voice_native_disconnect");
    EXPECT_TRUE(eventually([&] { return devices.running->load() == 0; }));
  }
}

// Goes around the call helper, whose wait on a future would hide an answer that came late.
TEST_F(VoiceSessionTest, SupportedIsAnsweredAtOnceWithoutAnyDevice) {
  devices.input_error = "no input audio device (alsa:none)";
  std::optional<CommandReply> reply;
  CommandCall c{"voice_native_supported", json::object(), [&](CommandReply r) { reply = std::move(r); }};
  ASSERT_TRUE(invoke_voice_command(commands, c));
  // Resolved before the call returned, on this thread.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, "true");
}

TEST_F(VoiceSessionTest, TheProgramsTablesMergeIntoThePagesCommands) {
  CommandContext program;
  program.modules.push_back(CommandModule{voice_command_table(commands), {}});
  auto merged = program_commands(program);
  ASSERT_TRUE(merged) << merged.error();
  // Counts the whole merged table, so adding or removing a command in it means changing this
  // number.
  EXPECT_EQ(merged->size(), 47u);
  // The voice table given twice is refused rather than served by whichever comes first.
  program.modules.push_back(program.modules.front());
  merged = program_commands(program);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "command `voice_native_connect` is given twice");
}

// Bad arguments must be refused before the command touches the session. Numbers are not converted:
// a fraction, null and the string "100" all fail as a percentage, and a single bad entry refuses
// the whole volume map.
TEST_F(VoiceSessionTest, ArgumentsAreReadBeforeAnythingRuns) {
  auto room = connected();
  auto running = session();
  const std::string prefix_pct = "invalid args `pct` for command `voice_native_set_volume`: ";
  const std::string prefix_volumes = "invalid args `volumes` for command `voice_native_connect`: ";
  struct Case {
    std::string name;
    json args;
    std::string text;  // exact, or the beginning when `prefix`
    bool prefix = false;
  };
  auto bad_volumes = [](json v) {
    auto a = connect_args();
    a["volumes"] = std::move(v);
    return a;
  };
  // Takes its object by value, so the key is erased from a copy. In the last case both the token
  // and the volumes are wrong, and the error names the token because it is read first.
  auto without = [](json a, const char* key) {
    a.erase(key);
    return a;
  };
  const std::vector<Case> cases = {
      {"voice_native_set_input_device", json::object(),
       "invalid args `deviceName` for command `voice_native_set_input_device`: command "
       "voice_native_set_input_device missing required key deviceName"},
      {"voice_native_set_volume", {{"identity", "b"}, {"pct", 65536}},
       prefix_pct + "invalid value: integer `65536`, expected a whole number from 0 to 65535"},
      {"voice_native_set_volume", {{"identity", "b"}, {"pct", -1}},
       prefix_pct + "invalid value: integer `-1`, expected a whole number from 0 to 65535"},
      {"voice_native_set_volume", {{"identity", "b"}, {"pct", 100.5}}, prefix_pct, true},
      {"voice_native_set_volume", {{"identity", "b"}, {"pct", nullptr}}, prefix_pct, true},
      {"voice_native_set_volume", {{"identity", "b"}, {"pct", "100"}}, prefix_pct, true},
      {"voice_native_set_volume", {{"pct", 5}},
       "invalid args `identity` for command `voice_native_set_volume`: command voice_native_set_volume missing "
       "required key identity"},
      {"voice_native_set_mute", {{"muted", "yes"}},
       "invalid args `muted` for command `voice_native_set_mute`: invalid type: a string \"yes\", expected a boolean"},
      {"voice_native_connect", bad_volumes(json::array()), prefix_volumes, true},
      {"voice_native_connect", bad_volumes(json{{"bob", 100}, {"eve", "x"}}), prefix_volumes, true},
      {"voice_native_connect", bad_volumes(json{{"bob", 70000}}), prefix_volumes, true},
      // The first key in reading order decides.
      {"voice_native_connect", without(bad_volumes(nullptr), "token"),
       "invalid args `token` for command `voice_native_connect`: command voice_native_connect missing required key token"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name << " " << c.args;
    const auto text = json::parse(reply.json).get<std::string>();
    if (c.prefix) {
      // rfind with position 0 matches only at the very start, which makes this a test for a
      // prefix.
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  // Nothing ran: the session is the same, its room still joined, no device changed.
  EXPECT_EQ(session(), running);
  EXPECT_EQ(room->closes.load(), 0);
  EXPECT_EQ(connector.calls.load(), 1);
  EXPECT_EQ(devices.inputs_opened.size(), 1u);
  // A refused switch must not leave the lock held, or later switches would wait for ever.
  EXPECT_FALSE(commands.state->switch_lock.locked());
}

// The age is measured on a clock the test sets. Lists stored at 0 are 4999 ms old at 4999 and
// still served; at 5000 the limit is reached and the devices are listed anew. That answer is
// stamped 5000, so at 9999 it is again 4999 ms old.
TEST_F(VoiceSessionTest, DeviceListsComeFromTheCacheForLessThanFiveSeconds) {
  testing::alsa_test_config();
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  // The services are copied and swapped as a whole, which puts the test's clock in without
  // changing the object the fixture built.
  auto services = std::make_shared<VoiceServices>(*commands.services);
  services->now = [clock] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load())); };
  commands.services = services;
  // A list that no enumeration of this machine would give marks an answer from the cache.
  const DeviceLists remembered{{{"alsa:gone", "Unplugged microphone"}}, {}};
  store_device_lists(*commands.state, services->now(), remembered);
  clock->store(4999);
  auto cached = call("voice_native_list_devices");
  EXPECT_TRUE(cached.ok);
  EXPECT_EQ(cached.json, device_lists_json(remembered));
  clock->store(5000);
  auto fresh = call("voice_native_list_devices");
  EXPECT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.json, device_lists_json(device_list_task()));
  EXPECT_EQ(json::parse(fresh.json)["outputs"][0], (json{{"deviceId", "alsa:broken"}, {"label", "Broken device"}}));
  // The new lists are the cache's from now on.
  clock->store(9999);
  EXPECT_EQ(call("voice_native_list_devices").json, fresh.json);
}

// The microphone test reads an ALSA test device, while the connect at the end uses the fixture's
// fakes. The connect has to end the test first, leaving its slot empty.
TEST_F(VoiceSessionTest, TheMicrophoneTestSendsLevelsAndAConnectStopsIt) {
  testing::alsa_test_config();
  auto started = call("voice_native_mic_test_start", json{{"deviceName", "alsa:loud"}});
  ASSERT_TRUE(started.ok) << started.json;
  auto levels = [&] {
    std::lock_guard lock(emitted.mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : emitted.seen)
      if (event == "voice-native-mic-level") out.push_back(payload);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !levels().empty(); }));
  EXPECT_EQ(levels().front(), 100);  // the tone is at 0.3125 of full scale
  {
    // The lock is confined to this block: the connect below needs the same mutex to stop the test,
    // and would wait for ever if it were still held.
    std::lock_guard lock(commands.state->mic_test.mutex);
    EXPECT_TRUE(commands.state->mic_test.value.has_value());
  }
  connected();
  std::lock_guard lock(commands.state->mic_test.mutex);
  EXPECT_FALSE(commands.state->mic_test.value.has_value());
}

// Room events.

struct RoomEventsTest : VoiceSessionTest {
  std::shared_ptr<testing::FakeRoom> room;
  // Holding the session here keeps it readable after its slot has been emptied, which the test of
  // a dropped room relies on.
  std::shared_ptr<VoiceSession> s;
  void SetUp() override {
    VoiceSessionTest::SetUp();
    room = connected({testing::participant("bob", "Bob", {testing::audio_track("TR_1"), testing::audio_track("TR_2")})});
    s = session();
  }
  // Pushes the event and returns before the session has handled it, so callers poll for the
  // effect. The returned track feeds audio through its stream. A video subscription carries a null
  // track in the event.
  std::shared_ptr<testing::FakeRemoteTrack> subscribe(const std::string& identity, const std::string& sid,
                                                      room::TrackKind kind = room::TrackKind::audio) {
    auto track = std::make_shared<testing::FakeRemoteTrack>(sid);
    auto publication = testing::audio_track(sid);
    publication.kind = kind;
    room->events->push(room::TrackSubscribed{testing::participant(identity, ""), publication,
                                             kind == room::TrackKind::audio ? track : nullptr});
    return track;
  }
  // Tells a missing queue (nullopt) from one that exists but has no samples yet. The samples are
  // copied under the lock, so the result does not change while the session goes on writing.
  std::optional<std::vector<std::int16_t>> queue(const std::string& key) {
    std::lock_guard lock(s->queues->mutex);
    auto it = s->queues->queues.find(key);
    if (it == s->queues->queues.end()) return std::nullopt;
    return std::vector<std::int16_t>(it->second.samples.begin(), it->second.samples.end());
  }
  std::size_t remote_tasks() {
    std::lock_guard lock(s->remote_tasks.mutex);
    return s->remote_tasks.value.size();
  }
};

TEST_F(RoomEventsTest, AVideoTrackChangesNothing) {
  const std::size_t before = emitted.size();
  subscribe("bob", "TR_video", room::TrackKind::video);
  // Events are handled in order, so once the join's list has arrived the video event has been
  // dealt with too. Exactly one new event then means that the video sent none.
  room->events->push(room::ParticipantJoined{testing::participant("eve", "Eve")});
  ASSERT_TRUE(eventually([&] { return emitted.size() == before + 1; }));  // the join's list only
  EXPECT_FALSE(queue("TR_video"));
  EXPECT_EQ(remote_tasks(), 0u);
}

// Pushing 4500 ones and 4500 twos makes 9000 samples, 1800 over the limit. The oldest go first,
// which leaves 2700 ones in front of the 4500 twos.
TEST_F(RoomEventsTest, ATracksQueueKeepsTheNewest7200Samples) {
  auto track = subscribe("bob", "TR_1");
  ASSERT_TRUE(eventually([&] { return queue("TR_1").has_value(); }));
  track->stream->push(4500, 1);
  track->stream->push(4500, 2);
  ASSERT_TRUE(eventually([&] { auto q = queue("TR_1"); return q && q->size() == 7200 && q->back() == 2; }));
  auto q = *queue("TR_1");
  EXPECT_EQ(std::count(q.begin(), q.end(), 1), 2700);
  EXPECT_EQ(q.front(), 1);
}

// A second subscription under the same key ends the old reader and closes its stream but keeps the
// samples waiting: 480 old and 480 new make 960. A cleared queue would stop at 480.
TEST_F(RoomEventsTest, SubscribingAKeyAgainReplacesItsTaskAndKeepsItsQueue) {
  auto old_track = subscribe("bob", "TR_1");
  old_track->stream->push(480, 7);
  ASSERT_TRUE(eventually([&] { auto q = queue("TR_1"); return q && q->size() == 480; }));
  auto new_track = subscribe("bob", "TR_1");
  EXPECT_TRUE(eventually([&] { return old_track->stream->closed.load(); }));
  new_track->stream->push(480, 8);
  ASSERT_TRUE(eventually([&] { auto q = queue("TR_1"); return q && q->size() == 960; }));
  EXPECT_EQ(remote_tasks(), 1u);
}

// Removal goes by the member's identity, so both of Bob's tracks go while Carol's stays, and he is
// dropped from the active speakers as well.
TEST_F(RoomEventsTest, AMemberWhoLeavesTakesAllTheirTracksAndTasks) {
  auto one = subscribe("bob", "TR_1");
  auto two = subscribe("bob", "TR_2");
  auto other = subscribe("carol", "TR_3");
  room->events->push(room::ActiveSpeakersChanged{{testing::participant("bob", "Bob")}});
  ASSERT_TRUE(eventually([&] { return remote_tasks() == 3u && emitted.last_members()[1]["speaking"] == true; }));
  // The member list is read from the room, so the room has to forget him before the event is
  // handled.
  room->set_remotes({});
  room->events->push(room::ParticipantLeft{testing::participant("bob", "Bob")});
  ASSERT_TRUE(eventually([&] { return remote_tasks() == 1u; }));
  EXPECT_FALSE(queue("TR_1"));
  EXPECT_FALSE(queue("TR_2"));
  EXPECT_TRUE(queue("TR_3"));
  EXPECT_TRUE(eventually([&] { return one->stream->closed.load() && two->stream->closed.load(); }));
  std::lock_guard lock(s->active_speakers.mutex);
  EXPECT_TRUE(s->active_speakers.value.empty());
}

// A frame can still arrive after its track was unsubscribed. The reader may write to an existing
// queue but must not create one, or the removed track would come back.
TEST_F(RoomEventsTest, AFrameAfterTheQueueWasRemovedDoesNotMakeItAgain) {
  auto track = subscribe("bob", "TR_1");
  ASSERT_TRUE(eventually([&] { return queue("TR_1").has_value(); }));
  room->events->push(room::TrackUnsubscribed{testing::participant("bob", ""), testing::audio_track("TR_1")});
  ASSERT_TRUE(eventually([&] { return !queue("TR_1").has_value(); }));
  track->stream->push(480);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(queue("TR_1"));
  EXPECT_EQ(remote_tasks(), 0u);
}

// The room may name the local member as a speaker while the track is muted. The list hides that
// but the session remembers it, so undeafening shows it without a new room event.
TEST_F(RoomEventsTest, MutedLocalMemberIsNeverShownSpeaking) {
  EXPECT_TRUE(call("voice_native_set_deafen", json{{"deafened", true}}).ok);
  room->events->push(room::ActiveSpeakersChanged{{room->local, testing::participant("bob", "Bob")}});
  ASSERT_TRUE(eventually([&] { return emitted.last_members()[1]["speaking"] == true; }));
  EXPECT_EQ(emitted.last_members()[0]["speaking"], false);
  EXPECT_TRUE(call("voice_native_set_deafen", json{{"deafened", false}}).ok);
  EXPECT_EQ(emitted.last_members()[0]["speaking"], true);  // the room lists us as speaking
}

TEST_F(RoomEventsTest, AListReadBeforeAChangeNeverFollowsTheListReadAfterIt) {
  // One list is read while the local member speaks and is held up before it goes out; the
  // speaking stops and a second list is made meanwhile. The page must end on the newer one.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first = true;
  room->listing = [&] {
    // Holds up the first reading of the list; exchange lets a single caller through to the wait,
    // so the second list is free to run.
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  s->local_speaking = true;
  std::thread older([&] { emit_voice_state(*commands.services, *s); });
  // Makes sure the older list is really being read before the flag changes, otherwise both lists
  // could see the new value.
  entered.get_future().wait();
  s->local_speaking = false;
  std::thread newer([&] { emit_voice_state(*commands.services, *s); });
  std::this_thread::sleep_for(100ms);  // time for the newer list to overtake, were it allowed to
  // Has to come before the joins, because the older thread returns only once it is released.
  release.set_value();
  older.join();
  newer.join();
  EXPECT_EQ(emitted.last_members()[0]["speaking"], false);
}

// The drop shows itself twice, as an event and as the end of the event stream, but the page must
// hear of it once. The session clears its own slot and stops its devices without a command.
TEST_F(RoomEventsTest, TheRoomDroppingSendsExactlyOneDisconnectedAndFreesTheSlot) {
  room->events->push(room::Disconnected{"server closed"});
  room->events->close();
  ASSERT_TRUE(eventually([&] { return emitted.count("disconnected") == 1; }));
  EXPECT_TRUE(eventually([&] { return !session(); }));
  EXPECT_TRUE(eventually([&] { return devices.running->load() == 0; }));
  EXPECT_TRUE(s->ended.load());
  EXPECT_EQ(room->closes.load(), 0);  // the connection is already gone
  // A new connect works at once.
  auto next = connected();
  EXPECT_TRUE(session());
  // Leaves time for a late second notice, which would also reach the page after the new session
  // had begun.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(emitted.count("disconnected"), 1u);
}

// Leaving by command closes the room and joins the device threads before it answers, so both are
// read without polling. The page asked for this itself and gets no disconnected event.
TEST_F(RoomEventsTest, LeavingSendsNoDisconnected) {
  EXPECT_TRUE(call("voice_native_disconnect").ok);
  EXPECT_EQ(room->closes.load(), 1);
  EXPECT_EQ(devices.running->load(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(emitted.count("disconnected"), 0u);
}

}  // namespace
}  // namespace kelo::voice
