// Keys made once per test run with the openssl command-line tool, and documents signed with
// them, for the tests of the signed catalog and passports.
#pragma once

#include <string>

#include "core/signature.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

struct SigningKeys {
  TempDir dir;
  TestKey trusted = make_p256_key(dir.path());
  TestKey second = make_p256_key(dir.path());
  TestKey stranger = make_p256_key(dir.path());
};

inline const SigningKeys& signing_keys() {
  static const SigningKeys keys;
  return keys;
}

inline SignedDocument signed_by(const TestKey& key, std::string body) {
  std::string sig = sign_p256(key, body);
  return SignedDocument{std::move(body), std::move(sig)};
}

}  // namespace kelo::testing
