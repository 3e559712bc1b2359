/*
 * Computes SHA-1 over a message that arrives in pieces. sha1_update completes a partly filled
 * buffer first, hashes whole blocks straight from the input and keeps the tail; sha1_finalize pads
 * that tail and writes out the digest. Both send blocks to compress, which picks the portable or
 * the SHA-instruction form once per process. The two forms must give identical results, since
 * either may continue from the chaining words in h.
 */
#include "core/sha1.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Gates the intrinsics code below, so builds for other processors contain just the portable form.
#define KELO_SHA1_HAVE_SHA_NI 1
#endif

namespace kelo {
namespace {

// n must be 1 to 31; 0 would shift by 32, which is undefined.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
  // The bytes are widened to unsigned before shifting, so a high first byte cannot overflow int.
  // Bytes 01 02 03 04 give 0x01020304.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// The message schedule is kept as a rolling window of 16 words: word t (t >= 16) replaces
// word t - 16 in place.
#define KELO_SHA1_W(t) \
  (w[(t)&15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

// Changes only e and b; the caller renames the variables for the next round. wt must appear once,
// because KELO_SHA1_W assigns to the window when evaluated.
#define KELO_SHA1_ROUND(a, b, c, d, e, f, k, wt) \
  do {                                            \
    e += rotl(a, 5) + (f) + (k) + (wt);           \
    b = rotl(b, 30);                              \
  } while (0)

// Bitwise choice: takes c where b is 1 and d where b is 0.
#define KELO_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KELO_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: bits 1, 0, 1 give 1.
#define KELO_SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Five rounds with the variables rotated by name, so no copies between rounds.
#define KELO_SHA1_R0(t)                                                                    \
  KELO_SHA1_ROUND(a, b, c, d, e, KELO_SHA1_F1(b, c, d), 0x5A827999u, w[(t)]);               \
  KELO_SHA1_ROUND(e, a, b, c, d, KELO_SHA1_F1(a, b, c), 0x5A827999u, w[(t) + 1]);           \
  KELO_SHA1_ROUND(d, e, a, b, c, KELO_SHA1_F1(e, a, b), 0x5A827999u, w[(t) + 2]);           \
  KELO_SHA1_ROUND(c, d, e, a, b, KELO_SHA1_F1(d, e, a), 0x5A827999u, w[(t) + 3]);           \
  KELO_SHA1_ROUND(b, c, d, e, a, KELO_SHA1_F1(c, d, e), 0x5A827999u, w[(t) + 4])

// After five rounds the names are back in their starting roles, so groups can follow one another.
// They must run in ascending t, as each word overwrites one that later rounds no longer need.
#define KELO_SHA1_RN(t, F, k)                                                     \
  KELO_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, KELO_SHA1_W(t));                  \
  KELO_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, KELO_SHA1_W((t) + 1));            \
  KELO_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, KELO_SHA1_W((t) + 2));            \
  KELO_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, KELO_SHA1_W((t) + 3));            \
  KELO_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, KELO_SHA1_W((t) + 4))

// Runs the compression function over `blocks` consecutive 64-byte blocks.
void compress_portable(std::array<std::uint32_t, 5>& h, const std::uint8_t* p,
                       std::size_t blocks) {
  // The state stays in locals across blocks and is stored in h once at the end.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

    // These three groups use w[0] to w[14] as loaded.
    KELO_SHA1_R0(0);
    KELO_SHA1_R0(5);
    KELO_SHA1_R0(10);
    // Round 15 reads the last loaded word; 16..19 already need the schedule.
    KELO_SHA1_ROUND(a, b, c, d, e, KELO_SHA1_F1(b, c, d), 0x5A827999u, w[15]);
    // Word 16 is made from w[13], w[8], w[2] and w[0] and then replaces w[0].
    KELO_SHA1_ROUND(e, a, b, c, d, KELO_SHA1_F1(a, b, c), 0x5A827999u, KELO_SHA1_W(16));
    KELO_SHA1_ROUND(d, e, a, b, c, KELO_SHA1_F1(e, a, b), 0x5A827999u, KELO_SHA1_W(17));
    KELO_SHA1_ROUND(c, d, e, a, b, KELO_SHA1_F1(d, e, a), 0x5A827999u, KELO_SHA1_W(18));
    KELO_SHA1_ROUND(b, c, d, e, a, KELO_SHA1_F1(c, d, e), 0x5A827999u, KELO_SHA1_W(19));

    KELO_SHA1_RN(20, KELO_SHA1_F2, 0x6ED9EBA1u);
    KELO_SHA1_RN(25, KELO_SHA1_F2, 0x6ED9EBA1u);
    KELO_SHA1_RN(30, KELO_SHA1_F2, 0x6ED9EBA1u);
    KELO_SHA1_RN(35, KELO_SHA1_F2, 0x6ED9EBA1u);

    KELO_SHA1_RN(40, KELO_SHA1_F3, 0x8F1BBCDCu);
    KELO_SHA1_RN(45, KELO_SHA1_F3, 0x8F1BBCDCu);
    KELO_SHA1_RN(50, KELO_SHA1_F3, 0x8F1BBCDCu);
    KELO_SHA1_RN(55, KELO_SHA1_F3, 0x8F1BBCDCu);

    // Same function as rounds 20 to 39, with a different constant.
    KELO_SHA1_RN(60, KELO_SHA1_F2, 0xCA62C1D6u);
    KELO_SHA1_RN(65, KELO_SHA1_F2, 0xCA62C1D6u);
    KELO_SHA1_RN(70, KELO_SHA1_F2, 0xCA62C1D6u);
    KELO_SHA1_RN(75, KELO_SHA1_F2, 0xCA62C1D6u);

    // Adds the state from before the block, modulo 2^32. The 80 rounds are a multiple of five, so
    // each name again holds its own word.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  h = {a, b, c, d, e};
}

