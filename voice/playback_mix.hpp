// The playback mix: the queued voices of the remote members, resampled from 48,000 Hz to the
// device's rate, weighted with the listener's gains, summed and written in the device's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "voice/sample_format.hpp"

namespace kelo::voice {

// The most samples one remote track keeps waiting (150 ms at 48,000 Hz).
inline constexpr std::size_t remote_queue_limit = 7200;

// The received audio of one remote track.
struct RemoteAudioQueue {
  std::string identity;               // the publishing member; the key into the gains
  std::deque<std::int16_t> samples;   // 48,000 Hz mono, oldest first
  float prev = 0.0f;                  // the last two values the mix took; its output lies
  float cur = 0.0f;                   // on the line between them
};

// Track key (the publication's sid) to its queue; member identity to gain.
using RemoteQueues = std::map<std::string, RemoteAudioQueue>;
using Gains = std::map<std::string, float>;

// The session's queues and gains, each behind its own mutex. Lock order: queues, then gains.
struct SharedQueues {
  std::mutex mutex;
  RemoteQueues queues;
};
struct SharedGains {
  std::mutex mutex;
  Gains gains;
};

// A member's volume in percent as a gain: min(p, 200) / 100.
float gain_from_percent(std::uint16_t percent);

// Appends `samples` to the queue of `key` (created for `identity` when missing) and drops the
// oldest samples beyond the limit.
void append_remote_samples(RemoteQueues& queues, const std::string& key, const std::string& identity,
                           std::span<const std::int16_t> samples);

// Mixes `frames` output values into `mixed` (replaced), each within -1..1. `position` carries
// the fraction of an input sample between buffers; `step` is 48,000 divided by the device's
// rate. While `deafened` the queues are drained in step with time and every value is 0. A
// member without a gain plays at 1.0; with `gains` null every member does.
void mix_frames(std::size_t frames, double& position, bool deafened, RemoteQueues& queues,
                const Gains* gains, std::vector<float>& mixed, double step);

// The same over the session's shared maps, taking their locks for the whole buffer.
void mix_output(std::size_t frames, double& position, bool deafened, SharedQueues& queues,
                SharedGains& gains, std::vector<float>& mixed, double step);

// Writes the mixed values into an interleaved buffer of `format` (a served format): value k
// into every channel of frame k. Samples of a trailing partial frame are written as silence.
void write_mixed(SampleFormat format, std::span<std::byte> buffer, std::uint32_t channels,
                 const std::vector<float>& mixed);

}  // namespace kelo::voice
