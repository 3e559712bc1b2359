/*
 * Checks how a series of counter samples becomes one summary, and how the series is kept within
 * its size. The summary compares neighbouring samples; a pair that cannot be compared sets the gap
 * flag and adds nothing to the sums.
 */
#include "core/link_summary.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The second counter stays 0 throughout, so the cases vary only the other values.
LinkSample at(std::uint64_t time, std::uint64_t rx, std::uint64_t bad = 0, std::optional<std::uint8_t> signal = {}) {
  return LinkSample{time, LinkCounters{rx, 0, bad, signal}};
}
// A sample with a time but no counters, which cannot be compared with its neighbours.
LinkSample hole(std::uint64_t time) { return LinkSample{time, std::nullopt}; }

// A stall opens only when a standstill directly follows a busy interval: 10,000 in 5 s is busy
// enough, 5,000 is not. It lasts from the end of the busy interval to the last comparable sample,
// so 5 to 20 gives 15 s.
TEST(SummarizeLinkSamples, StallsGapsAndCounters) {
  struct Case {
    const char* name;
    std::vector<LinkSample> samples;
    std::optional<LinkSummary> expected;  // switches stay 0
  };
  // Bad packets 3, 5, 1, 4 add up to (5 - 3) + (4 - 1) = 5; the drop from 5 to 1 is a reset and
  // only sets the gap flag.
  const Case cases[] = {
      {"fewer than two measured samples", {at(0, 0), hole(5)}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
      {"two quiet samples", {at(100, 50), at(105, 50)}, LinkSummary{100, 105, 0, 0, 0, std::nullopt, false, 0}},
      {"busy, then standing still to the end",
       {at(0, 0), at(5, 10'000), at(10, 10'000), at(15, 10'000), at(20, 10'000)},
       LinkSummary{0, 20, 1, 15, 0, std::nullopt, false, 0}},
      {"slow, then standing still: no stall",
       {at(0, 0), at(5, 5'000), at(10, 5'000), at(15, 5'000), at(20, 5'000)},
       LinkSummary{0, 20, 0, 0, 0, std::nullopt, false, 0}},
      {"one still interval after a busy one counts",
       {at(0, 0), at(5, 10'000), at(10, 10'000), at(15, 20'000)},
       LinkSummary{0, 15, 1, 5, 0, std::nullopt, false, 0}},
      {"a hole of 20 s closes the stall where it opened",
       {at(0, 0), at(5, 10'000), at(25, 10'000), at(30, 10'000)},
       LinkSummary{0, 30, 0, 0, 0, std::nullopt, true, 0}},
      {"a hole closes an open stall at the earlier sample",
       {at(0, 0), at(5, 10'000), at(10, 10'000), at(15, 10'000), at(40, 10'000)},
       LinkSummary{0, 40, 1, 10, 0, std::nullopt, true, 0}},
      {"a counter going down breaks the comparison",
       {at(0, 0), at(5, 10'000), at(10, 10'000), at(15, 10'000), at(20, 0), at(25, 0)},
       LinkSummary{0, 25, 1, 10, 0, std::nullopt, true, 0}},
      {"bad packets summed over comparable pairs, a reset not counted",
       {at(0, 0, 3), at(5, 100, 5), at(10, 200, 1), at(15, 300, 4)},
       LinkSummary{0, 15, 0, 0, 5, std::nullopt, true, 0}},
      {"marker sample leaves a gap",
       {at(0, 0), hole(4), at(5, 10'000), at(10, 20'000)},
       LinkSummary{0, 10, 0, 0, 0, std::nullopt, true, 0}},
      {"weakest signal among the measured samples",
       {at(0, 0, 0, 70), at(5, 10, 0), at(10, 20, 0, 35)},
       LinkSummary{0, 10, 0, 0, 0, 35, false, 0}},
      {"same time twice is not comparable", {at(5, 0), at(5, 10)}, LinkSummary{5, 5, 0, 0, 0, std::nullopt, true, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_link_samples(c.samples), c.expected) << c.name;
}


TEST(AppendLinkSample, DropsTheOldestPastTheLimit) {
  std::vector<LinkSample> samples;
  bool overflowed = false;
  // Fills the list exactly to its limit, which must not yet count as overflow.
  for (std::uint64_t t = 0; t < link_sample_limit; ++t) append_link_sample(samples, at(t * 5, t), overflowed);
  EXPECT_FALSE(overflowed);
  EXPECT_EQ(samples.size(), link_sample_limit);
  // One more sample pushes out the one at time 0, so the front is now the one at 5.
  append_link_sample(samples, at(link_sample_limit * 5, link_sample_limit), overflowed);
  EXPECT_TRUE(overflowed);
  ASSERT_EQ(samples.size(), link_sample_limit);
  EXPECT_EQ(samples.front().time, 5u);
  EXPECT_EQ(samples.back().time, link_sample_limit * 5);
}

}  // namespace
}  // namespace kelo
