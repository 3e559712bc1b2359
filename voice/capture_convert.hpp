// The capture conversion: whatever the input device delivers becomes 10 ms chunks of
// 48,000 Hz mono audio in signed 16-bit samples. Plain functions over buffers; the stream that
// feeds it and the channel that takes its chunks are elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "voice/sample_format.hpp"

namespace kelo::voice {

// The fixed form of voice audio inside the launcher.
inline constexpr std::uint32_t voice_rate = 48000;
inline constexpr std::size_t chunk_samples = 480;

// 480 signed 16-bit samples: 10 ms of 48,000 Hz mono audio.
using Chunk = std::vector<std::int16_t>;

// What one input stream's conversion keeps between device buffers.
struct CaptureConverter {
  std::vector<float> mono;             // the current buffer mixed down to one channel
  std::vector<std::int16_t> pending;   // the chunk being filled (at most 479 between buffers)
  std::uint32_t channels = 1;          // the stream's channel count (never 0)
  double position = 0.0;               // read position in `mono` of the next output sample
  double step = 1.0;                   // the device's rate divided by 48,000
};

// A converter for a device of `channels` channels (0 counts as 1) at `device_rate` Hz, with its
// buffers reserved so that ordinary device buffers need no allocation.
CaptureConverter make_capture_converter(std::uint32_t channels, std::uint32_t device_rate);

// A float sample in -1..1 (NaN as 0, beyond the range limited to it) as a signed 16-bit sample
// in -32767..32767.
std::int16_t quantise_sample(float v);

// Converts one interleaved device buffer of `format` (a served format; `buffer` holds whole
// samples): mixes each group of `channels` samples down to their mean (a shorter last group is
// averaged over its own length), resamples linearly to 48,000 Hz without looking into the next
// buffer, quantises, and hands every completed chunk of 480 samples to `emit`.
void capture_convert(CaptureConverter& c, SampleFormat format, std::span<const std::byte> buffer,
                     const std::function<void(Chunk&&)>& emit);

}  // namespace kelo::voice
