// Signing inside a fuzz target: the readers of signed documents check the signature before they
// read anything, so a target signs each input with a key of its own to reach the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo::fuzz {

// The public text of the process's P-256 key: base64 of its DER SubjectPublicKeyInfo.
const std::string& public_key_text();

// The raw DER ECDSA-SHA256 signature of `message` with that key.
std::string sign(std::string_view message);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// {"payload": base64(payload), "sig": base64(signature)}: a signed feed envelope.
std::string feed_envelope(std::string_view payload);

// The fuzzer's input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run with a crash libFuzzer reports, when an oracle finds a fault.
[[noreturn]] void fault(const char* what);

// An input either hands the reader its bytes as they are, or describes a value that the target
// writes first and reads back: the first byte's lowest bit chooses, the rest is the input.
template <class AsItIs, class Written>
void either_way(const std::uint8_t* data, std::size_t size, AsItIs as_it_is, Written written) {
  if (size == 0) return;
  const std::string_view rest = as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    as_it_is(rest);
  } else {
    written(rest);
  }
}

}  // namespace kelo::fuzz
