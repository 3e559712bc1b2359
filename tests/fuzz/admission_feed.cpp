// The admission reader on any bytes, for the instance "main-1".
#include <cstddef>
#include <cstdint>

#include "core/admission.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const auto admission = read_admission_feed(fuzz::as_text(data, size), "main-1");
  if (!admission) (void)admission_error_name(admission.error());
  return 0;
}
