// What the player's adapter did during one game session, condensed from the samples of its
// receive counters: stalls after busy traffic, bad packets, the weakest Wi-Fi signal and whether
// the measurement has holes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/job_records.hpp"

namespace kelo {

struct LinkCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bad = 0;
  std::optional<std::uint8_t> signal;
  friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};

struct LinkSample {
  std::uint64_t time = 0;  // Unix seconds
  std::optional<LinkCounters> counters;  // none: no adapter, a failed read, or an adapter switch
  friend bool operator==(const LinkSample&, const LinkSample&) = default;
};

// A stall counts from this length on; traffic of this rate makes the link busy.
inline constexpr std::uint64_t link_stall_seconds = 5;
inline constexpr std::uint64_t link_busy_bytes_per_second = 2'000;
// Two samples further apart than this are not compared.
inline constexpr std::uint64_t link_sample_gap_seconds = 15;
// About a day of samples 5 s apart.
inline constexpr std::size_t link_sample_limit = 17'280;

// None with fewer than two samples with counters; `switches` is left 0 for the caller.
std::optional<LinkSummary> summarize_link_samples(const std::vector<LinkSample>& samples);


// Appends a sample, first dropping the oldest when the list holds `limit` or more; `overflowed`
// is set once anything was dropped.
void append_link_sample(std::vector<LinkSample>& samples, LinkSample sample, bool& overflowed,
                        std::size_t limit = link_sample_limit);

}  // namespace kelo
