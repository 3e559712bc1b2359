#include "voice/audio_devices.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelo::voice {
namespace {

AudioDeviceInfo dev(std::string pcm, std::optional<std::string> desc) {
  return {std::move(pcm), std::move(desc), true, true};
}

// Which devices stay in a list and under which label.
TEST(ListAudioDevices, FilterTable) {
  struct Case {
    AudioDeviceInfo device;
    std::optional<std::string> label;  // none: left out
  };
  const Case cases[] = {
      {dev("default", "Default Audio Device"), std::nullopt},
      {dev("Default", "Whatever"), "Whatever"},  // only the exact name is the default
      {dev("pipewire", "PipeWire Sound Server"), "PipeWire Sound Server"},
      {dev("pipewire", "something else"), "PipeWire Sound Server"},
      {dev("pulse", "PulseAudio"), "PulseAudio Sound Server"},
      {dev("PULSE", "Null output"), "Null output"},  // kept unconditionally, shown as it is
      {dev("null", "Discard all samples"), std::nullopt},
      {dev("hw:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("HW:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("plughw:CARD=PCH,DEV=0", "HDA Intel PCH"), "HDA Intel PCH (plughw)"},
      {dev("sysdefault:CARD=PCH", "HDA Intel PCH"), "HDA Intel PCH"},
      {dev("dmix:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("dsnoop:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("front:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("surround51:CARD=PCH,DEV=0", "HDA Intel PCH"), std::nullopt},
      {dev("hdmi:CARD=HDMI,DEV=0", "HDA Intel HDMI"), std::nullopt},
      {dev("iec958:CARD=PCH", "S/PDIF"), std::nullopt},
      {dev("lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library"), std::nullopt},
      {dev("speex", "Plugin using Speex DSP"), std::nullopt},
      {dev("jack", "JACK Audio Connection Kit"), std::nullopt},
      {dev("oss", "Open Sound System"), std::nullopt},
      {dev("usbmic", "My RATE CONVERTER mic"), std::nullopt},  // words in any letter case
      {dev("headset", "Gossamer headset"), std::nullopt},     // "oss" anywhere in the label
      {dev("headset", "USB Headset\nsecond line"), "USB Headset\nsecond line"},
      {dev("nodesc", std::nullopt), "nodesc"},
      {dev("empty", ""), std::nullopt},
      {dev("", "No name"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto list = list_audio_devices({c.device});
    if (!c.label) {
      EXPECT_TRUE(list.empty()) << c.device.pcm;
    } else {
      ASSERT_EQ(list.size(), 1u) << c.device.pcm;
      EXPECT_EQ(list[0].label, *c.label) << c.device.pcm;
      EXPECT_EQ(list[0].device_id, "alsa:" + c.device.pcm);
    }
  }
}

TEST(ListAudioDevices, GroupsThenLabelsByteOrderStable) {
  const std::vector<AudioDeviceInfo> devices = {
      dev("usb_b", "beta"),
      dev("plughw:CARD=X", "Card X"),
      dev("usb_a", "Beta"),
      dev("sysdefault:CARD=X", "Card X"),
      dev("pulse", "p"),
      dev("usb_c", "Bet"),
      dev("usb_b", "first label wins only if first"),  // duplicate identity: left out
      dev("pipewire", "w"),
      dev("usb_d", "Beta"),  // same label as usb_a: enumeration order kept
  };
  const std::vector<VoiceDevice> expected = {
      {"alsa:pipewire", "PipeWire Sound Server"},
      {"alsa:pulse", "PulseAudio Sound Server"},
      {"alsa:sysdefault:CARD=X", "Card X"},
      {"alsa:plughw:CARD=X", "Card X (plughw)"},
      {"alsa:usb_c", "Bet"},
      {"alsa:usb_a", "Beta"},
      {"alsa:usb_d", "Beta"},
      {"alsa:usb_b", "beta"},
  };
  EXPECT_EQ(list_audio_devices(devices), expected);
}

TEST(ListAudioDevices, FirstOfAnIdentityDecidesEvenWhenLeftOut) {
  // The first "x" has an empty label and is skipped; the second "x" is not listed either.
  EXPECT_TRUE(list_audio_devices({dev("x", ""), dev("x", "Good")}).empty());
}

TEST(FindAudioDevice, Table) {
  const std::vector<AudioDeviceInfo> devices = {
      dev("hw:CARD=A,DEV=0", "Card A"),
      dev("pipewire", "PipeWire"),
      dev("plughw:CARD=A,DEV=0", "Card A"),
      dev("hw:CARD=B,DEV=0", "Card B"),
      dev("hw:CARD=B,DEV=1", "Card B"),
      dev("", "Nameless"),
      dev("sysdefault", "pipewire"),  // a description equal to an earlier device's name
  };
  struct Case {
    std::string wanted;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"pipewire", 1},                   // by name, before the description match of index 6
      {"alsa:pipewire", 1},              // by identity text
      {"Card A", 2},                     // a non-raw description match beats the earlier raw one
      {"Card B", 3},                     // only raw ones: the first, after the enumeration
      {"Nameless", 5},
      {"card a", std::nullopt},          // letter case counts
      {"alsa:missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_audio_device(devices, c.wanted), c.index) << c.wanted;
}

TEST(DeviceLists, JsonKeysInOrder) {
  DeviceLists lists{{{"alsa:pulse", "PulseAudio Sound Server"}}, {}};
  EXPECT_EQ(device_lists_json(lists),
            R"({"inputs":[{"deviceId":"alsa:pulse","label":"PulseAudio Sound Server"}],"outputs":[]})");
}

// Labels are the sound system's descriptions, in whatever bytes a driver gave them.
TEST(DeviceLists, LabelsThatAreNotUtf8CrossAsReplacementCharacters) {
  DeviceLists lists{{{"alsa:hw:1", "Karte \xfc\xff"}}, {{"alsa:hw:2", "cut \xC3"}}};
  const std::string text = device_lists_json(lists);
  EXPECT_EQ(text, "{\"inputs\":[{\"deviceId\":\"alsa:hw:1\",\"label\":\"Karte \xEF\xBF\xBD\xEF\xBF\xBD\"}],"
                  "\"outputs\":[{\"deviceId\":\"alsa:hw:2\",\"label\":\"cut \xEF\xBF\xBD\"}]}");
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(DescriptionFirstLine, CutsAtTheLineEnd) {
  EXPECT_EQ(description_first_line("HDA Intel PCH, ALC892 Analog\nDefault Audio Device"),
            "HDA Intel PCH, ALC892 Analog");
  EXPECT_EQ(description_first_line("One line"), "One line");
  EXPECT_EQ(description_first_line("Dos\r\nline"), "Dos");
}

}  // namespace
}  // namespace kelo::voice
