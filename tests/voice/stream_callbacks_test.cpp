#include <vector>

#include <gtest/gtest.h>

#include "voice/audio_threads.hpp"

namespace kelo::voice {
namespace {

// The two steps are inverse ratios: capture moves 44100 / 48000 = 0.91875 device frames for each
// 48 kHz sample, playback 48000 / 44100 for each device frame. A channel count of 0 is raised to
// 1.
TEST(StreamStates, StepsForA44100HzDevice) {
  auto capture = make_capture_state(SampleFormat::I16, 0, 44100, std::make_shared<AudioThreadControl>(),
                                    make_flag(), make_flag(), {});
  EXPECT_DOUBLE_EQ(capture.converter.step, 0.91875);
  EXPECT_EQ(capture.converter.channels, 1u);
  auto playback = make_playback_state(SampleFormat::I16, 0, 44100, make_flag(), std::make_shared<SharedQueues>(),
                                      std::make_shared<SharedGains>());
  EXPECT_DOUBLE_EQ(playback.step, 48000.0 / 44100.0);
  EXPECT_EQ(playback.channels, 1u);
}

// Muted, deafened or closing: nothing is converted, and the partial chunk and the read position
// wait for the first buffer after the flag clears.
TEST(CaptureCallback, GatesLeaveTheStateAsItWas) {
  auto channel = make_chunk_channel();
  auto control = std::make_shared<AudioThreadControl>();
  auto muted = make_flag();
  auto deafened = make_flag();
  auto state = make_capture_state(SampleFormat::I16, 1, 96000, control, muted, deafened, channel.sender);
  // At 96000 Hz the step is 2, so 601 mono samples are read at 0, 2, ... 600, which gives 301
  // samples. The next read would be at 602, which is position 1 in the following buffer. The odd
  // length matters: 600 samples would leave position 0, and a reset could not be told from a kept
  // position.
  std::vector<std::int16_t> buffer(601, 1000);
  const auto bytes = std::as_bytes(std::span(buffer));
  capture_callback(state, bytes);
  ASSERT_EQ(state.converter.pending.size(), 301u);
  const double position = state.converter.position;
  EXPECT_DOUBLE_EQ(position, 1.0);

  // Each flag is cleared before the next is set, so each gate is shown to work by itself.
  for (auto* flag : {muted.get(), deafened.get()}) {
    flag->store(true);
    capture_callback(state, bytes);
    EXPECT_EQ(state.converter.pending.size(), 301u);
    EXPECT_DOUBLE_EQ(state.converter.position, position);
    flag->store(false);
  }
  request_stop(*control);
  capture_callback(state, bytes);
  EXPECT_EQ(state.converter.pending.size(), 301u);
  EXPECT_EQ(channel.receiver.waiting(), 0u);
}

TEST(PlaybackCallback, MixesIntoEveryChannelAndDrainsWhileDeafened) {
  auto queues = std::make_shared<SharedQueues>();
  auto gains = std::make_shared<SharedGains>();
  auto deafened = make_flag();
  append_remote_samples(queues->queues, "t", "a", std::vector<std::int16_t>(10, 16384));
  auto state = make_playback_state(SampleFormat::F32, 2, 48000, deafened, queues, gains);
  // The 9.0 filling shows up any sample the callback fails to write. Eight floats in two channels
  // are four frames, so four queued samples are used; 16384 / 32768 gives 0.5, heard one frame
  // late after a first silent frame.
  std::vector<float> out(8, 9.0f);
  playback_callback(state, std::as_writable_bytes(std::span(out)));
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));

  // The buffer still holds 0.5 from the first call, so the zeros prove that silence was written
  // over it.
  deafened->store(true);
  playback_callback(state, std::as_writable_bytes(std::span(out)));
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
  EXPECT_EQ(queues->queues.at("t").samples.size(), 2u);  // 10 - 4 - 4: drained in step with time
}

}  // namespace
}  // namespace kelo::voice
