// Audio device threads: every capture or playback stream lives on a plain thread of its own,
// which finds the device, builds and starts the stream, reports once, and then holds the stream
// until it is told to stop. The opener waits for that report for a limited time; a thread that
// does not answer is kept on a process-wide list of hung threads, which later opens reap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "voice/audio_thread_control.hpp"
#include "voice/capture_convert.hpp"
#include "voice/chunk_channel.hpp"
#include "voice/playback_mix.hpp"
#include "voice/sample_format.hpp"

namespace kelo::voice {

// A flag shared with the audio callbacks (mute, deafen), read without locking.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
SharedFlag make_flag(bool value = false);

// How long an open waits. The defaults are the product's; tests shorten them.
struct OpenTimings {
  std::chrono::milliseconds report_wait{3000};   // for the audio thread's report
  std::chrono::milliseconds reap_wait{1000};     // for hung threads of earlier opens to end
  std::chrono::milliseconds reap_poll{20};
};

// The state of one input stream's callback.
struct CaptureStreamState {
  CaptureConverter converter;
  SampleFormat format = SampleFormat::I16;
  std::shared_ptr<AudioThreadControl> control;
  SharedFlag muted;
  SharedFlag deafened;
  ChunkSender chunks;
};

// The state of one output stream's callback.
struct PlaybackStreamState {
  std::vector<float> mixed;
  SampleFormat format = SampleFormat::I16;
  SharedFlag deafened;
  std::shared_ptr<SharedQueues> queues;
  std::shared_ptr<SharedGains> gains;
  std::uint32_t channels = 1;
  double step = 1.0;
  double position = 0.0;
};

CaptureStreamState make_capture_state(SampleFormat format, std::uint32_t channels, std::uint32_t rate,
                                      std::shared_ptr<AudioThreadControl> control, SharedFlag muted,
                                      SharedFlag deafened, ChunkSender chunks);
PlaybackStreamState make_playback_state(SampleFormat format, std::uint32_t channels, std::uint32_t rate,
                                        SharedFlag deafened, std::shared_ptr<SharedQueues> queues,
                                        std::shared_ptr<SharedGains> gains);

// The data callbacks: nothing is produced while the stream is closing, muted or deafened.
void capture_callback(CaptureStreamState& state, std::span<const std::byte> buffer);
void playback_callback(PlaybackStreamState& state, std::span<std::byte> buffer);

// Opens the input device `device_name` (an identity text, a description, "" or "default") on a
// thread of its own. The slot of the running stream, or the error text. Blocking: returns
// within about `reap_wait` + `report_wait`.
tl::expected<AudioThreadSlot, std::string> open_input_device(const std::string& device_name,
                                                             SharedFlag muted, SharedFlag deafened,
                                                             ChunkSender chunks,
                                                             const OpenTimings& timings = {});

tl::expected<AudioThreadSlot, std::string> open_output_device(const std::string& device_name,
                                                              SharedFlag deafened,
                                                              std::shared_ptr<SharedQueues> queues,
                                                              std::shared_ptr<SharedGains> gains,
                                                              const OpenTimings& timings = {});

// The blocking steps of a device switch: the old slot's stream is stopped and its thread joined
// (its device closed) before the new device is opened.
tl::expected<AudioThreadSlot, std::string> switch_input_device(std::optional<AudioThreadSlot> old,
                                                               const std::string& device_name,
                                                               SharedFlag muted, SharedFlag deafened,
                                                               ChunkSender chunks,
                                                               const OpenTimings& timings = {});
tl::expected<AudioThreadSlot, std::string> switch_output_device(std::optional<AudioThreadSlot> old,
                                                                const std::string& device_name,
                                                                SharedFlag deafened,
                                                                std::shared_ptr<SharedQueues> queues,
                                                                std::shared_ptr<SharedGains> gains,
                                                                const OpenTimings& timings = {});

// The error callbacks of running streams: one line on stderr; the stream goes on.
void capture_error_callback(const std::string& error);
void playback_error_callback(const std::string& error);

// Joins the hung threads that have ended, waiting up to `timings.reap_wait` for the others.
void reap_audio_threads(const OpenTimings& timings = {});

}  // namespace kelo::voice
