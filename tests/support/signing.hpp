// Keys and signatures for tests, made with the `openssl` command-line tool at test time, and a
// small runner for outside programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::testing {

struct TestKey {
  std::filesystem::path private_pem;  // PEM private key, usable with `openssl dgst -sign`
  std::string public_text;            // base64 of the DER SubjectPublicKeyInfo
};

// A fresh P-256 key pair whose private key is written into `dir`; the public text holds the
// uncompressed point.
TestKey make_p256_key(const std::filesystem::path& dir);

// A fresh key pair of one of the kinds "p256", "p256-compressed" (public text holds the
// compressed point), "secp256k1" or "rsa". Throws on an unknown kind.
TestKey make_key(const std::filesystem::path& dir, std::string_view kind);

// The raw DER ECDSA-SHA256 signature of `message` made with the key's private half.
std::string sign_p256(const TestKey& key, std::string_view message);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

// Runs argv[0] (searched in PATH) with these arguments, no shell, `stdin_bytes` on its standard
// input; returns its standard output. Standard error passes through. Throws std::runtime_error
// (failing the calling test) when the program cannot start or exits with a non-zero status.
std::string run_capture(std::vector<std::string> argv, std::string_view stdin_bytes = {});

}  // namespace kelo::testing
