#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/voice/alsa_fixture.hpp"
#include "voice/alsa_host.hpp"
#include "voice/audio_threads.hpp"
#include "voice/voice_state.hpp"

namespace kelo::voice {
namespace {

using namespace std::chrono_literals;

// The devices `aplay -L` or `arecord -L` names, read as the launcher reads hints.
std::vector<AudioDeviceInfo> reference_devices(const char* tool) {
  std::vector<AudioDeviceInfo> out;
  const auto run = testing::run_shell(std::string(tool) + " -L 2>/dev/null", std::chrono::seconds(30));
  std::istringstream lines(run.output.text);
  bool want_description = false;
  for (std::string s; std::getline(lines, s);) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
    if (!s.empty() && s[0] != ' ') {
      out.push_back({s, s, true, true});
      want_description = true;
    } else if (want_description && !out.empty()) {
      out.back().description = s.substr(s.find_first_not_of(' '));
      want_description = false;
    }
  }
  return out;
}

TEST(DeviceListTask, MatchesTheSystemToolsOverATestConfiguration) {
  testing::alsa_test_config();
  const DeviceLists lists = device_list_task();
  EXPECT_EQ(lists.inputs, list_audio_devices(reference_devices("arecord")));
  EXPECT_EQ(lists.outputs, list_audio_devices(reference_devices("aplay")));
  const std::vector<VoiceDevice> expected = {
      {"alsa:broken", "Broken device"}, {"alsa:hushed", "Hushed device"}, {"alsa:loud", "Loud tone"},
      {"alsa:soft", "Soft tone"},       {"alsa:stuck", "Stuck device"},   {"alsa:speaker", "Test speaker"},
      {"alsa:burst", "Tone then silence"},
  };
  EXPECT_EQ(lists.outputs, expected);
}

TEST(ResolveAudioDevice, NameDescriptionOrDefault) {
  testing::alsa_test_config();
  struct Case {
    std::string wanted;
    std::string pcm;
  };
  const Case cases[] = {
      {"", "default"},          {"default", "default"},   {"alsa:loud", "loud"},
      {"loud", "loud"},         {"Soft tone", "soft"},    {"alsa:nothing", "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_audio_device(StreamDirection::Capture, c.wanted).pcm, c.pcm) << c.wanted;
  }
}

TEST(OpenInputDevice, DeliversChunksOfTheToneAndNothingWhileMuted) {
  testing::alsa_test_config();
  auto channel = make_chunk_channel();
  auto muted = make_flag(false);
  auto slot = open_input_device("alsa:loud", muted, make_flag(false), channel.sender);
  ASSERT_TRUE(slot) << slot.error();
  double sum = 0.0;
  std::size_t count = 0;
  for (int i = 0; i < 10; ++i) {
    auto chunk = channel.receiver.receive_for(2s);
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->size(), chunk_samples);
    for (auto s : *chunk) sum += (s / 32768.0) * (s / 32768.0);
    count += chunk->size();
  }
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(count)), 0.3125, 0.002);

  muted->store(true);
  std::this_thread::sleep_for(100ms);  // a buffer already being converted may still finish
  while (channel.receiver.receive_for(0ms)) {
  }
  EXPECT_FALSE(channel.receiver.receive_for(200ms));
  stop_audio_thread(std::move(*slot));
}

