// The audio devices as the player sees them: the two short lists of microphones and speakers,
// and a player's choice turned back into a device. The only place where device names are
// interpreted; it keeps no state between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelo::voice {

// One device as the audio host reports it, in the host's enumeration order.
struct AudioDeviceInfo {
  std::string pcm;                          // the ALSA PCM name; empty when the host gives none
  std::optional<std::string> description;   // the first line of its ALSA description
  bool capture = false;
  bool playback = false;
};

// One entry of a device list: the identity text ("alsa:" and the PCM name) and the label shown.
struct VoiceDevice {
  std::string device_id;
  std::string label;
  bool operator==(const VoiceDevice&) const = default;
};

struct DeviceLists {
  std::vector<VoiceDevice> inputs;
  std::vector<VoiceDevice> outputs;
  bool operator==(const DeviceLists&) const = default;
};

// {"deviceId": ..., "label": ...}; {"inputs": [...], "outputs": [...]}.
void to_json(nlohmann::json& j, const VoiceDevice& d);
void to_json(nlohmann::json& j, const DeviceLists& l);
// The compact text of the lists, keys in their fixed order.
std::string device_lists_json(const DeviceLists& l);

// "alsa:" and the PCM name, or none when the device has no name.
std::optional<std::string> audio_device_id(const AudioDeviceInfo& d);

// The first line of an ALSA description, without its line end.
std::string description_first_line(std::string_view description);

// The list for one direction: duplicates, "default", devices without a label, raw hardware and
// plugin devices left out; sorted by group (PipeWire, PulseAudio, "sysdefault:", "plughw:", the
// rest) and within a group by label, byte by byte, stably.
std::vector<VoiceDevice> list_audio_devices(const std::vector<AudioDeviceInfo>& devices);

// The device of `wanted` among `devices` (one direction): an identity match wins at once; a
// description match wins at once unless it is a raw "hw:" device, which is kept as the answer
// of last resort (the first such one). The index into `devices`, or none.
std::optional<std::size_t> find_audio_device(const std::vector<AudioDeviceInfo>& devices,
                                             std::string_view wanted);

}  // namespace kelo::voice
