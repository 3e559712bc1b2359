// The stop control of one audio device thread, and the slot that holds a running thread.
#pragma once

#include <atomic>
#include <condition_variable>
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
  std::atomic<bool> closing = false;   // set first by every stop request; read without locking
};

// Asks the thread to stop; returns at once. Callable from any thread.
void request_stop(AudioThreadControl& control);

// Returns once a stop has been requested (at once when it already was).
void park_audio_thread(AudioThreadControl& control);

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

// Requests the stop, waits until the thread has ended and releases the slot. Blocking.
void stop_audio_thread(AudioThreadSlot slot);

}  // namespace kelo::voice