TEST(OpenOutputDevice, PlaysTheWeightedQueueIntoEveryChannel) {
  const auto& config = testing::alsa_test_config();
  auto queues = std::make_shared<SharedQueues>();
  auto gains = std::make_shared<SharedGains>();
  gains->gains["alice"] = 0.5f;
  const std::vector<std::int16_t> voice(4800, 16384);
  append_remote_samples(queues->queues, "track", "alice", voice);
  auto slot = open_output_device("alsa:speaker", make_flag(false), queues, gains);
  ASSERT_TRUE(slot) << slot.error();
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(queues->mutex);
      if (queues->queues.at("track").samples.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(50ms);
  stop_audio_thread(std::move(*slot));

  // The default playback configuration: two channels of signed 16-bit samples.
  const std::string played = testing::read_file(config.played);
  std::vector<std::int16_t> samples(played.size() / 2);
  std::memcpy(samples.data(), played.data(), samples.size() * 2);
  ASSERT_GE(samples.size(), 2u * 4801);
  std::size_t voiced = 0;
  for (std::size_t f = 0; f + 1 < samples.size(); f += 2) {
    EXPECT_EQ(samples[f], samples[f + 1]) << f;
    if (samples[f] == 8192) ++voiced;
    else EXPECT_EQ(samples[f], 0) << f;
  }
  EXPECT_EQ(voiced, 4800u);
  EXPECT_EQ(samples[0], 0);  // the mix runs one sample behind the queue
}

// A switch closes the old device first and goes on into the same channel with the same flags.
TEST(SwitchInputDevice, ClosesTheOldDeviceAndFeedsTheSameChannel) {
  testing::alsa_test_config();
  auto channel = make_chunk_channel();
  auto muted = make_flag(false);
  auto deafened = make_flag(false);
  auto first = open_input_device("alsa:loud", muted, deafened, channel.sender);
  ASSERT_TRUE(first) << first.error();
  const auto old_control = first->control();
  ASSERT_TRUE(channel.receiver.receive_for(2s));

  auto second = switch_input_device(std::move(*first), "Soft tone", muted, deafened, channel.sender);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(old_control->closing.load());
  while (channel.receiver.receive_for(0ms)) {
  }
  double sum = 0.0;
  std::size_t count = 0;
  for (int i = 0; i < 5; ++i) {
    auto chunk = channel.receiver.receive_for(2s);
    ASSERT_TRUE(chunk);
    for (auto x : *chunk) sum += (x / 32768.0) * (x / 32768.0);
    count += chunk->size();
  }
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(count)), 0.03, 0.002);
  stop_audio_thread(std::move(*second));
}

TEST(OpenInputDevice, AFailingDeviceReportsAtOnce) {
  testing::alsa_test_config();
  ::testing::internal::CaptureStderr();
  auto slot = open_input_device("alsa:broken", make_flag(), make_flag(), make_chunk_channel().sender);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(slot);
  EXPECT_TRUE(slot.error().starts_with("default input config: ")) << slot.error();
  EXPECT_NE(err.find("voice capture init failed: " + slot.error()), std::string::npos) << err;
  EXPECT_EQ(hung_audio_thread_count(), 0u);
}

// A device whose open never completes: the open gives up, the thread is kept as hung, the next
// open waits for it a while and goes on; once the device answers, the thread ends by itself and
// the open after that joins it quietly.
TEST(OpenInputDevice, HungOpenTimesOutAndIsReapedLater) {
  const auto& config = testing::alsa_test_config();
  OpenTimings timings{300ms, 200ms, 20ms};
  auto stuck = open_input_device("alsa:stuck", make_flag(), make_flag(), make_chunk_channel().sender, timings);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "input audio device open timed out");
  EXPECT_EQ(hung_audio_thread_count(), 1u);

  // Still hung after the short reaping wait; a generous report wait for the working device, so
  // a loaded machine cannot make it time out.
  const OpenTimings short_reap{3000ms, 200ms, 20ms};
  ::testing::internal::CaptureStderr();
  auto next = open_input_device("alsa:loud", make_flag(), make_flag(), make_chunk_channel().sender, short_reap);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "voice: 1 audio device open(s) still hung; opening anyway\n"),
            std::string::npos);
  ASSERT_TRUE(next) << next.error();
  stop_audio_thread(std::move(*next));

  // Give the stuck open its writer, then take it away: the device answers, finds its stop
  // already requested and closes at once.
  int writer = -1;
  for (int i = 0; i < 100 && writer < 0; ++i) {
    writer = ::open(config.stuck_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0);
  ::close(writer);

  OpenTimings patient{3000ms, 3000ms, 20ms};
  ::testing::internal::CaptureStderr();
  auto after = open_input_device("alsa:loud", make_flag(), make_flag(), make_chunk_channel().sender, patient);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("still hung"), std::string::npos);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(hung_audio_thread_count(), 0u);
  stop_audio_thread(std::move(*after));
}

