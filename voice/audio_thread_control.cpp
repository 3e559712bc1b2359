/*
 * Carries the stop handshake between the owner of an audio thread and the thread itself. The owner
 * sets `stopped` and wakes the parked thread; the thread sets `ended` once its body has returned,
 * which lets a stop wait for a limited time before it joins. One condition variable serves both
 * signals, so each waiter checks its own flag. Threads that miss the limit move to a process-wide
 * list and are joined later, when they have ended.
 */
#include "voice/audio_thread_control.hpp"

#include <vector>

#include "voice/voice_failure.hpp"

namespace kelo::voice {

void request_stop(AudioThreadControl& control) {
  control.closing.store(true);
  {
    // The flag changes under the mutex so that a thread between its check and its wait cannot miss
    // the wake-up.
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
    // Must come before the moves: assigning to a std::thread that is still joinable terminates the
    // process.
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

namespace {

struct HungThread {
  std::thread thread;
  std::shared_ptr<AudioThreadControl> control;  // `ended` tells whether joining would wait
};

struct HungThreads {
  std::mutex mutex;
  std::vector<HungThread> threads;
};

HungThreads& hung_threads() {
  static auto* list = new HungThreads;
  return *list;
}

bool has_ended(AudioThreadControl& control) {
  std::lock_guard lock(control.mutex);
  return control.ended;
}

}  // namespace

// `body` must not throw: an exception leaving a std::thread terminates the process.
std::thread spawn_audio_thread(std::shared_ptr<AudioThreadControl> control, std::function<void()> body) {
  return std::thread([control = std::move(control), body = std::move(body)] {
    body();
    {
      std::lock_guard lock(control->mutex);
      control->ended = true;
    }
    control->wake.notify_all();
  });
}

bool stop_audio_thread(AudioThreadSlot slot, std::chrono::milliseconds wait) {
  // Taken out first, so that the slot's destructor finds no thread to detach and this function
  // alone decides between joining and keeping it.
  std::thread thread = slot.take_thread();
  const std::shared_ptr<AudioThreadControl> control = slot.control();
  if (!control) {
    if (thread.joinable()) thread.join();
    return true;
  }
  request_stop(*control);
  bool ended = false;
  {
    std::unique_lock lock(control->mutex);
    ended = control->wake.wait_for(lock, wait, [&] { return control->ended; });
  }
  // With no thread handle in the slot, the answer rests on the `ended` flag alone.
  if (!thread.joinable()) return ended;
  if (ended) {
    thread.join();
    return true;
  }
  log_voice_failure({VoiceFailureCode::ThreadNotStopped, {}, static_cast<std::uint64_t>(wait.count())});
  keep_hung_audio_thread(std::move(thread), control);
  return false;
}

std::size_t hung_audio_thread_count() {
  auto& hung = hung_threads();
  std::lock_guard lock(hung.mutex);
  return hung.threads.size();
}

void keep_hung_audio_thread(std::thread thread, std::shared_ptr<AudioThreadControl> control) {
  auto& hung = hung_threads();
  std::lock_guard lock(hung.mutex);
  hung.threads.push_back({std::move(thread), std::move(control)});
}

std::size_t join_ended_hung_audio_threads() {
  auto& hung = hung_threads();
  std::lock_guard lock(hung.mutex);
  std::vector<HungThread> kept;
  for (auto& h : hung.threads) {
    if (has_ended(*h.control)) {
      // `ended` is set after the body has returned, so this join waits just for the thread's last
      // few steps, even though the list stays locked meanwhile.
      h.thread.join();
    } else {
      kept.push_back(std::move(h));
    }
  }
  hung.threads = std::move(kept);
  return hung.threads.size();
}

}  // namespace kelo::voice
