// The world and status readers behind a good envelope signature, for the instance "main-1". The
// first byte picks the reader; the rest is the signed payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/world_status.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string payload(fuzz::as_text(data + 1, size - 1));
  const std::string envelope = fuzz::feed_envelope(payload);
  if ((data[0] & 1) != 0) {
    (void)read_status_feed(envelope, fuzz::public_key_text(), "main-1");
  } else {
    const auto world = read_world_feed(envelope, fuzz::public_key_text(), "main-1");
    if (world && world->weather && world->weather->wind > 200) fuzz::fault("wind over its limit");
  }
  return 0;
}