// A device that opens and then delivers nothing: the stop still answers within its bound, in
// either direction of the switch, and a stream that stays stuck in the device is kept as hung
// until the device lets go; the next open then joins it without a notice.
TEST(StopAudioThread, AStreamWhoseDeviceDeliversNothingStillStops) {
  testing::alsa_test_config();
  auto writer = std::make_unique<testing::HushedWriter>();
  ASSERT_TRUE(writer->ok());
  auto channel = make_chunk_channel();
  auto hushed = open_input_device("alsa:hushed", make_flag(), make_flag(), channel.sender);
  ASSERT_TRUE(hushed) << hushed.error();
  EXPECT_FALSE(channel.receiver.receive_for(200ms));
  // Stopped before it reaches the device's read, a stream ends at once: only one stuck in the
  // read tells what this test is about.
  const auto stuck_in_reads = [](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testing::threads_reading_hushed() != count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return testing::threads_reading_hushed() == count;
  };
  ASSERT_TRUE(stuck_in_reads(1));

  // The switch away stops the silent stream first, then opens the working device. Its bound is
  // the audio layer's own (the stop, the wait for hung streams, the wait for the device's report)
  // with a second to spare.
  const OpenTimings open;
  const auto switch_bound = audio_stop_wait + open.reap_wait + open.report_wait + 1s;
  auto slot = std::make_shared<std::optional<AudioThreadSlot>>(std::move(*hushed));
  auto switched = std::make_shared<std::optional<tl::expected<AudioThreadSlot, std::string>>>();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(testing::returns_within(switch_bound, [slot, switched, sender = channel.sender] {
    *switched = switch_input_device(std::move(*slot), "alsa:loud", make_flag(), make_flag(), sender);
  }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(switched->has_value());
  ASSERT_TRUE(**switched) << (*switched)->error();
  EXPECT_NE(err.find("voice: audio thread did not stop within 500 ms"), std::string::npos) << err;
  EXPECT_EQ(hung_audio_thread_count(), 1u);
  EXPECT_TRUE(channel.receiver.receive_for(2s));

  // And back to the silent device, then its stop alone.
  *slot = std::move(***switched);
  EXPECT_TRUE(testing::returns_within(switch_bound, [slot, switched, sender = channel.sender] {
    *switched = switch_input_device(std::move(*slot), "alsa:hushed", make_flag(), make_flag(), sender);
  }));
  ASSERT_TRUE(**switched) << (*switched)->error();
  *slot = std::move(***switched);
  ASSERT_TRUE(stuck_in_reads(2));
  auto stopped = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(testing::returns_within(2s, [slot, stopped] { stopped->store(stop_audio_thread(std::move(**slot))); }));
  EXPECT_FALSE(stopped->load());
  EXPECT_EQ(hung_audio_thread_count(), 2u);

  writer.reset();
  ::testing::internal::CaptureStderr();
  auto after = open_input_device("alsa:loud", make_flag(), make_flag(), channel.sender, OpenTimings{3000ms, 3000ms, 20ms});
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("still hung"), std::string::npos);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(hung_audio_thread_count(), 0u);
  EXPECT_TRUE(stop_audio_thread(std::move(*after)));
}

TEST(AudioThreadControl, StopBeforeParkingReturnsAtOnceAndReleaseEndsTheThread) {
  auto control = std::make_shared<AudioThreadControl>();
  request_stop(*control);
  park_audio_thread(*control);  // would wait forever otherwise
  EXPECT_TRUE(control->closing.load());

  auto second = std::make_shared<AudioThreadControl>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    AudioThreadSlot slot(second, spawn_audio_thread(second, [second, ended] {
                           park_audio_thread(*second);
                           ended->store(true);
                         }));
  }  // released without waiting
  for (int i = 0; i < 200 && !ended->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace kelo::voice
