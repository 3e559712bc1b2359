// The stop control of one audio device thread, and the slot that holds a running thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kelo::voice {

// Shared between the opener's slot, the audio thread and the capture callback.
struct AudioThreadControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;                // guarded by `mutex`
  bool ended = false;                  // guarded by `mutex`: the thread's body has returned
  std::atomic<bool> closing = false;   // set first by every stop request; read without locking
};

// Asks the thread to stop; returns at once. Callable from any thread.
void request_stop(AudioThreadControl& control);

// Returns once a stop has been requested (at once when it already was).
void park_audio_thread(AudioThreadControl& control);

// Starts an audio thread that runs `body` and then marks the control ended, so that a stop can
// tell a thread that finished from one still stuck in the device. Throws std::system_error when
// no thread can be created.
std::thread spawn_audio_thread(std::shared_ptr<AudioThreadControl> control, std::function<void()> body);

// What a successful device open returns: the only handle to a running stream. Releasing it asks
// the thread to stop and lets it finish on its own; `stop_audio_thread` also waits for it.
class AudioThreadSlot {
 public:
  AudioThreadSlot(std::shared_ptr<AudioThreadControl> control, std::thread thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}
  AudioThreadSlot(AudioThreadSlot&&) noexcept = default;
  AudioThreadSlot& operator=(AudioThreadSlot&& other) noexcept;
  AudioThreadSlot(const AudioThreadSlot&) = delete;
  AudioThreadSlot& operator=(const AudioThreadSlot&) = delete;
  ~AudioThreadSlot() { release(); }

  const std::shared_ptr<AudioThreadControl>& control() const { return control_; }
  // Takes the thread handle out (to join it); the slot keeps only the control.
  std::thread take_thread() { return std::move(thread_); }

 private:
  void release();
  std::shared_ptr<AudioThreadControl> control_;
  std::thread thread_;
};

// How long a stop waits for the thread: a stream that is moving ends within one device period.
inline constexpr std::chrono::milliseconds audio_stop_wait{500};

// Requests the stop, waits up to `wait` for the thread to end and releases the slot. A thread
// still inside the device after that (a driver or plugin that does not return) is kept on the
// list of hung threads, which later opens reap, and a line goes to stderr. True when it ended.
bool stop_audio_thread(AudioThreadSlot slot, std::chrono::milliseconds wait = audio_stop_wait);

// The process-wide list of audio threads that did not end when they were asked to: opens that
// got no answer and stops that timed out. Never released, so nothing joinable is destroyed at
// exit.
void keep_hung_audio_thread(std::thread thread, std::shared_ptr<AudioThreadControl> control);
// Joins the kept threads that have ended; how many are still running.
std::size_t join_ended_hung_audio_threads();
// How many hung threads are kept now.
std::size_t hung_audio_thread_count();

}  // namespace kelo::voice
