// Repairing text from outside: the result is always valid UTF-8, valid text comes through
// unchanged, and repairing twice changes nothing more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string repaired = text::utf8_lossy(bytes);
  if (!text::is_valid_utf8(repaired)) fuzz::fault("the repaired text is not UTF-8");
  if (text::is_valid_utf8(bytes) && repaired != bytes) fuzz::fault("valid text was changed");
  if (text::utf8_lossy(repaired) != repaired) fuzz::fault("a second repair changed the text");
  if (utf8::encode(utf8::decode(bytes)) != repaired) fuzz::fault("decoding disagrees with repairing");
  (void)text::trim_unicode_space(bytes);
  (void)utf8::to_lower(bytes);
  return 0;
}
