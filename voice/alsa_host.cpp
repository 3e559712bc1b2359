#include "voice/alsa_host.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace kelo::voice {

namespace {

// alsa-lib writes its own diagnostics to stderr; the launcher reports the failures it acts on
// itself, with the library's error text.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void init_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa); });
}

std::string alsa_error(int err) { return snd_strerror(err); }

struct FormatPair {
  SampleFormat format;
  snd_pcm_format_t alsa;
};

// The served formats in the order the default configuration prefers them.
constexpr std::array<FormatPair, 8> preferred_formats = {{
    {SampleFormat::I16, SND_PCM_FORMAT_S16},
    {SampleFormat::I32, SND_PCM_FORMAT_S32},
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT},
    {SampleFormat::I24, SND_PCM_FORMAT_S24},
    {SampleFormat::U16, SND_PCM_FORMAT_U16},
    {SampleFormat::U32, SND_PCM_FORMAT_U32},
    {SampleFormat::U24, SND_PCM_FORMAT_U24},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
}};

// Formats the launcher knows but does not serve, so that a refusal can name them.
constexpr std::array<FormatPair, 5> other_formats = {{
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::DsdU8, SND_PCM_FORMAT_DSD_U8},
    {SampleFormat::DsdU16, SND_PCM_FORMAT_DSD_U16_LE},
    {SampleFormat::DsdU32, SND_PCM_FORMAT_DSD_U32_LE},
}};

