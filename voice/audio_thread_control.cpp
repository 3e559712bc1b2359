#include "voice/audio_thread_control.hpp"

namespace kelo::voice {

void request_stop(AudioThreadControl& control) {
  control.closing.store(true);
  {
    std::lock_guard lock(control.mutex);
    control.stopped = true;
  }
  control.wake.notify_all();
}

void park_audio_thread(AudioThreadControl& control) {
  std::unique_lock lock(control.mutex);
  control.wake.wait(lock, [&] { return control.stopped; });
}

AudioThreadSlot& AudioThreadSlot::operator=(AudioThreadSlot&& other) noexcept {
  if (this != &other) {
    release();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void AudioThreadSlot::release() {
  if (control_) request_stop(*control_);
  control_.reset();
  // The thread ends by itself soon after the stop request; nobody waits for it.
  if (thread_.joinable()) thread_.detach();
}

void stop_audio_thread(AudioThreadSlot slot) {
  if (slot.control()) request_stop(*slot.control());
  std::thread thread = slot.take_thread();
  if (thread.joinable()) thread.join();
}

}  // namespace kelo::voice
