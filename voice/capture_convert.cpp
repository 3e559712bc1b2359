/*
 * Turns raw device buffers into fixed-size mono chunks in three steps: mix down to floats,
 * resample by linear interpolation, quantise. A CaptureConverter carries the fractional read
 * position and the unfinished chunk from one buffer to the next, so the buffers of one stream must
 * go through one converter, in order.
 */
#include "voice/capture_convert.hpp"

#include <algorithm>
#include <utility>

namespace kelo::voice {

namespace {

template <SampleFormat Format>
void downmix(CaptureConverter& c, std::span<const std::byte> buffer) {
  using Stored = typename SampleCodec<Format>::Stored;
  const std::size_t n = buffer.size() / sizeof(Stored);
  const std::byte* data = buffer.data();
  for (std::size_t start = 0; start < n; start += c.channels) {
    const std::size_t group = std::min<std::size_t>(c.channels, n - start);
    float sum = 0.0f;
    // A NaN sample is silence, before it can spread to its neighbours through the mean or the
    // interpolation.
    for (std::size_t k = 0; k < group; ++k) sum += finite_or_zero(read_sample<Format>(data, start + k));
    c.mono.push_back(sum / static_cast<float>(group));
  }
}

}  // namespace

CaptureConverter make_capture_converter(std::uint32_t channels, std::uint32_t device_rate) {
  CaptureConverter c;
  c.mono.reserve(960);
  c.pending.reserve(960);
  c.channels = channels == 0 ? 1 : channels;
  // A rate of 0 would never advance the read position; such a device is taken at 48,000 Hz.
  c.step = static_cast<double>(device_rate == 0 ? voice_rate : device_rate) / 48000.0;
  return c;
}

std::int16_t quantise_sample(float v) {
  const float limited = std::clamp(finite_or_zero(v), -1.0f, 1.0f);
  // The cast cuts towards zero: 0.5 gives 16383.5 and is stored as 16383.
  return static_cast<std::int16_t>(limited * 32767.0f);
}

void capture_convert(CaptureConverter& c, SampleFormat format, std::span<const std::byte> buffer,
                     const std::function<void(Chunk&&)>& emit) {
  c.mono.clear();
  // A false result leaves the read position and the pending chunk untouched.
  if (!visit_served_format(format, [&](auto f) { downmix<decltype(f)::value>(c, buffer); })) return;

  const std::size_t frames = c.mono.size();
  for (;;) {
    const auto i = static_cast<std::size_t>(c.position);
    if (i >= frames) break;
    const float a = c.mono[i];
    // The last frame has no right neighbour yet, so its own value is held.
    const float b = i + 1 < frames ? c.mono[i + 1] : a;
    const auto t = static_cast<float>(c.position - static_cast<double>(i));
    const float v = a + (b - a) * t;
    c.pending.push_back(quantise_sample(v));
    if (c.pending.size() == chunk_samples) {
      Chunk chunk(c.pending.begin(), c.pending.end());
      c.pending.clear();
      emit(std::move(chunk));
    }
    c.position += c.step;
  }
  // What lies past the end carries over. With a step of 2 and 5 frames, frames 0, 2 and 4 are
  // read, the position ends at 6 and the next buffer starts at 1.
  c.position -= static_cast<double>(frames);
}

}  // namespace kelo::voice
