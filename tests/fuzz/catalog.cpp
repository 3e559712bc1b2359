// The catalog reader behind a good signature. A catalog it accepts holds 1 to 64 servers with
// distinct ids, each passing the server rules.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/catalog.hpp"
#include "core/server_validation.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string bytes(fuzz::as_text(data, size));
  const SignedDocument document{bytes, fuzz::sign(bytes)};
  const auto catalog = verify_catalog(document, {fuzz::public_key_text()}, std::nullopt, 0, 0);
  if (!catalog) {
    (void)debug_text(catalog.error());
    return 0;
  }
  if (catalog->servers.empty() || catalog->servers.size() > 64) fuzz::fault("server count");
  std::set<std::string> ids;
  for (const Server& server : catalog->servers) {
    if (!validate_server(server)) fuzz::fault("an accepted server breaks the server rules");
    if (!ids.insert(server.id).second) fuzz::fault("a repeated server id");
  }
  return 0;
}
