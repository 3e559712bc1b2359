// The voice paths per second of audio: capture (a 48 kHz stereo float device to 10 ms chunks
// through the chunk channel) and the playback mix of 8 remote members to a stereo 16-bit device.
// Reported as the share of one core that one second of audio costs (goal: under 1 %), beside a
// reference in the same run: copying the same device audio with memcpy.
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "voice/audio_threads.hpp"
#include "voice/chunk_channel.hpp"
#include "voice/playback_mix.hpp"

namespace {

using namespace kelo::voice;

constexpr std::size_t buffer_frames = 480;   // 10 ms at 48 kHz
// 100 buffers of 480 frames are 48,000 frames, one second at 48 kHz. Both constants have to change
// together to keep that.
constexpr std::size_t buffers_per_second = 100;

// Prints the result line when static objects are destroyed, provided capture and mix both ran. The
// memcpy share is not required and shows as 0 when that benchmark was filtered out.
struct Summary {
  double capture = 0;
  double mix = 0;
  double copy = 0;
  ~Summary() {
    if (capture > 0 && mix > 0) {
      std::printf("%s\n", fmt::format("voice: capture {:.3f} % of a core, mix of 8 members {:.3f} % of a core "
                                      "(goal < 1 %); memcpy of the same audio {:.4f} %",
                                      capture, mix, copy)
                              .c_str());
    }
  }
} summary;

// Counts only the calling thread's CPU time, so waiting and the work of other threads are left
// out.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `one_second` per iteration and reports its CPU time as a share of one core.
template <class F>
void per_second_of_audio(benchmark::State& state, double& best, F&& one_second) {
  // The work has to run on this thread to be counted. A mean of 0.002 s of CPU time for one second
  // of audio is reported as 0.2 %.
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    one_second();
    total += thread_cpu_seconds() - start;
    ++runs;
  }
  if (runs == 0) return;
  const double percent = total / static_cast<double>(runs) * 100.0;
  state.counters["core_%"] = percent;
  // A lower share is better, so the minimum is kept; 0 stands for no result yet.
  if (best == 0 || percent < best) best = percent;
}

void BM_VoiceCapture(benchmark::State& state) {
  // One device buffer: 480 frames of two interleaved channels, 960 samples.
  std::vector<float> device(buffer_frames * 2);
  // A repeating pattern from -0.5 to 0.495, so the capture path works on changing samples and not
  // on silence.
  for (std::size_t i = 0; i < device.size(); ++i) device[i] = static_cast<float>((i * 37) % 200) / 200.0f - 0.5f;
  const auto bytes = std::as_writable_bytes(std::span(device));
  auto channel = make_chunk_channel();
  // Made once, outside the timed part, so its state carries on from buffer to buffer and from one
  // second to the next.
  auto capture = make_capture_state(SampleFormat::F32, 2, 48000, std::make_shared<AudioThreadControl>(),
                                    make_flag(), make_flag(), channel.sender);
  per_second_of_audio(state, summary.capture, [&] {
    for (std::size_t b = 0; b < buffers_per_second; ++b) {
      capture_callback(capture, bytes);
      // Emptied after each callback so that chunks don't pile up in the channel. The zero timeout
      // keeps the receive from waiting, and its cost is part of the capture share.
      while (channel.receiver.waiting() > 0) {
        auto chunk = channel.receiver.receive_for(std::chrono::seconds(0));
        benchmark::DoNotOptimize(chunk);
      }
    }
  });
}
BENCHMARK(BM_VoiceCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_VoiceMix8(benchmark::State& state) {
  auto queues = std::make_shared<SharedQueues>();
  auto gains = std::make_shared<SharedGains>();
  std::vector<std::int16_t> frame(buffer_frames);
  // Sample values from -10000 to 9999, the same for all 8 members.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
  std::vector<std::string> tracks, members;
  for (int m = 0; m < 8; ++m) {
    tracks.push_back(fmt::format("track{}", m));
    members.push_back(fmt::format("member{}", m));
    // The gain is stored under the member's name, the same name that is passed with the samples
    // below.
    gains->gains[members.back()] = 0.8f;
  }
  auto playback = make_playback_state(SampleFormat::I16, 2, 48000, make_flag(), queues, gains);
  std::vector<std::int16_t> device(buffer_frames * 2);
  const auto bytes = std::as_writable_bytes(std::span(device));
  per_second_of_audio(state, summary.mix, [&] {
    for (std::size_t b = 0; b < buffers_per_second; ++b) {
      {
        // The lock covers only the appends; the inner block releases it before playback_callback
        // works with the same queues.
        std::lock_guard lock(queues->mutex);
        for (int m = 0; m < 8; ++m) {
          // Each member adds 480 mono samples per round, as many as the device buffer has frames,
          // so supply keeps pace with playback.
          append_remote_samples(queues->queues, tracks[m], members[m], frame);
        }
      }
      playback_callback(playback, bytes);
      benchmark::DoNotOptimize(device.data());
    }
  });
}
BENCHMARK(BM_VoiceMix8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_VoiceCopyReference(benchmark::State& state) {
  // The same amount as one capture buffer: 960 floats, 3840 bytes, or 384,000 bytes for the whole
  // second.
  std::vector<float> source(buffer_frames * 2, 0.25f);
  std::vector<float> target(source.size());
  per_second_of_audio(state, summary.copy, [&] {
    for (std::size_t b = 0; b < buffers_per_second; ++b) {
      std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
      benchmark::DoNotOptimize(target.data());
      // Makes the compiler assume that memory was read and changed, so it can't drop the repeated
      // identical copies.
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_VoiceCopyReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
