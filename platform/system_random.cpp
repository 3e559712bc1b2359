/*
 * Repeats the kernel call until the buffer is full, because one call may deliver fewer bytes or be
 * interrupted by a signal. An empty buffer succeeds immediately.
 */
#include "platform/system_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kelo {

tl::expected<void, std::string> random_token(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(std::string("no system randomness"));
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelo
