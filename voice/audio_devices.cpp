/*
 * Turns the raw list of ALSA devices into the short list a player sees, and a player's choice back
 * into an index of that raw list. Both directions build on the same identity text, "alsa:" plus
 * the PCM name, so an entry taken from the list can be found again later. Listing drops unwanted
 * and repeated devices, sorts the rest into groups and moves them into the result; the JSON
 * functions then give the lists their text form. No state survives a call.
 */
#include "voice/audio_devices.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json_reply.hpp"

namespace kelo::voice {

namespace {

// Raw hardware, digital outputs and the ALSA plugin devices: nothing a player should pick.
constexpr std::array<std::string_view, 19> excluded_prefixes = {
    "null",   "hw:",     "dmix:",       "dsnoop:",  "surround", "iec958",    "spdif",
    "hdmi:",  "front:",  "rear:",       "center_lfe:", "side:", "lavrate",   "samplerate",
    "speexrate", "upmix", "vdownmix",   "oss",      "jack",
};

// Searched for anywhere in the lower-cased label, so an entry must be written in lower case to
// match at all.
constexpr std::array<std::string_view, 12> excluded_words = {
    "discard all samples", "rate converter", "plugin using speex", "plugin for channel",
    "jack audio connection kit", "oss", "null", "surround", "iec958", "spdif", "dmix", "dsnoop",
};

// Changes A to Z alone, without regard to the locale, so the bytes of UTF-8 letters in a label
// pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it. An id without the "alsa:"
// prefix comes back whole.
std::string_view device_name(std::string_view id) {
  if (id.starts_with("alsa:")) id.remove_prefix(5);
  return id;
}

// Expects the name without "alsa:". The three sound server names pass before any exclusion is
// tried, whatever their label says. Prefixes are compared at the start of the name, so "hw:0" is
// dropped while "plughw:0" gets past "hw:".
bool passes_filter(std::string_view name, std::string_view label) {
  const std::string lower_name = ascii_lower(name);
  if (lower_name == "pulse" || lower_name == "default" || lower_name == "pipewire") return true;
  for (auto prefix : excluded_prefixes) {
    if (lower_name.starts_with(prefix)) return false;
  }
  const std::string lower_label = ascii_lower(label);
  for (auto word : excluded_words) {
    if (lower_label.find(word) != std::string::npos) return false;
  }
  return true;
}

struct Candidate {
  std::uint8_t group;
  std::string id;
  std::string label;
};

}  // namespace

void to_json(nlohmann::json& j, const VoiceDevice& d) {
  j = nlohmann::json::object();
  j["deviceId"] = d.device_id;
  j["label"] = d.label;
}

void to_json(nlohmann::json& j, const DeviceLists& l) {
  j = nlohmann::json::object();
  j["inputs"] = l.inputs;
  j["outputs"] = l.outputs;
}

std::string device_lists_json(const DeviceLists& l) {
  // nlohmann's object sorts its keys; both records happen to be in sorted order already
  // ("deviceId" < "label", "inputs" < "outputs"), which is the order the page expects.
  return json::to_compact_text(nlohmann::json(l));
}

std::optional<std::string> audio_device_id(const AudioDeviceInfo& d) {
  if (d.pcm.empty()) return std::nullopt;
  return "alsa:" + d.pcm;
}

std::string description_first_line(std::string_view description) {
  const auto end = description.find_first_of("\r\n");
  return std::string(description.substr(0, end));
}

std::vector<VoiceDevice> list_audio_devices(const std::vector<AudioDeviceInfo>& devices) {
  std::set<std::string> seen;
  std::vector<Candidate> candidates;
  for (const auto& d : devices) {
    auto id = audio_device_id(d);
    if (!id) continue;
    // The name counts as seen before the label is checked: if the first of two equal names is
    // dropped later, the second is still skipped.
    if (!seen.insert(*id).second) continue;
    const std::string_view name = device_name(*id);
    if (name == "default") continue;
    std::string label = d.description ? *d.description : std::string(name);
    if (label.empty()) continue;
    if (!passes_filter(name, label)) continue;

    Candidate c{4, *id, label};
    if (name == "pipewire") {
      c = {0, *id, "PipeWire Sound Server"};
    } else if (name == "pulse") {
      c = {1, *id, "PulseAudio Sound Server"};
    } else if (name.starts_with("sysdefault:")) {
      // Group 2 keeps its label as it is, while "plughw:" entries get a suffix that tells them
      // apart from others with the same description.
      c.group = 2;
    } else if (name.starts_with("plughw:")) {
      c = {3, *id, label + " (plughw)"};
    }
    candidates.push_back(std::move(c));
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.label < b.label;  // std::string compares bytes as unsigned char
  });
  std::vector<VoiceDevice> out;
  out.reserve(candidates.size());
  for (auto& c : candidates) out.push_back({std::move(c.id), std::move(c.label)});
  return out;
}

std::optional<std::size_t> find_audio_device(const std::vector<AudioDeviceInfo>& devices,
                                             std::string_view wanted) {
  std::optional<std::size_t> remembered;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    const auto id = audio_device_id(d);
    if (id && (*id == wanted || device_name(*id) == wanted)) return i;
    if (d.description && *d.description == wanted) {
      // Without a PCM name there is nothing to test for "hw:", so the description match is final.
      if (!id) return i;
      if (device_name(*id).starts_with("hw:")) {
        if (!remembered) remembered = i;
        continue;
      }
      return i;
    }
  }
  return remembered;
}

}  // namespace kelo::voice
