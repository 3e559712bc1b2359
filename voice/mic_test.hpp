// The microphone test: an input device opened outside a voice session, with the same capture
// path, and a level meter that turns its chunks into a level from 0 to 100 every 50 ms of audio.
// At most one test is installed at a time; starting one does not touch a running session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "runtime/blocking_pool.hpp"
#include "voice/audio_threads.hpp"
#include "voice/chunk_channel.hpp"
#include "voice/voice_state.hpp"

namespace kelo::voice {

// Receives each level; the shell sends it to the main window as "voice-native-mic-level".
using MicLevelSink = std::function<void(int level)>;

struct MicTestTimings {
  std::chrono::milliseconds first_chunk_wait{3000};
  OpenTimings open;
};

// sqrt(sum / max(count, 1)) x 320, rounded half away from zero, limited to 0..100. A root mean
// square of 0.3125 of full scale reads 100.
int mic_level(double sum_of_squares, std::size_t count);

// Starts a test on `device_name` (an identity text, "" or "default"), stopping the installed one
// first. Fails with the open's text, "mic test open failed: {}" when the blocking step itself
// failed, or "no_input" when no audio comes within the first-chunk wait. A start overtaken by a
// later start or a stop answers success and stops what it opened.
boost::asio::awaitable<tl::expected<void, std::string>> mic_test_start(
    VoiceState& state, async::BlockingPool& pool, std::string device_name, MicLevelSink sink,
    MicTestTimings timings = {});

// Stops the installed test, if any, and completes when its audio thread has ended.
boost::asio::awaitable<void> stop_mic_test(VoiceState& state, async::BlockingPool& pool);

// Takes the installed test out and asks its thread to stop, without waiting.
std::optional<AudioThreadSlot> take_mic_test_audio(VoiceState& state);

// The level meter: handles `first` and then every chunk until the channel ends or the test is
// closing; every fifth chunk gives one level.
boost::asio::awaitable<void> mic_level_task(MicLevelSink sink, ChunkReceiver chunks,
                                            std::shared_ptr<AudioThreadControl> control, Chunk first);

}  // namespace kelo::voice