snd_pcm_format_t alsa_format(SampleFormat f) {
  for (const auto& p : preferred_formats) {
    if (p.format == f) return p.alsa;
  }
  for (const auto& p : other_formats) {
    if (p.format == f) return p.alsa;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

snd_pcm_stream_t alsa_stream(StreamDirection d) {
  return d == StreamDirection::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
};

}  // namespace

struct PcmHandle {
  snd_pcm_t* pcm = nullptr;
  ~PcmHandle() {
    if (pcm) snd_pcm_close(pcm);
  }
};

tl::expected<std::vector<AudioDeviceInfo>, std::string> enumerate_audio_devices() {
  init_alsa();
  void** hints = nullptr;
  if (int err = snd_device_name_hint(-1, "pcm", &hints); err < 0) return tl::unexpected(alsa_error(err));
  std::vector<AudioDeviceInfo> devices;
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    AudioDeviceInfo d;
    if (name) d.pcm = name;
    if (desc) {
      d.description = description_first_line(desc);
    } else if (name) {
      d.description = std::string(name);
    }
    const std::string_view io = ioid ? ioid : "";
    d.capture = io.empty() || io == "Input";
    d.playback = io.empty() || io == "Output";
    std::free(name);
    std::free(desc);
    std::free(ioid);
    devices.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
  return devices;
}

AudioDeviceInfo default_audio_device() { return {"default", "Default Audio Device", true, true}; }

AudioDeviceInfo resolve_audio_device(StreamDirection direction, std::string_view name) {
  if (name.empty() || name == "default") return default_audio_device();
  auto devices = enumerate_audio_devices();
  if (!devices) return default_audio_device();
  std::vector<AudioDeviceInfo> of_direction;
  for (auto& d : *devices) {
    if (direction == StreamDirection::Capture ? d.capture : d.playback) of_direction.push_back(d);
  }
  if (auto i = find_audio_device(of_direction, name)) return of_direction[*i];
  return default_audio_device();
}

AudioDevicePcm::AudioDevicePcm() = default;
AudioDevicePcm::AudioDevicePcm(AudioDevicePcm&&) noexcept = default;
AudioDevicePcm& AudioDevicePcm::operator=(AudioDevicePcm&&) noexcept = default;
AudioDevicePcm::~AudioDevicePcm() = default;

tl::expected<AudioDevicePcm, std::string> open_audio_device(const AudioDeviceInfo& device,
                                                            StreamDirection direction) {
  init_alsa();
  auto handle = std::make_unique<PcmHandle>();
  const std::string name = device.pcm.empty() ? std::string("default") : device.pcm;
  // Non-blocking: a busy device answers at once, and the stream waits for the device in slices
  // it can stop between.
  if (int err = snd_pcm_open(&handle->pcm, name.c_str(), alsa_stream(direction), SND_PCM_NONBLOCK); err < 0) {
    handle->pcm = nullptr;
    return tl::unexpected(fmt::format("{}: {}", name, alsa_error(err)));
  }
  AudioDevicePcm pcm;
  pcm.handle_ = std::move(handle);
  return pcm;
}

tl::expected<StreamConfig, std::string> default_stream_config(AudioDevicePcm& device,
                                                              StreamDirection direction) {
  snd_pcm_t* pcm = device.handle()->pcm;
  HwParams any;
  if (int err = snd_pcm_hw_params_any(pcm, any.p); err < 0) return tl::unexpected(alsa_error(err));

  StreamConfig config;
  bool found = false;
  for (const auto& f : preferred_formats) {
    if (snd_pcm_hw_params_test_format(pcm, any.p, f.alsa) == 0) {
      config.format = f.format;
      found = true;
      break;
    }
  }
  if (!found) {
    for (const auto& f : other_formats) {
      if (snd_pcm_hw_params_test_format(pcm, any.p, f.alsa) == 0) {
        config.format = f.format;
        found = true;
        break;
      }
    }
  }
  if (!found) return tl::unexpected(std::string("the device offers no sample format the launcher knows"));

  unsigned min_channels = 0;
  unsigned max_channels = 0;
  snd_pcm_hw_params_get_channels_min(any.p, &min_channels);
  snd_pcm_hw_params_get_channels_max(any.p, &max_channels);
  const unsigned wanted_channels = direction == StreamDirection::Capture ? 1 : 2;
  unsigned channels = std::clamp(wanted_channels, min_channels, std::max(min_channels, max_channels));
  if (channels == 0) channels = 1;
  config.channels = static_cast<std::uint16_t>(std::min(channels, 65535u));

  unsigned rate = 48000;
  int dir = 0;
  HwParams probe;
  snd_pcm_hw_params_copy(probe.p, any.p);
  if (int err = snd_pcm_hw_params_set_rate_near(pcm, probe.p, &rate, &dir); err < 0) {
    return tl::unexpected(alsa_error(err));
  }
  config.rate = rate;
  return config;
}

struct AudioStream::Impl {
  std::unique_ptr<PcmHandle> handle;
  StreamDirection direction = StreamDirection::Capture;
  StreamConfig config;
  std::size_t period_frames = 480;
  std::uint64_t lead_frames = 0;  // how far playback may run ahead of the clock: its buffer
  StreamDataCallback data;
  StreamErrorCallback error;
  std::atomic<bool> stop = false;
  std::thread thread;
  static constexpr int wait_slice_ms = 50;

  ~Impl() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    if (handle && handle->pcm) snd_pcm_drop(handle->pcm);
  }

  void run() {
    const std::size_t sample_bytes = sample_format_bytes(config.format);
    const std::size_t frame_bytes = sample_bytes * config.channels;
    std::vector<std::byte> buffer(period_frames * frame_bytes);
    snd_pcm_t* pcm = handle->pcm;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t frames_done = 0;
    // Playback's buffer is filled once and then written until the device takes it.
    bool filled = false;
    while (!stop.load()) {
      // The device is non-blocking: waiting in short slices is what lets a stop reach a stream
      // whose device has stopped moving.
      const int ready = snd_pcm_wait(pcm, wait_slice_ms);
      if (stop.load()) break;
      if (ready == 0) continue;
      snd_pcm_sframes_t n = ready < 0 ? ready : 0;
      if (ready > 0) {
        if (direction == StreamDirection::Capture) {
          n = snd_pcm_readi(pcm, buffer.data(), period_frames);
          if (n > 0) data(std::span<std::byte>(buffer.data(), static_cast<std::size_t>(n) * frame_bytes));
        } else {
          if (!filled) data(std::span<std::byte>(buffer));
          n = snd_pcm_writei(pcm, buffer.data(), period_frames);
          filled = n == -EAGAIN;
        }
      }
      if (n == -EAGAIN || n == 0) continue;
      if (n < 0) {
        const int recovered = snd_pcm_recover(pcm, static_cast<int>(n), 1);
        if (recovered < 0) {
          error(alsa_error(static_cast<int>(n)));
          // A device that keeps failing (unplugged) is retried ten times a second, not spun on.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else if (direction == StreamDirection::Capture) {
          snd_pcm_start(pcm);
        }
        continue;
      }
      frames_done += static_cast<std::uint64_t>(n);
      // Never ahead of the stream's clock, except that playback keeps the device's buffer full
      // (a device with a clock is not ready again long before this wait matters).
      if (frames_done <= lead_frames) continue;
      const auto due =
          started + std::chrono::microseconds((frames_done - lead_frames) * 1000000 / config.rate);
      if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    }
  }
};

