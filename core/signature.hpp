// Detached-signature documents: public key texts, ECDSA P-256/SHA-256 signatures, and the one
// check every signed document passes before any of its content is read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>
#include <tl/expected.hpp>

#include "core/document_error.hpp"
#include "core/json.hpp"

namespace kelo {

// A document's exact bytes as fetched or stored, and its detached signature (raw DER bytes)
// when one was fetched or stored.
struct SignedDocument {
  std::string bytes;
  std::optional<std::string> sig;
  friend bool operator==(const SignedDocument&, const SignedDocument&) = default;
};

// Larger signed documents are refused before anything else is looked at.
inline constexpr std::size_t max_signed_document_bytes = 65536;

// A P-256 public key accepted by parse_public_key. Immutable; copies share the key.
struct VerifyingKey {
  std::shared_ptr<EVP_PKEY> pkey;
};

enum class SignatureFault {
  BadKey,        // the key text is not a usable public key text
  BadSignature,  // the signature bytes are not a valid DER ECDSA signature
  Mismatch,      // the signature does not verify against the key and the message
};

// Strict standard base64 (padding required, no white space); nothing for any fault, for the
// empty text too. The unused low bits of a padded group are not examined.
std::optional<std::string> decode_base64_strict(std::string_view text);

// A public key text: base64 of the exact DER SubjectPublicKeyInfo of a P-256 key
// (id-ecPublicKey, prime256v1) with an uncompressed or compressed point on the curve. White
// space around the text is ignored.
tl::expected<VerifyingKey, SignatureFault> parse_public_key(std::string_view text);

// Verifies a strict-DER ECDSA signature over the SHA-256 digest of `message`. A high s is
// taken as its low-s twin. Fails with BadSignature or Mismatch.
tl::expected<void, SignatureFault> verify_ecdsa_p256(std::string_view message,
                                                     std::string_view signature,
                                                     const VerifyingKey& key);

// Checks size, signature presence, key and signature, in that order, then reads the bytes as
// JSON and requires "schema": 1. Returns the whole document's value.
tl::expected<json::Value, DocumentError> verify_signed_document(const SignedDocument& document,
                                                                std::string_view key_text);

}  // namespace kelo
