// The audio host over ALSA: the PCM devices and their descriptions, the default devices, the
// default stream configuration of a device, and running streams whose callbacks run on a thread
// of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "voice/audio_devices.hpp"
#include "voice/sample_format.hpp"

namespace kelo::voice {

enum class StreamDirection : std::uint8_t { Capture, Playback };

// Every PCM that ALSA's device hints name, in their order, with its directions and the first
// line of its description (the PCM name when it has none).
tl::expected<std::vector<AudioDeviceInfo>, std::string> enumerate_audio_devices();

// The system's default device of either direction: the PCM "default".
AudioDeviceInfo default_audio_device();

// The device to open for a requested name: "" and "default" give the default device without
// enumerating; a name that matches nothing (or a failed enumeration) gives it too.
AudioDeviceInfo resolve_audio_device(StreamDirection direction, std::string_view name);
inline AudioDeviceInfo resolve_input_device(std::string_view name) {
  return resolve_audio_device(StreamDirection::Capture, name);
}
inline AudioDeviceInfo resolve_output_device(std::string_view name) {
  return resolve_audio_device(StreamDirection::Playback, name);
}

// How a stream is opened.
//
// The default configuration of a device is decided here, since ALSA has no such notion: the
// rate is 48,000 Hz when the device takes it (no conversion at all on the voice path), otherwise
// the rate nearest to it; capture takes one channel and playback two when the device allows,
// otherwise the nearest count; the format is the first of I16, I32, F32, I24, U16, U32, U24,
// F64 that the device takes. A device that takes none of them is reported with the first format
// it does take, so the refusal names it.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  SampleFormat format = SampleFormat::I16;
};

// One device buffer: interleaved samples of the stream's format. Capture reads it, playback
// fills it.
using StreamDataCallback = std::function<void(std::span<std::byte> buffer)>;
using StreamErrorCallback = std::function<void(const std::string& error)>;

struct PcmHandle;
class AudioStream;

// An opened PCM device that is not yet streaming.
class AudioDevicePcm {
 public:
  AudioDevicePcm();
  AudioDevicePcm(AudioDevicePcm&&) noexcept;
  AudioDevicePcm& operator=(AudioDevicePcm&&) noexcept;
  ~AudioDevicePcm();
  PcmHandle* handle() const { return handle_.get(); }

 private:
  friend tl::expected<AudioDevicePcm, std::string> open_audio_device(const AudioDeviceInfo&,
                                                                     StreamDirection);
  friend tl::expected<AudioStream, std::string> build_audio_stream(AudioDevicePcm, StreamDirection,
                                                                         const StreamConfig&,
                                                                         StreamDataCallback,
                                                                         StreamErrorCallback);
  std::unique_ptr<PcmHandle> handle_;
};

tl::expected<AudioDevicePcm, std::string> open_audio_device(const AudioDeviceInfo& device,
                                                            StreamDirection direction);

tl::expected<StreamConfig, std::string> default_stream_config(AudioDevicePcm& pcm,
                                                              StreamDirection direction);

// A stream: built over an open device, started once, and stopped (the device closed) when it
// goes away. Its callbacks run on a thread of the stream's own, which never runs faster than
// the stream's rate (playback only as far ahead as its buffer): devices without a clock of their
// own (plugins that read or write files) are paced as if they had one.
class AudioStream {
 public:
  AudioStream();
  AudioStream(AudioStream&&) noexcept;
  AudioStream& operator=(AudioStream&&) noexcept;
  ~AudioStream();

 private:
  friend tl::expected<AudioStream, std::string> build_audio_stream(AudioDevicePcm, StreamDirection,
                                                                   const StreamConfig&,
                                                                   StreamDataCallback,
                                                                   StreamErrorCallback);
  friend tl::expected<void, std::string> start_audio_stream(AudioStream&);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

tl::expected<AudioStream, std::string> build_audio_stream(AudioDevicePcm pcm, StreamDirection direction,
                                                          const StreamConfig& config,
                                                          StreamDataCallback data,
                                                          StreamErrorCallback error);
tl::expected<void, std::string> start_audio_stream(AudioStream& stream);

}  // namespace kelo::voice
