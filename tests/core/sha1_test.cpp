/*
 * Checks the SHA-1 code against fixed digests, against the sha1sum program, and against itself
 * when the same message is cut differently. The helpers feed a message whole or in chunks, then
 * finalize it and turn the result into lowercase hex, so digests compare as 40-character text. The
 * last test goes below that interface and compares two block compression engines directly.
 */
#include "core/sha1.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/signing.hpp"

namespace kelo {
namespace {

std::string hex(const Sha1Digest& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string digest_in_pieces(std::string_view message, std::size_t piece) {
  Sha1 state;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    sha1_update(state, message.substr(at, piece));
  }
  return hex(sha1_finalize(state));
}

// The piece is one byte longer than the message, so one update takes it whole. For an empty
// message the step is 1 rather than 0, the loop does not run, and an untouched state is finalized.
std::string digest(std::string_view message) { return digest_in_pieces(message, message.size() + 1); }

// Deterministic, non-repeating bytes so block-boundary mistakes change the digest.
std::string generated_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The shifts and xors below map zero to zero, so the seed must not be zero.
  std::uint32_t x = 0x12345678u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct KnownDigest {
  std::string message;
  const char* digest;
};

TEST(Sha1, KnownDigests) {
  const std::string alphabet56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const KnownDigest cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {alphabet56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest(c.message), c.digest) << "message of " << c.message.size() << " bytes";
  }
}

// The lengths around the padding boundary: 55 bytes still fit the length in the last block,
// 56 need an extra block; 63/64/65 straddle a full block.
TEST(Sha1, PaddingBoundariesMatchSha1sum) {
  // 119 and 120 repeat the 55/56 pair one block later: 64 + 55 and 64 + 56.
  for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    const std::string message = generated_bytes(n);
    // sha1sum prints 40 hex digits followed by a file name, which is cut off here.
    const std::string expected = testing::run_capture({"sha1sum"}, message).substr(0, 40);
    EXPECT_EQ(digest(message), expected) << n << " bytes";
  }
}

TEST(Sha1, DigestDoesNotDependOnHowTheMessageIsCut) {
  const std::string message = generated_bytes(3 * 1024 * 1024 + 17);
  const std::string whole = digest(message);
  // Cuts of 63 and 65 drift by one byte against the 64-byte block, while 1 MiB is a whole number
  // of blocks and leaves a last piece of 17 bytes.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65},
                            std::size_t{1024 * 1024}}) {
    EXPECT_EQ(digest_in_pieces(message, piece), whole) << "pieces of " << piece;
  }
  // The comparisons above would also hold if each cut gave the same wrong digest, so an outside
  // tool settles the value.
  EXPECT_EQ(whole, testing::run_capture({"sha1sum"}, message).substr(0, 40));
}

TEST(Sha1, EmptyPiecesChangeNothing) {
  Sha1 state;
  sha1_update(state, std::string_view{});
  sha1_update(state, "a");
  sha1_update(state, std::string_view{});
  sha1_update(state, "bc");
  sha1_update(state, std::span<const std::uint8_t>{});
  EXPECT_EQ(hex(sha1_finalize(state)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Both compression forms must agree block for block; the digests above only exercise the one
// this processor picks.
TEST(Sha1, CompressionFormsAgree) {
  using sha1_detail::Engine;
  ASSERT_TRUE(sha1_detail::available(Engine::Portable));
  if (!sha1_detail::available(Engine::ShaInstructions)) {
    GTEST_SKIP() << "this processor has no SHA instructions";
  }
  const std::string data = generated_bytes(64 * 1000);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
    // Each engine updates its own copy of the initial state in place. The last argument counts
    // 64-byte blocks, so 1000 covers the whole of data.
    std::array<std::uint32_t, 5> portable = Sha1{}.h;
    std::array<std::uint32_t, 5> accelerated = Sha1{}.h;
    sha1_detail::compress(Engine::Portable, portable, bytes, blocks);
    sha1_detail::compress(Engine::ShaInstructions, accelerated, bytes, blocks);
    EXPECT_EQ(portable, accelerated) << blocks << " blocks";
  }
}

}  // namespace
}  // namespace kelo
