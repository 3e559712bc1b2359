#include <gtest/gtest.h>

#include "product_config.hpp"

// The shipped configuration's fixed texts, which the server list and version checks rely on.
TEST(ProductConfig, ShippedTexts) {
  EXPECT_EQ(kelo::product::version, "0.1.5");
  EXPECT_EQ(kelo::product::builtin_servers, "[]\n");
  EXPECT_EQ(kelo::product::min_catalog_revision, 0u);
  EXPECT_EQ(kelo::product::catalog_keys.size(), 124u);  // one uncompressed P-256 key
}
