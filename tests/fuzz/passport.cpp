// The passport reader behind a good signature, for the server "main".
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/passport.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string bytes(fuzz::as_text(data, size));
  const SignedDocument document{bytes, fuzz::sign(bytes)};
  PassportRules rules;
  rules.key = fuzz::public_key_text();
  rules.server = "main";
  const auto passport = verify_passport(document, rules);
  if (!passport) {
    (void)debug_text(passport.error());
    return 0;
  }
  if (passport->server != "main") fuzz::fault("a passport of another server was accepted");
  return 0;
}
