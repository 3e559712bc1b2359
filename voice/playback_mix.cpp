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
    it = queues.emplace(key, RemoteAudioQueue{identity, {}, 0.0f, 0.0f}).first;
  }
  auto& q = it->second.samples;
  q.insert(q.end(), samples.begin(), samples.end());
  if (q.size() > remote_queue_limit) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - remote_queue_limit));
}

void mix_frames(std::size_t frames, double& position, bool deafened, RemoteQueues& queues,
                const Gains* gains, std::vector<float>& mixed, double step) {
  mixed.clear();
  mixed.reserve(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    position += step;
    const auto a = static_cast<std::size_t>(position);
    position -= static_cast<double>(a);
    if (deafened) {
      if (a > 0) {
        for (auto& [key, q] : queues) {
          const std::size_t drop = std::min(a, q.samples.size());
          q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(drop));
          q.prev = 0.0f;
          q.cur = 0.0f;
        }
      }
      mixed.push_back(0.0f);
      continue;
    }
    const auto t = static_cast<float>(position);
    float total = 0.0f;
    for (auto& [key, q] : queues) {
      for (std::size_t n = 0; n < a; ++n) {
        q.prev = q.cur;
        if (q.samples.empty()) {
          q.cur = 0.0f;
        } else {
          q.cur = static_cast<float>(q.samples.front()) / 32768.0f;
          q.samples.pop_front();
        }
      }
      float gain = 1.0f;
      if (gains) {
        if (auto g = gains->find(q.identity); g != gains->end()) gain = g->second;
      }
      const float value = q.prev + (q.cur - q.prev) * t;
      total += value * gain;
    }
    mixed.push_back(std::clamp(finite_or_zero(total), -1.0f, 1.0f));
  }
}

void mix_output(std::size_t frames, double& position, bool deafened, SharedQueues& queues,
                SharedGains& gains, std::vector<float>& mixed, double step) {
  std::lock_guard queues_lock(queues.mutex);
  if (deafened) {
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
