#include <gtest/gtest.h>

#include "core/server_list.hpp"
#include "core/version.hpp"
#include "product_config.hpp"

namespace kelo {
namespace {

// Whatever a build configures, the launcher must be able to read it: a version the version
// checks understand and a built-in server list that passes the server rules.
TEST(ProductConfig, ConfiguredValuesAreUsable) {
  EXPECT_TRUE(parse_version(product::version).has_value()) << product::version;
  const auto servers = parse_builtin_servers(product::builtin_servers);
  EXPECT_TRUE(servers.has_value()) << product::builtin_servers;
}

}  // namespace
}  // namespace kelo
