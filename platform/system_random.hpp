// The system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace kelo {

// Fills the whole buffer from the kernel's random source; "no system randomness" when it cannot.
// May block briefly at boot until the source is ready, so callers run it on the blocking pool.
tl::expected<void, std::string> random_token(std::span<std::uint8_t> buffer);

}  // namespace kelo
