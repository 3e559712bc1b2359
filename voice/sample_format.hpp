// Sample formats of audio streams, and reading and writing one sample of each served format.
//
// Streams are served in eight formats, the same in both directions: signed and unsigned 16-,
// 24- (in a 32-bit word) and 32-bit integers, and 32- and 64-bit floats. Every other format is
// refused when a stream is built. Samples are in the machine's byte order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kelo::voice {

enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// "I16", "U24", "F64", "DsdU8": the name used in refusal messages.
std::string_view sample_format_name(SampleFormat f);
bool sample_format_served(SampleFormat f);
// Bytes of one sample; 0 for a format that is not served.
std::size_t sample_format_bytes(SampleFormat f);

// A float that is not a number counts as silence: converting NaN to an integer is undefined.
inline float finite_or_zero(float v) { return std::isnan(v) ? 0.0f : v; }

// One sample of each served format as a float in about -1..1, and the way back. `Format` is a
// served format; the storage type is what the sample is held in.
template <SampleFormat Format>
struct SampleCodec;

template <>
struct SampleCodec<SampleFormat::I16> {
  using Stored = std::int16_t;
  static float read(Stored x) { return static_cast<float>(x) * 0x1p-15f; }
  static Stored write(float v) {
    const float scaled = finite_or_zero(v) * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<Stored>(scaled);
  }
};

template <>
struct SampleCodec<SampleFormat::U16> {
  using Stored = std::uint16_t;
  static float read(Stored x) { return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15f; }
  static Stored write(float v) {
    return static_cast<Stored>(SampleCodec<SampleFormat::I16>::write(v) + 32768);
  }
};

// 24-bit samples sit in the low three bytes of a 32-bit word. Devices differ in what they leave
// in the top byte, so the value is taken from the low 24 bits alone.
template <>
struct SampleCodec<SampleFormat::I24> {
  using Stored = std::int32_t;
  static float read(Stored x) {
    const auto low = static_cast<std::uint32_t>(x) & 0xFFFFFFu;
    const std::int32_t value = (low & 0x800000u) ? static_cast<std::int32_t>(low) - 0x1000000
                                                 : static_cast<std::int32_t>(low);
    return static_cast<float>(value) * 0x1p-23f;
  }
  static Stored write(float v) {
    const double scaled = std::trunc(static_cast<double>(finite_or_zero(v)) * 8388608.0);
    if (scaled >= 8388607.0) return 8388607;
    if (scaled <= -8388608.0) return -8388608;
    return static_cast<Stored>(scaled);
  }
};

template <>
struct SampleCodec<SampleFormat::U24> {
  using Stored = std::uint32_t;
  static float read(Stored x) {
    const auto low = static_cast<std::int32_t>(x & 0xFFFFFFu);
    return static_cast<float>(low - 8388608) * 0x1p-23f;
  }
  static Stored write(float v) {
    return static_cast<Stored>(SampleCodec<SampleFormat::I24>::write(v) + 8388608);
  }
};

template <>
struct SampleCodec<SampleFormat::I32> {
  using Stored = std::int32_t;
  static float read(Stored x) { return static_cast<float>(x) * 0x1p-31f; }
  static Stored write(float v) {
    const double scaled = std::trunc(static_cast<double>(finite_or_zero(v)) * 2147483648.0);
    if (scaled >= 2147483647.0) return 2147483647;
    if (scaled <= -2147483648.0) return -2147483647 - 1;
    return static_cast<Stored>(scaled);
  }
};

template <>
struct SampleCodec<SampleFormat::U32> {
  using Stored = std::uint32_t;
  static float read(Stored x) {
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * 0x1p-31f;
  }
  static Stored write(float v) {
    return static_cast<Stored>(SampleCodec<SampleFormat::I32>::write(v)) ^ 0x80000000u;
  }
};

template <>
struct SampleCodec<SampleFormat::F32> {
  using Stored = float;
  static float read(Stored x) { return x; }
  static Stored write(float v) { return finite_or_zero(v); }
};

template <>
struct SampleCodec<SampleFormat::F64> {
  using Stored = double;
  static float read(Stored x) { return static_cast<float>(x); }
  static Stored write(float v) { return static_cast<double>(finite_or_zero(v)); }
};

// Sample `index` of an interleaved buffer held in `Format`.
template <SampleFormat Format>
float read_sample(const std::byte* buffer, std::size_t index) {
  using Codec = SampleCodec<Format>;
  typename Codec::Stored x;
  std::memcpy(&x, buffer + index * sizeof x, sizeof x);
  return Codec::read(x);
}

template <SampleFormat Format>
void write_sample(std::byte* buffer, std::size_t index, float v) {
  using Codec = SampleCodec<Format>;
  const typename Codec::Stored x = Codec::write(v);
  std::memcpy(buffer + index * sizeof x, &x, sizeof x);
}

// Calls `f(std::integral_constant<SampleFormat, F>{})` for the served format `format`; returns
// false (calling nothing) for a format that is not served.
template <class F>
bool visit_served_format(SampleFormat format, F&& f) {
  switch (format) {
    case SampleFormat::I16: f(std::integral_constant<SampleFormat, SampleFormat::I16>{}); return true;
    case SampleFormat::U16: f(std::integral_constant<SampleFormat, SampleFormat::U16>{}); return true;
    case SampleFormat::I24: f(std::integral_constant<SampleFormat, SampleFormat::I24>{}); return true;
    case SampleFormat::U24: f(std::integral_constant<SampleFormat, SampleFormat::U24>{}); return true;
    case SampleFormat::I32: f(std::integral_constant<SampleFormat, SampleFormat::I32>{}); return true;
    case SampleFormat::U32: f(std::integral_constant<SampleFormat, SampleFormat::U32>{}); return true;
    case SampleFormat::F32: f(std::integral_constant<SampleFormat, SampleFormat::F32>{}); return true;
    case SampleFormat::F64: f(std::integral_constant<SampleFormat, SampleFormat::F64>{}); return true;
    default: return false;
  }
}

}  // namespace kelo::voice
