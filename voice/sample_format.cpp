/*
 * Answers a format's name, size and whether it is served; the last two both rest on the switch in
 * visit_served_format, so they cannot disagree.
 */
#include "voice/sample_format.hpp"

#include <array>
#include <type_traits>

namespace kelo::voice {

namespace {

// Indexed by the enum's numeric value, so the order must match SampleFormat.
constexpr std::array<std::string_view, 15> names = {
    "I8", "I16", "I24", "I32", "I64", "U8", "U16", "U24", "U32", "U64",
    "F32", "F64", "DsdU8", "DsdU16", "DsdU32",
};

}  // namespace

std::string_view sample_format_name(SampleFormat f) { return names.at(static_cast<std::size_t>(f)); }

bool sample_format_served(SampleFormat f) { return sample_format_bytes(f) != 0; }

std::size_t sample_format_bytes(SampleFormat f) {
  std::size_t bytes = 0;
  visit_served_format(f, [&](auto format) {
    bytes = sizeof(typename SampleCodec<decltype(format)::value>::Stored);
  });
  return bytes;
}

}  // namespace kelo::voice
