/*
 * Checks how a voice session is shut down and the helpers around it: repeated stop and abort
 * calls, the gain rule, the device list cache and the bounded chunk channel. The session tests
 * fill just the fields a case needs, call the function, then look at those fields or at the
 * receiving end of the channel. The cache test passes its own time points, so it needs no
 * sleeping.
 */
#include "voice/voice_state.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kelo::voice {
namespace {

using namespace std::chrono_literals;

// The slot and the lambda each hold a reference to the same control, so the control lives on while
// the thread is parked on it, even if the slot goes first.
AudioThreadSlot parked_slot() {
  auto control = std::make_shared<AudioThreadControl>();
  return AudioThreadSlot(control, spawn_audio_thread(control, [control] { park_audio_thread(*control); }));
}

TEST(SignalSessionStop, EndsCaptureAndAsksBothThreadsToStopTwiceAsOnce) {
  VoiceSession session;
  auto channel = make_chunk_channel();
  session.capture_sender.value = std::move(channel.sender);
  session.capture_slot.value = parked_slot();
  session.playback_slot.value = parked_slot();

  signal_session_stop(session);
  signal_session_stop(session);
  EXPECT_TRUE(session.ended.load());
  EXPECT_FALSE(session.capture_sender.value.has_value());
  // The sender was the last one: the capture task would see the end now.
  EXPECT_FALSE(channel.receiver.receive_for(1s));
  for (auto* slot : {&session.capture_slot, &session.playback_slot}) {
    ASSERT_TRUE(slot->value.has_value());  // the slots stay in place
    EXPECT_TRUE(slot->value->control()->closing.load());
    stop_audio_thread(std::move(*slot->value));  // joins at once: the thread was released
  }
}

TEST(SignalSessionStop, ListenOnlySessionStillEndsTheChannel) {
  VoiceSession session;
  auto channel = make_chunk_channel();
  session.capture_sender.value = std::move(channel.sender);
  signal_session_stop(session);
  EXPECT_FALSE(channel.receiver.receive_for(1s));
}

TEST(AbortSessionTasks, AbortsCaptureAndEveryRemoteTaskOnce) {
  VoiceSession session;
  int capture = 0, remote = 0;
  session.capture_task_handle.value = TaskHandle{[&] { ++capture; }};
  session.remote_tasks.value["a"] = TaskHandle{[&] { ++remote; }};
  session.remote_tasks.value["b"] = TaskHandle{[&] { ++remote; }};
  abort_session_tasks(session);
  // The second call must find nothing left to abort; otherwise the counters would read 2 and 4
  // instead of 1 and 2.
  abort_session_tasks(session);
  EXPECT_EQ(capture, 1);
  EXPECT_EQ(remote, 2);
  EXPECT_TRUE(session.remote_tasks.value.empty());
}

TEST(GainsFromVolumes, AppliesTheGainRule) {
  // Volumes are percentages: 150 becomes 1.5, while 300 would be 3.0 and is held at 2.0.
  const Gains gains = gains_from_volumes({{"a", 0}, {"b", 150}, {"c", 300}});
  EXPECT_EQ(gains, (Gains{{"a", 0.0f}, {"b", 1.5f}, {"c", 2.0f}}));
  EXPECT_TRUE(gains_from_volumes({}).empty());
}

TEST(DeviceCache, FreshForLessThanFiveSeconds) {
  VoiceState state;
  // Starting 100 s in keeps t0 - 1s, used below, after the clock's epoch.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_FALSE(fresh_device_lists(state, t0));
  const DeviceLists lists{{{"alsa:mic", "Mic"}}, {}};
  store_device_lists(state, t0, lists);
  EXPECT_EQ(fresh_device_lists(state, t0 + 4999ms), lists);
  EXPECT_FALSE(fresh_device_lists(state, t0 + 5s));
  EXPECT_EQ(fresh_device_lists(state, t0 - 1s), lists);  // a reading before the store counts as age 0
}

TEST(ChunkChannel, HoldsThirtyTwoChunksAndEndsWithTheLastSender) {
  auto channel = make_chunk_channel();
  std::size_t accepted = 0;
  // Nobody receives yet, so try_send has to refuse the last 8 of the 40 chunks rather than wait
  // for room.
  for (int i = 0; i < 40; ++i) accepted += channel.sender.try_send(Chunk(chunk_samples, 1)) ? 1 : 0;
  EXPECT_EQ(accepted, chunk_channel_capacity);
  ChunkSender copy = channel.sender;
  channel.sender.reset();
  EXPECT_EQ(channel.receiver.waiting(), 32u);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(channel.receiver.receive_for(0ms));
  EXPECT_FALSE(channel.receiver.receive_for(50ms));  // the copy still sends: nothing, not the end
  copy.reset();
  EXPECT_FALSE(channel.receiver.receive_for(10s));   // ends at once, without waiting 10 s
}

}  // namespace
}  // namespace kelo::voice