AudioStream::AudioStream() = default;
AudioStream::AudioStream(AudioStream&&) noexcept = default;
AudioStream& AudioStream::operator=(AudioStream&&) noexcept = default;
AudioStream::~AudioStream() = default;

tl::expected<AudioStream, std::string> build_audio_stream(AudioDevicePcm device, StreamDirection direction,
                                                          const StreamConfig& config,
                                                          StreamDataCallback data,
                                                          StreamErrorCallback error) {
  snd_pcm_t* pcm = device.handle()->pcm;
  HwParams hw;
  if (int err = snd_pcm_hw_params_any(pcm, hw.p); err < 0) return tl::unexpected(alsa_error(err));
  if (int err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0) {
    return tl::unexpected(alsa_error(err));
  }
  if (int err = snd_pcm_hw_params_set_format(pcm, hw.p, alsa_format(config.format)); err < 0) {
    return tl::unexpected(alsa_error(err));
  }
  if (int err = snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels); err < 0) {
    return tl::unexpected(alsa_error(err));
  }
  unsigned rate = config.rate;
  if (int err = snd_pcm_hw_params_set_rate(pcm, hw.p, rate, 0); err < 0) return tl::unexpected(alsa_error(err));
  // 10 ms periods, a few of them buffered: short enough for speech, long enough not to starve.
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(config.rate / 100, 32);
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &period, &dir);
  snd_pcm_uframes_t buffer_size = period * 4;
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw.p, &buffer_size);
  if (int err = snd_pcm_hw_params(pcm, hw.p); err < 0) return tl::unexpected(alsa_error(err));
  snd_pcm_uframes_t actual_period = 0;
  snd_pcm_hw_params_get_period_size(hw.p, &actual_period, &dir);
  if (actual_period == 0) actual_period = period;
  snd_pcm_uframes_t actual_buffer = 0;
  snd_pcm_hw_params_get_buffer_size(hw.p, &actual_buffer);

  AudioStream stream;
  stream.impl_ = std::make_unique<AudioStream::Impl>();
  auto& impl = *stream.impl_;
  impl.handle = std::move(device.handle_);
  impl.direction = direction;
  impl.config = config;
  impl.period_frames = actual_period;
  impl.lead_frames = direction == StreamDirection::Playback ? actual_buffer : 0;
  impl.data = std::move(data);
  impl.error = std::move(error);
  return stream;
}

tl::expected<void, std::string> start_audio_stream(AudioStream& stream) {
  auto& impl = *stream.impl_;
  snd_pcm_t* pcm = impl.handle->pcm;
  if (int err = snd_pcm_prepare(pcm); err < 0) return tl::unexpected(alsa_error(err));
  if (impl.direction == StreamDirection::Capture) {
    if (int err = snd_pcm_start(pcm); err < 0) return tl::unexpected(alsa_error(err));
  }
  try {
    impl.thread = std::thread([&impl] { impl.run(); });
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace kelo::voice