#undef KELO_SHA1_W
#undef KELO_SHA1_ROUND
#undef KELO_SHA1_F1
#undef KELO_SHA1_F2
#undef KELO_SHA1_F3
#undef KELO_SHA1_R0
#undef KELO_SHA1_RN

#ifdef KELO_SHA1_HAVE_SHA_NI

bool cpu_has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Both flags are taken now because the next query overwrites c. SSSE3 covers the byte shuffle
  // and SSE4.1 the lane extract.
  const bool sse41 = (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && (b & bit_SHA) != 0;
}

// Four rounds (group G of 20) with the message schedule of the rounds ahead interleaved: each
// message register is expanded by msg1, an xor and msg2 over three later groups.
template <int G>
[[gnu::always_inline, gnu::target("sha,sse4.1,ssse3")]] inline void sha_ni_group(
    __m128i& abcd, __m128i (&e)[2], __m128i (&m)[4]) {
  // The two e registers alternate between groups: one feeds the current rounds, the other saves
  // abcd for the next group.
  constexpr int cur = G % 2;
  constexpr int w = G % 4;
  if constexpr (G == 0) {
    // The first group has E itself in the top lane, so it is added as it is; later groups derive E
    // by rotating the saved abcd.
    e[cur] = _mm_add_epi32(e[cur], m[w]);
  } else {
    e[cur] = _mm_sha1nexte_epu32(e[cur], m[w]);
  }
  e[1 - cur] = abcd;
  // Traced for m[0]: group 1 applies msg1, group 2 the xor and group 3 msg2, giving words 16 to 19
  // for group 4. The upper bounds 18, 17 and 16 stop work on words past 79.
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[w]);
  // G / 5 selects the function and constant for 20 rounds at a time. It must be a compile-time
  // immediate, hence the template parameter.
  abcd = _mm_sha1rnds4_epu32(abcd, e[cur], G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[w]);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[w]);
}

[[gnu::target("sha,sse4.1,ssse3")]] void compress_sha_ni(std::array<std::uint32_t, 5>& h,
                                                         const std::uint8_t* p,
                                                         std::size_t blocks) {
  // Reverses all 16 bytes, which makes the words big-endian and puts the first one in the top
  // lane, where the instructions expect it.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data())),
                                   0x1B);
  // The lower lanes must be zero, because group 0 adds this register to four message words.
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                              byte_swap);
    }
    __m128i e[2] = {e0, _mm_setzero_si128()};
    sha_ni_group<0>(abcd, e, m);
    sha_ni_group<1>(abcd, e, m);
    sha_ni_group<2>(abcd, e, m);
    sha_ni_group<3>(abcd, e, m);
    sha_ni_group<4>(abcd, e, m);
    sha_ni_group<5>(abcd, e, m);
    sha_ni_group<6>(abcd, e, m);
    sha_ni_group<7>(abcd, e, m);
    sha_ni_group<8>(abcd, e, m);
    sha_ni_group<9>(abcd, e, m);
    sha_ni_group<10>(abcd, e, m);
    sha_ni_group<11>(abcd, e, m);
    sha_ni_group<12>(abcd, e, m);
    sha_ni_group<13>(abcd, e, m);
    sha_ni_group<14>(abcd, e, m);
    sha_ni_group<15>(abcd, e, m);
    sha_ni_group<16>(abcd, e, m);
    sha_ni_group<17>(abcd, e, m);
    sha_ni_group<18>(abcd, e, m);
    sha_ni_group<19>(abcd, e, m);
    // e[0] holds abcd from before the last group; rotating its top lane gives the final E, and the
    // saved E is added in the same step. The lower lanes come from e_saved and so stay zero for
    // the next block.
    e0 = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  // Reverses the lanes again, back to the order of h.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data()), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif

