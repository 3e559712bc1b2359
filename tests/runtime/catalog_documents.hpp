// Signed catalogs for the tests of the server list and the catalog loop: keys made once per run
// with the openssl tool, a catalog text with the members a case changes, and a cached copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

inline const TestKey& catalog_key() {
  static const TempDir dir;
  static const TestKey key = make_p256_key(dir.path());
  return key;
}

inline const TestKey& other_key() {
  static const TempDir dir;
  static const TestKey key = make_p256_key(dir.path());
  return key;
}

inline constexpr std::uint64_t now = 1'800'000'000;

inline std::string catalog_server(const std::string& id, std::uint64_t min_revision = 0) {
  return fmt::format(R"({{"id": "{0}", "name": "Server {0}", "host": "{0}.example.org", "port": 2302,)"
                     R"( "query_port": 27016, "passport_url": "https://cdn.example.org/{0}/pointer.json",)"
                     R"( "passport_key": "{1}", "min_passport_revision": {2}}})",
                     id, catalog_key().public_text, min_revision);
}

// The cases name only the members they change (in every file that includes this one).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct CatalogText {
  std::uint64_t revision = 10;
  std::uint64_t expires_at = now + 3600;
  std::vector<std::string> servers = {catalog_server("alpha")};
  std::string extra;  // more top-level members, each followed by ", "
  std::uint64_t schema = 1;
};

inline std::string catalog_json(const CatalogText& c) {
  std::string servers;
  for (const auto& s : c.servers) servers += (servers.empty() ? "" : ", ") + s;
  return fmt::format(R"({{"schema": {}, "revision": {}, "expires_at": {}, {}"servers": [{}]}})", c.schema, c.revision,
                     c.expires_at, c.extra, servers);
}

inline void cache_catalog(const std::filesystem::path& dir, const std::string& body, const TestKey& key = catalog_key()) {
  write_file(dir / "catalog.json", body);
  write_file(dir / "catalog.json.sig", sign_p256(key, body));
}

}  // namespace kelo::testing
