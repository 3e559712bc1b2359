// Minisign keys and signatures, as the release packages of the launcher are signed: a key line
// is base64 of "Ed" | key id (8) | Ed25519 key (32); a signature line is base64 of the
// algorithm (2) | key id (8) | signature (64), where "ED" signs the BLAKE2b-512 digest of the
// file and "Ed" (the legacy form) the file itself; a global signature covers the signature and
// the trusted comment, so the comment cannot be changed either.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 digest; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key given as its key line, as the text of a public-key file (comment line and key
// line), or as base64 of that file. White space around it is ignored.
tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// A signature given as the text of a signature file (four lines) or as base64 of that text.
tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// BLAKE2b-512 over data fed in pieces, for files too large to hold.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Checks, in this order: the key id, the signature over `signed_bytes` (the file's BLAKE2b-512
// digest for a prehashed signature, the whole file for the legacy form), the global signature
// over signature and trusted comment. The failure's text says which one failed.
tl::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                std::string_view signed_bytes);

// The version a signature was made for: the value of the "version:" field of its trusted
// comment (fields are separated by blanks or tabs); none when there is no such field.
std::optional<std::string> signed_version(const MinisignSignature& signature);

}  // namespace kelo
