// The IPv6 text check, against the system's inet_pton as the reference for the same standard
// form.
#include <cstddef>
#include <cstdint>
#include <string>

#include <arpa/inet.h>

#include "core/ipv6_text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string text(fuzz::as_text(data, size));
  const bool ours = is_ipv6_text(text);
  if (text.find('\0') != std::string::npos) return 0;
  unsigned char address[16];
  const bool system = ::inet_pton(AF_INET6, text.c_str(), address) == 1;
  if (ours != system) fuzz::fault(ours ? "taken, but the system refuses it" : "refused, but the system takes it");
  return 0;
}
