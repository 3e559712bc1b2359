/*
 * Converts volumes to gains, winds down a session and caches device lists. Stopping is split in
 * two: one routine signals the audio threads through their slots, the other aborts tasks through
 * their handles. The cache never refills itself: on a miss the caller must enumerate and store.
 */
#include "voice/voice_state.hpp"

#include "voice/alsa_host.hpp"

namespace kelo::voice {

Gains gains_from_volumes(const std::map<std::string, std::uint16_t>& volumes) {
  Gains gains;
  for (const auto& [identity, percent] : volumes) gains[identity] = gain_from_percent(percent);
  return gains;
}

void signal_session_stop(VoiceSession& session) {
  session.ended.store(true);
  {
    // Taking leaves the slot empty, so a repeated call finds no sender to drop.
    auto sender = session.capture_sender.take();
    // Dropped here, outside the mutex.
  }
  for (auto* slot : {&session.capture_slot, &session.playback_slot}) {
    std::lock_guard lock(slot->mutex);
    if (slot->value && slot->value->control()) request_stop(*slot->value->control());
  }
}

void abort_session_tasks(VoiceSession& session) {
  if (auto handle = session.capture_task_handle.take(); handle && handle->abort) handle->abort();
  // The map is moved out first, so no abort callback runs under its mutex.
  auto remote = session.remote_tasks.take();
  for (auto& [key, handle] : remote) {
    if (handle.abort) handle.abort();
  }
}

DeviceLists device_list_task() {
  DeviceLists lists;
  auto of_direction = [](bool capture) -> std::vector<VoiceDevice> {
    // Runs once per direction, so one can fail while the other still fills.
    auto devices = enumerate_audio_devices();
    if (!devices) return {};
    std::vector<AudioDeviceInfo> kept;
    for (auto& d : *devices) {
      if (capture ? d.capture : d.playback) kept.push_back(std::move(d));
    }
    return list_audio_devices(kept);
  };
  lists.inputs = of_direction(true);
  lists.outputs = of_direction(false);
  return lists;
}

std::optional<DeviceLists> fresh_device_lists(VoiceState& state, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(state.device_cache.mutex);
  const auto& cache = state.device_cache.value;
  if (!cache) return std::nullopt;
  // A `now` earlier than `listed_at` counts as age zero, hence fresh.
  const auto age = now > cache->listed_at ? now - cache->listed_at : std::chrono::steady_clock::duration{};
  // The cast truncates: 4.9 s becomes 4 and passes, 5.0 s is stale.
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > 4) return std::nullopt;
  return cache->lists;
}

void store_device_lists(VoiceState& state, std::chrono::steady_clock::time_point now, DeviceLists lists) {
  std::lock_guard lock(state.device_cache.mutex);
  state.device_cache.value = DeviceCache{now, std::move(lists)};
}

}  // namespace kelo::voice
