// The Workshop helper's status lines. A line that reads, written again and read back, is the
// same line.
#include <cstddef>
#include <cstdint>

#include "core/workshop_helper_line.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const auto line = parse_helper_line(fuzz::as_text(data, size));
  if (!line) return 0;
  const auto again = parse_helper_line(helper_line(*line));
  if (!again || !(*again == *line)) fuzz::fault("a status line does not survive writing");
  return 0;
}
