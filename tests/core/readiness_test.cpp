#include "core/readiness.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

using Ids = std::vector<std::string>;

struct ListCase {
  Ids a;
  Ids b;
  bool loose;
  bool expected;
};

TEST(ModsListMatches, Table) {
  const Ids abc{"1", "2", "3"};
  const ListCase cases[] = {
      {abc, {"1", "2", "3"}, false, true},
      {abc, {"1", "3", "2"}, false, false},
      {abc, {"2", "3"}, false, false},
      {{}, {}, false, true},
      {abc, {"1", "2", "3"}, true, true},
      {abc, {"2", "3"}, true, true},  // the tail
      {abc, {"1", "2"}, true, true},  // the head
      {abc, {"2"}, true, false},      // neither
      {abc, {"1", "3"}, true, false},
      {abc, {}, true, true},
      {{"1"}, {"1", "2"}, true, false},  // more than the held list
      {{}, {"1"}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mods_list_matches(c.a, c.b, c.loose), c.expected)
        << ::testing::PrintToString(c.a) << " / " << ::testing::PrintToString(c.b) << (c.loose ? " loose" : " strict");
  }
}

}  // namespace
}  // namespace kelo
