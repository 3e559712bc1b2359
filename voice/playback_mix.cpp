/*
 * Mixes remote voices into device output in three steps: append_remote_samples queues received
 * audio per track, mix_output locks the shared maps and has mix_frames resample and sum the queues
 * into a float buffer, and write_mixed spreads that buffer over the device's channels. The read
 * position is common to all queues and survives between buffers, so calls must come in playback
 * order with the same `position` variable.
 */
#include "voice/playback_mix.hpp"

#include <algorithm>

namespace kelo::voice {

float gain_from_percent(std::uint16_t percent) {
  return static_cast<float>(std::min<std::uint16_t>(percent, 200)) / 100.0f;
}

void append_remote_samples(RemoteQueues& queues, const std::string& key, const std::string& identity,
                           std::span<const std::int16_t> samples) {
  auto it = queues.find(key);
  if (it == queues.end()) {
    // The identity is stored only here; later calls for the same key leave it as it is.
    it = queues.emplace(key, RemoteAudioQueue{identity, {}, 0.0f, 0.0f}).first;
  }
  auto& q = it->second.samples;
  q.insert(q.end(), samples.begin(), samples.end());
  // With 7,000 samples waiting and 480 added, the 280 oldest go, which bounds the playback delay.
  if (q.size() > remote_queue_limit) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - remote_queue_limit));
}

namespace {

// How many queue samples frame k takes and where between them it lies; the same sequence for
// every queue of one buffer.
struct FrameStep {
  std::size_t advance;
  float t;
};

FrameStep next_frame(double& position, double step) {
  // At 96,000 Hz the step is 0.5: from 0, the first frame takes no sample and lies at 0.5, the
  // second takes one and lies at 0.
  position += step;
  const auto a = static_cast<std::size_t>(position);
  position -= static_cast<double>(a);
  return {a, static_cast<float>(position)};
}

}  // namespace

// The queues are mixed one after the other into `mixed`, each replaying the buffer's read
// positions: every value still receives its queues' contributions in the map's order, as a
// frame-by-frame sum would, while each gain is looked up once per buffer, not once per frame.
void mix_frames(std::size_t frames, double& position, bool deafened, RemoteQueues& queues,
                const Gains* gains, std::vector<float>& mixed, double step) {
  mixed.assign(frames, 0.0f);
  const double start = position;
  for (auto& [key, q] : queues) {
    double p = start;
    float gain = 1.0f;
    if (gains) {
      if (auto g = gains->find(q.identity); g != gains->end()) gain = g->second;
    }
    for (std::size_t k = 0; k < frames; ++k) {
      const FrameStep f = next_frame(p, step);
      if (deafened) {
        if (f.advance > 0) {
          const std::size_t drop = std::min(f.advance, q.samples.size());
          q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(drop));
          // Zeroed so that playback after deafening starts from silence and not from an old
          // sample.
          q.prev = 0.0f;
          q.cur = 0.0f;
        }
        continue;
      }
      for (std::size_t n = 0; n < f.advance; ++n) {
        q.prev = q.cur;
        if (q.samples.empty()) {
          // A dry queue slides to silence along the line instead of breaking off.
          q.cur = 0.0f;
        } else {
          q.cur = static_cast<float>(q.samples.front()) / 32768.0f;
          q.samples.pop_front();
        }
      }
      mixed[k] += (q.prev + (q.cur - q.prev) * f.t) * gain;
    }
  }
  // The shared position moves on even when there is no queue to mix.
  for (std::size_t k = 0; k < frames; ++k) next_frame(position, step);
  // Several loud voices can add up beyond full scale, so the limit is applied after the last queue
  // is in.
  for (auto& v : mixed) v = std::clamp(finite_or_zero(v), -1.0f, 1.0f);
}

void mix_output(std::size_t frames, double& position, bool deafened, SharedQueues& queues,
                SharedGains& gains, std::vector<float>& mixed, double step) {
  std::lock_guard queues_lock(queues.mutex);
  if (deafened) {
    // Gains have no effect while deafened, so their lock is not taken.
    mix_frames(frames, position, true, queues.queues, nullptr, mixed, step);
    return;
  }
  std::lock_guard gains_lock(gains.mutex);
  mix_frames(frames, position, false, queues.queues, &gains.gains, mixed, step);
}

namespace {

template <SampleFormat Format>
void write_frames(std::span<std::byte> buffer, std::uint32_t channels, const std::vector<float>& mixed) {
  using Stored = typename SampleCodec<Format>::Stored;
  const std::size_t n = buffer.size() / sizeof(Stored);
  // Ten samples on 4 channels make 2 frames; the 2 samples left over are silenced below.
  const std::size_t frames = n / channels;
  for (std::size_t k = 0; k < frames; ++k) {
    const float v = k < mixed.size() ? mixed[k] : 0.0f;
    for (std::uint32_t ch = 0; ch < channels; ++ch) write_sample<Format>(buffer.data(), k * channels + ch, v);
  }
  for (std::size_t i = frames * channels; i < n; ++i) write_sample<Format>(buffer.data(), i, 0.0f);
}

}  // namespace

void write_mixed(SampleFormat format, std::span<std::byte> buffer, std::uint32_t channels,
                 const std::vector<float>& mixed) {
  if (channels == 0) channels = 1;
  visit_served_format(format, [&](auto f) { write_frames<decltype(f)::value>(buffer, channels, mixed); });
}

}  // namespace kelo::voice
