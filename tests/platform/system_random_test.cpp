/*
 * Checks that random_token fills a sign-in buffer in both its first 32 bytes and the rest, and
 * that eight calls lead to eight different states from signin_secrets.
 */
#include "platform/system_random.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "core/site_signin.hpp"

namespace kelo {
namespace {

TEST(RandomToken, FillsTheWholeBufferAfreshEachTime) {
  std::set<std::string> states;
  for (int i = 0; i < 8; ++i) {
    std::array<std::uint8_t, signin_random_bytes> bytes{};
    ASSERT_TRUE(random_token(bytes));
    // 32 zero bytes at either end would mean a half left unfilled.
    EXPECT_FALSE(std::all_of(bytes.begin(), bytes.begin() + 32, [](auto b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(bytes.begin() + 32, bytes.end(), [](auto b) { return b == 0; }));
    states.insert(signin_secrets(bytes).state);
  }
  EXPECT_EQ(states.size(), 8u);
  // An empty buffer counts as success: there is nothing to fill.
  EXPECT_TRUE(random_token({}));
}

}  // namespace
}  // namespace kelo
