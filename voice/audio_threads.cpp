/*
 * Opens, runs and switches audio streams, each on its own thread. An open first reaps hung
 * threads, then spawns a thread that brings the stream up and sends one message through a shared
 * report. On success the opener returns a slot and the thread parks, holding the stream until a
 * stop request; on failure it joins the thread, and without an answer it hands the thread to the
 * hung list. Input and output share this path and differ in their text table and in the callback
 * factory, which runs once the device's configuration is known.
 */
#include "voice/audio_threads.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "voice/alsa_host.hpp"
#include "voice/voice_failure.hpp"

namespace kelo::voice {

namespace {

// The one message of an open's audio thread, and whether the thread has ended.
struct OpenReport {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<tl::expected<void, std::string>> message;
  // Guarded by `mutex`, like `message`. Set even when the thread ends by an exception, so that the
  // opener need not sit out its full wait.
  bool ended = false;

  void send(tl::expected<void, std::string> m) {
    {
      std::lock_guard lock(mutex);
      // The first message stands; a later one is dropped without a wake-up.
      if (message) return;
      message = std::move(m);
    }
    changed.notify_all();
  }
};

// The names of one direction's messages.
struct DirectionTexts {
  // The texts used with an error or format name go through fmt::runtime, so their "{}" is not
  // checked at compile time and must match the single argument given. `timed_out` is returned as
  // it stands.
  StreamDirection direction;
  const char* no_device;
  const char* default_config;
  const char* unsupported;
  const char* build;
  const char* start;
  VoiceFailureCode init_failed;
  const char* timed_out;
};

// Needs static lifetime: the audio thread keeps a reference to its table and may outlive the open
// that started it.
constexpr DirectionTexts input_texts{StreamDirection::Capture,
                                     "no input audio device ({})",
                                     "default input config: {}",
                                     "unsupported input sample format: {}",
                                     "build input stream: {}",
                                     "start input stream: {}",
                                     VoiceFailureCode::CaptureInitFailed,
                                     "input audio device open timed out"};

constexpr DirectionTexts output_texts{StreamDirection::Playback,
                                      "no output audio device ({})",
                                      "default output config: {}",
                                      "unsupported output sample format: {}",
                                      "build output stream: {}",
                                      "start output stream: {}",
                                      VoiceFailureCode::PlaybackInitFailed,
                                      "output audio device open timed out"};

// What a stream's callbacks are made of, once the device's configuration is known.
using MakeCallback =
    std::function<StreamDataCallback(const StreamConfig&, const std::shared_ptr<AudioThreadControl>&)>;

// Steps 1 to 5 of an audio thread: the started stream, or the error text.
tl::expected<AudioStream, std::string> bring_up_stream(const DirectionTexts& texts,
                                                       const std::string& device_name,
                                                       const std::shared_ptr<AudioThreadControl>& control,
                                                       const MakeCallback& make_callback) {
  const AudioDeviceInfo device = resolve_audio_device(texts.direction, device_name);
  auto pcm = open_audio_device(device, texts.direction);
  // A failed open and a failed configuration query share one message prefix, so the page sees the
  // same wording for both.
  if (!pcm) return tl::unexpected(fmt::format(fmt::runtime(texts.default_config), pcm.error()));
  auto config = default_stream_config(*pcm, texts.direction);
  if (!config) return tl::unexpected(fmt::format(fmt::runtime(texts.default_config), config.error()));
  // Checked before the callback is made, so no callback state is built for a format that cannot be
  // served.
  if (!sample_format_served(config->format)) {
    return tl::unexpected(fmt::format(fmt::runtime(texts.unsupported), sample_format_name(config->format)));
  }
  // The device moves into the stream here, so the configuration has to be read before this point.
  // The factory is called now because the converter and the mix step depend on the channels and
  // rate just found.
  auto stream = build_audio_stream(std::move(*pcm), texts.direction, *config, make_callback(*config, control),
                                   texts.direction == StreamDirection::Capture ? capture_error_callback
                                                                               : playback_error_callback);
  if (!stream) return tl::unexpected(fmt::format(fmt::runtime(texts.build), stream.error()));
  if (auto started = start_audio_stream(*stream); !started) {
    return tl::unexpected(fmt::format(fmt::runtime(texts.start), started.error()));
  }
  // The explicit move is needed because `*stream` names a value inside the expected object and
  // would otherwise be copied.
  return std::move(*stream);
}

void audio_thread_body(const DirectionTexts& texts, const std::string& device_name,
                       const std::shared_ptr<AudioThreadControl>& control,
                       const std::shared_ptr<OpenReport>& report, const MakeCallback& make_callback) {
  // The stream is a local of this thread, so its lifetime is exactly the time spent in this
  // function.
  auto stream = bring_up_stream(texts, device_name, control, make_callback);
  if (!stream) {
    log_voice_failure({texts.init_failed, stream.error()});
    report->send(tl::unexpected(stream.error()));
    return;
  }
  // An empty message means success. It has to go out before parking, or the opener would wait
  // until its time limit and treat a working device as hung.
  report->send({});
  // Returns at once if the stop was requested while the device was still opening. A thread whose
  // opener has given up thus closes its late stream by itself.
  park_audio_thread(*control);
  // The stream goes here: its callbacks stop and the device is closed.
}

// Ends in one of three ways: a success message gives a slot, an error message gives that error
// after a join, and no message gives the timeout text with the thread kept on the hung list. A
// thread that cannot be created gives an error before any of these.
tl::expected<AudioThreadSlot, std::string> open_device(const DirectionTexts& texts,
                                                       const std::string& device_name,
                                                       MakeCallback make_callback_for,
                                                       const OpenTimings& timings) {
  // Comes first so that threads of earlier opens get a chance to let go of their devices before a
  // new one is tried.
  reap_audio_threads(timings);
  auto control = std::make_shared<AudioThreadControl>();
  // Shared with the thread, not kept on this stack, because a late thread may still send its
  // message after this function has returned.
  auto report = std::make_shared<OpenReport>();
  std::thread thread;
  try {
    // Everything but the static text table is captured by value, for the same reason: the thread
    // can outlast the caller's arguments.
    thread = spawn_audio_thread(control, [&texts, device_name, control, report, make_callback_for] {
      try {
        audio_thread_body(texts, device_name, control, report, make_callback_for);
      } catch (const std::exception& e) {
        // Ends without answering; the opener stops waiting as soon as it sees the end.
        log_voice_failure({texts.init_failed, e.what()});
      } catch (...) {
        log_voice_failure({texts.init_failed, "unknown failure"});
      }
      {
        // Runs after a normal return and after a caught exception alike, so the opener's wait ends
        // in both cases.
        std::lock_guard lock(report->mutex);
        report->ended = true;
      }
      report->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("failed to spawn thread: {}", e.what()));
  }

  std::optional<tl::expected<void, std::string>> message;
  {
    std::unique_lock lock(report->mutex);
    // Checking the flags also covers a report that arrived before the wait began. Whichever flag
    // is set first ends the wait; otherwise it runs for `report_wait`, 3000 ms by default.
    report->changed.wait_for(lock, timings.report_wait, [&] { return report->message || report->ended; });
    message = report->message;
  }
  // Two levels: the outer test asks whether an answer came, the inner one whether it was a
  // success.
  if (message && *message) return AudioThreadSlot(control, std::move(thread));
  // Needed above all for the unanswered case: it sets the flags that make a late stream drop its
  // captured data and close.
  request_stop(*control);
  if (message) {
    // Sending the error is the last thing the thread's body does, so this join is short.
    thread.join();
    return tl::unexpected(message->error());
  }
  // A thread that ended by an exception without a message also lands here; the next reap finds it
  // ended and joins it.
  keep_hung_audio_thread(std::move(thread), control);
  // The page gets the short text; the device that did not answer goes to stderr.
  log_voice_failure({VoiceFailureCode::DeviceNoAnswer, device_name,
                     static_cast<std::uint64_t>(timings.report_wait.count())});
  return tl::unexpected(std::string(texts.timed_out));
}

}  // namespace

SharedFlag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

// Channels and rate go into the converter and are not kept separately; the format stays in the
// state because each callback needs it to read the raw bytes.
CaptureStreamState make_capture_state(SampleFormat format, std::uint32_t channels, std::uint32_t rate,
                                      std::shared_ptr<AudioThreadControl> control, SharedFlag muted,
                                      SharedFlag deafened, ChunkSender chunks) {
  CaptureStreamState s{make_capture_converter(channels, rate), format, std::move(control),
                       std::move(muted), std::move(deafened), std::move(chunks)};
  return s;
}

PlaybackStreamState make_playback_state(SampleFormat format, std::uint32_t channels, std::uint32_t rate,
                                        SharedFlag deafened, std::shared_ptr<SharedQueues> queues,
                                        std::shared_ptr<SharedGains> gains) {
  PlaybackStreamState s;
  // Room for 2048 samples is set aside before the stream starts, so that the buffer can grow to
  // that size without allocating inside a callback.
  s.mixed.reserve(2048);
  s.format = format;
  s.deafened = std::move(deafened);
  s.queues = std::move(queues);
  s.gains = std::move(gains);
  // At least 1, because playback_callback divides by it.
  s.channels = channels == 0 ? 1 : channels;
  // A rate of 0 would never advance the mix; such a device is taken at 48,000 Hz.
  s.step = 48000.0 / static_cast<double>(rate == 0 ? voice_rate : rate);
  return s;
}

void capture_callback(CaptureStreamState& state, std::span<const std::byte> buffer) {
  // The whole buffer is dropped before conversion, so the converter's state does not move while
  // any of these flags is set. They are read without a lock, on every buffer.
  if (state.control->closing.load() || state.muted->load() || state.deafened->load()) return;
  capture_convert(state.converter, state.format, buffer,
                  [&](Chunk&& chunk) { state.chunks.try_send(std::move(chunk)); });
}

void playback_callback(PlaybackStreamState& state, std::span<std::byte> buffer) {
  const std::size_t bytes = sample_format_bytes(state.format);
  // Guards the division below; the buffer is then left as it was.
  if (bytes == 0) return;
  // Bytes to samples to frames: 4096 bytes of 2-byte samples on 2 channels are 4096 / 2 / 2 = 1024
  // frames.
  const std::size_t frames = buffer.size() / bytes / state.channels;
  // Unlike capture, a deafened stream does not return early: the flag goes into the mix and the
  // buffer is still written. `position` lives in the state so that each buffer continues where the
  // last one stopped.
  mix_output(frames, state.position, state.deafened->load(), *state.queues, *state.gains, state.mixed,
             state.step);
  write_mixed(state.format, buffer, state.channels, state.mixed);
}

tl::expected<AudioThreadSlot, std::string> open_input_device(const std::string& device_name,
                                                             SharedFlag muted, SharedFlag deafened,
                                                             ChunkSender chunks,
                                                             const OpenTimings& timings) {
  // The factory keeps its own copies of the flags and the sender, since it runs on the audio
  // thread and not in this call.
  return open_device(
      input_texts, device_name,
      [muted, deafened, chunks](const StreamConfig& config,
                                const std::shared_ptr<AudioThreadControl>& control) -> StreamDataCallback {
        // Held by a shared pointer so that copies of the callback keep working on one converter.
        // It also holds the control, through which the callback sees `closing`.
        auto state = std::make_shared<CaptureStreamState>(
            make_capture_state(config.format, config.channels, config.rate, control, muted, deafened, chunks));
        return [state](std::span<std::byte> buffer) { capture_callback(*state, buffer); };
      },
      timings);
}

tl::expected<AudioThreadSlot, std::string> open_output_device(const std::string& device_name,
                                                              SharedFlag deafened,
                                                              std::shared_ptr<SharedQueues> queues,
                                                              std::shared_ptr<SharedGains> gains,
                                                              const OpenTimings& timings) {
  return open_device(
      output_texts, device_name,
      [deafened, queues, gains](const StreamConfig& config,
                                const std::shared_ptr<AudioThreadControl>&) -> StreamDataCallback {
        // Takes no control, so output goes on being filled until the stream itself is destroyed.
        auto state = std::make_shared<PlaybackStreamState>(
            make_playback_state(config.format, config.channels, config.rate, deafened, queues, gains));
        return [state](std::span<std::byte> buffer) { playback_callback(*state, buffer); };
      },
      timings);
}

tl::expected<AudioThreadSlot, std::string> switch_input_device(std::optional<AudioThreadSlot> old,
                                                               const std::string& device_name,
                                                               SharedFlag muted, SharedFlag deafened,
                                                               ChunkSender chunks,
                                                               const OpenTimings& timings) {
  // The result is not looked at: if the old thread does not end in time it is already on the hung
  // list, and the open that follows reaps that list first. With the default timings a switch can
  // thus block for about 500 + 1000 + 3000 = 4500 ms.
  if (old) stop_audio_thread(std::move(*old));
  return open_input_device(device_name, std::move(muted), std::move(deafened), std::move(chunks), timings);
}

tl::expected<AudioThreadSlot, std::string> switch_output_device(std::optional<AudioThreadSlot> old,
                                                                const std::string& device_name,
                                                                SharedFlag deafened,
                                                                std::shared_ptr<SharedQueues> queues,
                                                                std::shared_ptr<SharedGains> gains,
                                                                const OpenTimings& timings) {
  // Same order as for input: the old stream gets its chance to close before the new open begins,
  // which matters when both use the same device.
  if (old) stop_audio_thread(std::move(*old));
  return open_output_device(device_name, std::move(deafened), std::move(queues), std::move(gains), timings);
}

void capture_error_callback(const std::string& error) {
  log_voice_failure({VoiceFailureCode::CaptureStreamError, error});
}

void playback_error_callback(const std::string& error) {
  log_voice_failure({VoiceFailureCode::PlaybackStreamError, error});
}

// Looks at the list at least once, even with a `reap_wait` of 0. With the defaults it polls every
// 20 ms for up to 1000 ms, so about 50 times at most.
void reap_audio_threads(const OpenTimings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.reap_wait;
  for (;;) {
    const std::size_t still_hung = join_ended_hung_audio_threads();
    if (still_hung == 0) return;
    // Giving up is not an error for the caller: the count is logged and the open goes ahead,
    // leaving the hung threads on the list for a later reap.
    if (std::chrono::steady_clock::now() >= deadline) {
      log_voice_failure({VoiceFailureCode::DevicesStillHung, {}, still_hung});
      return;
    }
    std::this_thread::sleep_for(timings.reap_poll);
  }
}

}  // namespace kelo::voice
