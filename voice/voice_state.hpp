// The shared records of the voice chat: the one `VoiceState` of the process, the `VoiceSession`
// of a connected room, and the routines that every stop of a session shares.
//
// Lock order: `switch_lock` before `current_session`; `current_session` before a session's
// gains; queues before gains (the playback mix). A session's slot, sender and task-handle
// mutexes are taken one at a time, each only to take, copy or replace one value, and never
// together with `current_session`. `device_cache` and `mic_test` are taken alone. No ordinary
// mutex is held across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime/async.hpp"
#include "voice/audio_devices.hpp"
#include "voice/audio_thread_control.hpp"
#include "voice/audio_threads.hpp"
#include "voice/chunk_channel.hpp"
#include "voice/playback_mix.hpp"
#include "voice/room_client.hpp"

namespace kelo::voice {

// A way to abort one asynchronous task. Aborting takes effect at the task's next suspension
// point; nothing waits for it, and aborting a task that has ended is harmless.
struct TaskHandle {
  std::function<void()> abort;
};

// One value behind its own mutex.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};

  // Takes the value out, leaving T's empty state.
  T take() {
    std::lock_guard lock(mutex);
    return std::exchange(value, T{});
  }
};

// One connected voice room. Shared by reference counting between the state's slot, the
// session's tasks and any command working on it; never reused.
struct VoiceSession {
  std::shared_ptr<room::LocalAudioTrack> mic_track;
  std::shared_ptr<room::Room> room;
  std::atomic<bool> ended = false;
  SharedFlag muted = make_flag();
  SharedFlag deafened = make_flag();
  std::atomic<bool> local_speaking = false;
  // Held from reading the state to sending the list, so that the lists go out in the order they
  // were read: a list read before a change never follows the one read after it.
  std::mutex emit_mutex;
  Guarded<std::set<std::string>> active_speakers;
  std::shared_ptr<SharedQueues> queues = std::make_shared<SharedQueues>();
  std::shared_ptr<SharedGains> gains = std::make_shared<SharedGains>();
  Guarded<std::optional<AudioThreadSlot>> capture_slot;
  Guarded<std::optional<AudioThreadSlot>> playback_slot;
  Guarded<std::optional<ChunkSender>> capture_sender;
  Guarded<std::optional<TaskHandle>> capture_task_handle;
  Guarded<std::optional<TaskHandle>> event_task_handle;
  Guarded<std::map<std::string, TaskHandle>> remote_tasks;
};

// The slot of the current session, behind an asynchronous lock.
struct SessionSlot {
  async::AsyncLock lock;
  std::shared_ptr<VoiceSession> session;  // guarded by `lock`
};

struct DeviceCache {
  std::chrono::steady_clock::time_point listed_at;
  DeviceLists lists;
};

// The voice chat's state for the whole life of the process, created empty at setup.
struct VoiceState {
  std::shared_ptr<SessionSlot> current_session = std::make_shared<SessionSlot>();
  std::atomic<std::uint64_t> session_generation = 0;
  std::atomic<std::uint64_t> mic_generation = 0;
  async::AsyncLock switch_lock;
  Guarded<std::optional<DeviceCache>> device_cache;
  Guarded<std::optional<AudioThreadSlot>> mic_test;
};

// The gains of a connect's `volumes`, by the gain rule.
Gains gains_from_volumes(const std::map<std::string, std::uint16_t>& volumes);

// Marks the session ended, drops its chunk sender (ending the capture task once no capture
// thread holds a copy) and asks both audio threads to stop; the slots stay in place. Quick;
// calling it again changes nothing.
void signal_session_stop(VoiceSession& session);

// Aborts the capture task and every remote audio task of the session.
void abort_session_tasks(VoiceSession& session);

// Both device lists, enumerated now; a direction whose enumeration fails is empty. Blocking.
DeviceLists device_list_task();

// The cached lists while they are less than 5 seconds old at `now`.
std::optional<DeviceLists> fresh_device_lists(VoiceState& state, std::chrono::steady_clock::time_point now);
void store_device_lists(VoiceState& state, std::chrono::steady_clock::time_point now, DeviceLists lists);

}  // namespace kelo::voice
