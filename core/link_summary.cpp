/*
 * Condenses samples, expected in time order, by comparing neighbours: each usable pair yields
 * received bytes and bad packets, and the busy and stalled flags turn runs of pairs into stalls. A
 * pair that cannot be compared marks a gap, ends an open stall and clears both flags.
 * append_link_sample keeps such a list bounded.
 */
#include "core/link_summary.hpp"

#include <algorithm>

namespace kelo {

std::optional<LinkSummary> summarize_link_samples(const std::vector<LinkSample>& samples) {
  const LinkSample* first = nullptr;
  const LinkSample* last = nullptr;
  for (const auto& s : samples)
    if (s.counters) {
      if (first == nullptr) first = &s;
      last = &s;
    }
  if (first == nullptr || first == last) return std::nullopt;

  LinkSummary summary;
  summary.from = first->time;
  summary.to = last->time;
  summary.gaps = std::any_of(samples.begin(), samples.end(), [](const LinkSample& s) { return !s.counters; });

  bool stalled = false;
  std::uint64_t stall_start = 0;
  bool busy = false;
  const auto close_stall = [&](std::uint64_t at) {
    if (!stalled) return;
    const std::uint64_t length = at >= stall_start ? at - stall_start : 0;
    if (length >= link_stall_seconds) {
      summary.stalls += 1;
      summary.longest_stall = std::max(summary.longest_stall, length);
    }
    stalled = false;
  };

  for (std::size_t i = 1; i < samples.size(); ++i) {
    const LinkSample& a = samples[i - 1];
    const LinkSample& b = samples[i];
    // A counter that fell would wrap the unsigned subtractions below, and equal times would divide
    // by zero.
    const bool comparable = a.counters && b.counters && b.counters->rx_bytes >= a.counters->rx_bytes &&
                            b.counters->rx_bad >= a.counters->rx_bad && b.time > a.time &&
                            b.time - a.time <= link_sample_gap_seconds;
    if (!comparable) {
      summary.gaps = true;
      close_stall(a.time);
      busy = false;
      continue;
    }
    const std::uint64_t dt = b.time - a.time;
    const std::uint64_t received = b.counters->rx_bytes - a.counters->rx_bytes;
    if (received == 0) {
      // Silence opens a stall only after a busy pair. If 20,000 bytes arrive from 0 to 5 s, none
      // until 15 s and more by 20 s, the first rate is 4,000 per second and the stall runs from 5
      // to 15 s, counting as 10 s.
      if (!stalled && busy) {
        stalled = true;
        stall_start = a.time;
      }
    } else {
      close_stall(a.time);
      busy = received / dt >= link_busy_bytes_per_second;
    }
    summary.rx_bad += b.counters->rx_bad - a.counters->rx_bad;
  }
  close_stall(summary.to);

  // 255 is the largest value a signal can hold, so the first reading always replaces it.
  for (const auto& s : samples)
    if (s.counters && s.counters->signal)
      summary.weakest_signal = std::min(summary.weakest_signal.value_or(255), *s.counters->signal);
  return summary;
}


// At most one sample is dropped per call, so a list already above the limit does not shrink; a
// limit of 0 still keeps the newest sample.
void append_link_sample(std::vector<LinkSample>& samples, LinkSample sample, bool& overflowed, std::size_t limit) {
  if (samples.size() >= limit && !samples.empty()) {
    samples.erase(samples.begin());
    overflowed = true;
  }
  samples.push_back(std::move(sample));
}

}  // namespace kelo
