#include "voice/mic_test.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "tests/runtime/run_async.hpp"
#include "tests/voice/alsa_fixture.hpp"

namespace kelo::voice {
namespace {

using namespace std::chrono_literals;

TEST(MicLevel, Table) {
  struct Case {
    double rms;
    int level;
  };
  const Case cases[] = {{0.3125, 100}, {0.03, 10}, {0.0, 0}, {1.0, 100}, {0.0015625, 1}, {0.00156, 0}};
  for (const auto& c : cases) EXPECT_EQ(mic_level(c.rms * c.rms * 2400, 2400), c.level) << c.rms;
  EXPECT_EQ(mic_level(0.0, 0), 0);
}

struct Levels {
  std::mutex mutex;
  std::vector<int> seen;
  MicLevelSink sink() {
    return [this](int level) {
      std::lock_guard lock(mutex);
      seen.push_back(level);
    };
  }
  std::vector<int> wait_for(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= n) return seen;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    return seen;
  }
};

struct MicTestFixture : ::testing::Test {
  boost::asio::thread_pool threads{2};
  async::BlockingPool pool;
  VoiceState state;
  Levels levels;

  // A level meter may still be finishing its last chunk; it must not outlive `levels`.
  ~MicTestFixture() override { threads.join(); }

  tl::expected<void, std::string> start(const std::string& device, MicTestTimings timings = {}) {
    testing::alsa_test_config();
    return testing::run_task(threads, mic_test_start(state, pool, device, levels.sink(), timings));
  }
  void stop() { testing::run_task(threads, stop_mic_test(state, pool)); }
};

// A tone read from a file gives its level every fifth chunk: RMS 0.3125 reads 100, 0.03 reads 10.
TEST_F(MicTestFixture, ToneLevels) {
  struct Case {
    const char* device;
    int level;
  };
  for (const auto& c : {Case{"alsa:loud", 100}, Case{"alsa:soft", 10}}) {
    levels.seen.clear();
    auto started = start(c.device);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(state.mic_test.value.has_value());
    const auto seen = levels.wait_for(3);
    ASSERT_GE(seen.size(), 3u) << c.device;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], c.level) << c.device;
    stop();
    EXPECT_FALSE(state.mic_test.value.has_value());
  }
}

// A device that opens but delivers nothing: "no_input" within the wait for the first chunk and
// the stop's bound, though the device never lets go while the test runs; no test stays installed.
TEST_F(MicTestFixture, NoChunksIsNoInput) {
  testing::HushedWriter writer;
  ASSERT_TRUE(writer.ok());
  const auto began = std::chrono::steady_clock::now();
  auto started = start("alsa:hushed", MicTestTimings{300ms, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no_input");
  EXPECT_FALSE(state.mic_test.value.has_value());
  EXPECT_TRUE(levels.seen.empty());
}

// A device that gives a little sound and then stops moving: the test starts, and its stop still
// answers within its bound.
TEST_F(MicTestFixture, StopAnswersWhenTheDeviceStopsMoving) {
  testing::HushedWriter writer;
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.feed(testing::sine_tone(0.3125, 0.1)));
  ASSERT_TRUE(start("alsa:hushed"));
  ASSERT_TRUE(state.mic_test.value.has_value());
  const auto began = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_FALSE(state.mic_test.value.has_value());
}

TEST_F(MicTestFixture, FailedOpenKeepsItsTextAndInstallsNothing) {
  auto started = start("alsa:broken");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("default input config: ")) << started.error();
  EXPECT_FALSE(state.mic_test.value.has_value());
}

TEST_F(MicTestFixture, SecondStartStopsTheFirstAndStopWithoutTestCounts) {
  ASSERT_TRUE(start("alsa:loud"));
  const auto first_control = state.mic_test.value->control();
  ASSERT_TRUE(start("alsa:soft"));
  EXPECT_TRUE(first_control->closing.load());
  EXPECT_NE(state.mic_test.value->control(), first_control);
  stop();
  const auto before = state.mic_generation.load();
  stop();  // nothing installed: answers at once, the counter moves all the same
  EXPECT_EQ(state.mic_generation.load(), before + 1);
}

TEST(TakeMicTestAudio, RequestsTheStopWithoutWaiting) {
  VoiceState state;
  auto control = std::make_shared<AudioThreadControl>();
  std::thread thread = spawn_audio_thread(control, [control] { park_audio_thread(*control); });
  state.mic_test.value.emplace(control, std::move(thread));
  auto taken = take_mic_test_audio(state);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(control->closing.load());
  EXPECT_FALSE(state.mic_test.value.has_value());
  EXPECT_EQ(state.mic_generation.load(), 1u);
  stop_audio_thread(std::move(*taken));
}

}  // namespace
}  // namespace kelo::voice
