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

}  // namespace kelo::fuzz