using CompressFn = void (*)(std::array<std::uint32_t, 5>&, const std::uint8_t*, std::size_t);

CompressFn choose_compress() {
#ifdef KELO_SHA1_HAVE_SHA_NI
  if (cpu_has_sha_instructions()) return compress_sha_ni;
#endif
  return compress_portable;
}

void compress(std::array<std::uint32_t, 5>& h, const std::uint8_t* p, std::size_t blocks) {
  // A local static, so the processor is queried once, and first use from several threads is safe
  // to initialise.
  static const CompressFn chosen = choose_compress();
  chosen(h, p, blocks);
}

}  // namespace

namespace sha1_detail {

bool available(Engine engine) {
  switch (engine) {
    case Engine::Portable:
      return true;
    case Engine::ShaInstructions:
#ifdef KELO_SHA1_HAVE_SHA_NI
      return cpu_has_sha_instructions();
#else
      return false;
#endif
  }
  return false;
}

void compress(Engine engine, std::array<std::uint32_t, 5>& h, const std::uint8_t* data,
              std::size_t blocks) {
#ifdef KELO_SHA1_HAVE_SHA_NI
  // Does not test the processor, so callers must check available first. In a build without the SHA
  // form, either engine value runs the portable code.
  if (engine == Engine::ShaInstructions) {
    compress_sha_ni(h, data, blocks);
    return;
  }
#endif
  (void)engine;
  compress_portable(h, data, blocks);
}

}  // namespace sha1_detail

void sha1_update(Sha1& state, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (n == 0) return;  // an empty piece may come with a null pointer
  state.total += n;
  if (state.buffered > 0) {
    // With 60 bytes buffered and 100 arriving, 4 complete the block, 64 are hashed directly and 32
    // are kept.
    const std::size_t take = std::min(n, 64 - state.buffered);
    std::memcpy(state.buffer.data() + state.buffered, p, take);
    state.buffered += take;
    p += take;
    n -= take;
    // The block is still short, so it waits for more input or for the padding.
    if (state.buffered < 64) return;
    compress(state.h, state.buffer.data(), 1);
    state.buffered = 0;
  }
  // Whole blocks are hashed straight from the input: the result is the same as copying them
  // through the buffer, without the copy.
  const std::size_t blocks = n / 64;
  if (blocks > 0) {
    compress(state.h, p, blocks);
    p += blocks * 64;
    n -= blocks * 64;
  }
  if (n > 0) {
    // The buffer is empty at this point, so the tail of at most 63 bytes goes to its start.
    std::memcpy(state.buffer.data(), p, n);
    state.buffered = n;
  }
}

void sha1_update(Sha1& state, std::string_view data) {
  sha1_update(state, std::span<const std::uint8_t>(
                         reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha1Digest sha1_finalize(Sha1& state) {
  // Taken from the message length alone, before padding, which does not count.
  const std::uint64_t bits = state.total * 8;
  auto& buf = state.buffer;
  std::size_t used = state.buffered;
  // There is room for this byte because at most 63 are buffered between calls.
  buf[used++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes buffered, used is 56 and one block suffices;
  // with 56 it is 57, so this block is zero-filled and hashed and the length goes into another.
  if (used > 56) {
    std::memset(buf.data() + used, 0, 64 - used);
    compress(state.h, buf.data(), 1);
    used = 0;
  }
  std::memset(buf.data() + used, 0, 56 - used);
  // Most significant byte first, as the shift falls from 56 to 0.
  for (int i = 0; i < 8; ++i) buf[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  compress(state.h, buf.data(), 1);
  state.buffered = 0;

  Sha1Digest out;
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state.h[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state.h[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state.h[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state.h[i]);
  }
  return out;
}

}  // namespace kelo
