#include "core/dayz_state.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(DayzStateFromFlags, FirstMatchingTestDecides) {
  using K = DayzStateKind;
  struct Case {
    std::uint64_t flags;
    DayzState want;
  };
  const Case cases[] = {
      {4, {K::UpToDate}},
      {6, {K::UpdateQueued}},          // update required and installed
      {1026, {K::Downloading, 5000}},  // 0x402: update started
      {0x104, {K::Downloading, 5000}},
      {0x40004, {K::Downloading, 5000}},
      {0x80004, {K::Downloading, 5000}},
      {0x100004, {K::Downloading, 5000}},
      {0x200000, {K::Applying}},      // staging alone
      {0x300000, {K::Downloading, 5000}},  // staging while downloading
      {0x400000, {K::Applying}},
      {0x500004, {K::Applying}},      // committing wins over downloading
      {0x20204, {K::Validating}},     // validating wins over paused
      {0x224, {K::UpdatePaused}},     // paused wins over files missing
      {0x204, {K::UpdatePaused}},
      {0x84, {K::FilesBroken}},
      {0x24, {K::FilesBroken}},
      {0xA6, {K::FilesBroken}},       // broken wins over update required
      {0, {K::Unknown}},
      {1, {K::Unknown}},
      {0x1'0000'0004ull, {K::UpToDate}},  // bits above 32 are ignored
      {0x1'0000'0000ull, {K::Unknown}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dayz_state_from_flags(c.flags, 5000), c.want) << std::hex << c.flags;
  }
}

TEST(DayzStateName, NamesInOrder) {
  const char* names[] = {"UpToDate",     "UpdateQueued", "Downloading", "Applying",
                         "UpdatePaused", "Validating",   "FilesBroken", "Unknown"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dayz_state_name(static_cast<DayzStateKind>(i)), names[i]);
  }
}

}  // namespace
}  // namespace kelo
