// SHA-1 (FIPS 180-4), streaming: feed the message in pieces of any size, then take the digest.
// Used to check the stored digests of mod archive files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelo {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The running state of one digest. A default-constructed value is a fresh digest.
struct Sha1 {
  std::array<std::uint8_t, 64> buffer{};  // bytes waiting for a full block
  std::size_t buffered = 0;               // 0..63 between calls
  std::uint64_t total = 0;                // message bytes taken so far
  std::array<std::uint32_t, 5> h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                 0xC3D2E1F0u};
};

// Adds `data` to the message; any length, the empty piece included.
void sha1_update(Sha1& state, std::span<const std::uint8_t> data);
void sha1_update(Sha1& state, std::string_view data);

// The digest of everything added so far. The state is spent afterwards.
Sha1Digest sha1_finalize(Sha1& state);

// The block compression comes in two forms: portable C++ and, on x86-64 processors that have
// them, the SHA instructions. sha1_update picks the fastest available one; these let tests run
// each form on its own.
namespace sha1_detail {
enum class Engine { Portable, ShaInstructions };
bool available(Engine engine);
// Runs `engine`'s compression over `blocks` consecutive 64-byte blocks.
void compress(Engine engine, std::array<std::uint32_t, 5>& h, const std::uint8_t* data,
              std::size_t blocks);
}  // namespace sha1_detail

}  // namespace kelo
