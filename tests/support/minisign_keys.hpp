// Real minisign keys and signatures for tests, made by the minisign program itself.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

class MinisignKeys {
 public:
  MinisignKeys();  // a fresh key pair without a password
  // The public-key file's text (comment line and key line).
  const std::string& public_key_file() const { return public_key_; }
  // The signature file's text for `bytes` with that trusted comment; the legacy form signs the
  // bytes themselves instead of their digest.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

}  // namespace kelo::testing
