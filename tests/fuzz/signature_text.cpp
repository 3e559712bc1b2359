// Base64, public key texts and DER signatures from outside. The first byte picks what the rest
// is read as.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/signature.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto bytes = decode_base64_strict(text);
      if (!bytes) return 0;
      // Strict base64 has no slack: four characters for each three bytes, padding included.
      if (text.size() % 4 != 0 || bytes->size() != text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0)) {
        fuzz::fault("decoded length does not match the text");
      }
      if (fuzz::base64(*bytes).size() != text.size()) fuzz::fault("re-encoded length differs");
      return 0;
    }
    case 1:
      (void)parse_public_key(text);
      return 0;
    default: {
      static const auto key = parse_public_key(fuzz::public_key_text());
      if (!key) fuzz::fault("the fuzzer's own key is refused");
      const auto verdict = verify_ecdsa_p256("message", text, *key);
      if (verdict) fuzz::fault("a signature not made by the key verified");
      return 0;
    }
  }
}
