/*
 * Checks that a server id becomes a file name by adding .json when it has 1 to 64 ASCII letters,
 * digits, hyphens or underscores, and that any other id tried here gives no name.
 */
#include "core/server_id.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(PassportFileName, AcceptsOnlySafeIds) {
  const struct {
    std::string id;
    std::optional<std::string> name;
  } cases[] = {
      {"abc-DEF_09", "abc-DEF_09.json"},
      {std::string(64, 'a'), std::string(64, 'a') + ".json"},
      {std::string(65, 'a'), std::nullopt},
      {"", std::nullopt},
      {"a.b", std::nullopt},
      {"..", std::nullopt},
      {"a/b", std::nullopt},
      {"a b", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(passport_file_name(c.id), c.name) << c.id;
}

}  // namespace
}  // namespace kelo
