#include "core/signature.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/text.hpp"

namespace kelo {
namespace {

// ---- base64 ---------------------------------------------------------------------------------

// The 6-bit value of a base64 character, or -1 when it is not in the standard alphabet.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// ---- public keys ----------------------------------------------------------------------------

// DER is canonical, so the SubjectPublicKeyInfo of a P-256 key (id-ecPublicKey with the named
// curve prime256v1) has exactly one encoding up to the point: these headers followed by the
// SEC1 point. Anything else — other algorithms or curves, long or non-minimal lengths, unused
// bits in the BIT STRING, trailing bytes — differs from them.
constexpr unsigned char spki_uncompressed_header[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr unsigned char spki_compressed_header[] = {
    0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x22, 0x00};

bool starts_with(std::string_view bytes, const unsigned char* header, std::size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), header, n) == 0;
}

// True when `der` is the exact DER of a P-256 SubjectPublicKeyInfo with an uncompressed
// (04 X Y) or compressed (02/03 X) point. The point itself is checked by OpenSSL afterwards.
bool is_p256_spki_shape(std::string_view der) {
  constexpr std::size_t header = sizeof spki_uncompressed_header;
  if (der.size() == header + 65 && starts_with(der, spki_uncompressed_header, header)) {
    return static_cast<unsigned char>(der[header]) == 0x04;
  }
  if (der.size() == header + 33 && starts_with(der, spki_compressed_header, header)) {
    const auto first = static_cast<unsigned char>(der[header]);
    return first == 0x02 || first == 0x03;
  }
  return false;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// ---- signatures -----------------------------------------------------------------------------

// A 256-bit unsigned number, most significant byte first.
using Scalar = std::array<std::uint8_t, 32>;

// The order n of the P-256 group, and n / 2.
constexpr Scalar group_order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
constexpr Scalar half_group_order = {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,
                                     0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B, 0xCF, 0x42,
                                     0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};

bool is_zero(const Scalar& x) {
  return std::all_of(x.begin(), x.end(), [](std::uint8_t b) { return b == 0; });
}

// a - b, for a >= b.
Scalar subtract(const Scalar& a, const Scalar& b) {
  Scalar out{};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = int{a[i]} - int{b[i]} - borrow;
    borrow = d < 0 ? 1 : 0;
    out[i] = static_cast<std::uint8_t>(d + (borrow << 8));
  }
  return out;
}

// Reads one strict-DER INTEGER holding a non-negative number of at most 32 bytes (after the
// sign byte) from the front of `in`, advancing it.
bool read_der_integer(std::string_view& in, Scalar& out) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x02) return false;
  const auto len = static_cast<unsigned char>(in[1]);
  // At most 33 content bytes fit, so a long-form length is never minimal here.
  if (len == 0 || len >= 0x80 || in.size() - 2 < len) return false;
  std::string_view content = in.substr(2, len);
  const auto first = static_cast<unsigned char>(content[0]);
  if (first & 0x80) return false;  // negative
  if (first == 0x00 && content.size() > 1) {
    // A leading zero is allowed only to keep the next byte's top bit from reading as a sign.
    if (!(static_cast<unsigned char>(content[1]) & 0x80)) return false;
    content.remove_prefix(1);
  }
  if (content.size() > out.size()) return false;
  out.fill(0);
  std::memcpy(out.data() + (out.size() - content.size()), content.data(), content.size());
  in.remove_prefix(2 + len);
  return true;
}

// Decodes a strict-DER ECDSA-Sig-Value with r and s in [1, n - 1].
bool decode_signature(std::string_view der, Scalar& r, Scalar& s) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  const auto len = static_cast<unsigned char>(der[1]);
  // Two INTEGERs of at most 35 bytes each: a long-form length is never minimal here.
  if (len >= 0x80 || der.size() - 2 != len) return false;
  std::string_view body = der.substr(2);
  if (!read_der_integer(body, r) || !read_der_integer(body, s) || !body.empty()) return false;
  for (const Scalar* x : {&r, &s}) {
    if (is_zero(*x) || *x >= group_order) return false;
  }
  return true;
}

void append_der_integer(std::string& out, const Scalar& x) {
  std::size_t skip = 0;
  while (skip + 1 < x.size() && x[skip] == 0) ++skip;
  const bool sign_byte = (x[skip] & 0x80) != 0;
  out += '\x02';
  out += static_cast<char>(x.size() - skip + (sign_byte ? 1 : 0));
  if (sign_byte) out += '\0';
  out.append(reinterpret_cast<const char*>(x.data() + skip), x.size() - skip);
}

std::string encode_signature(const Scalar& r, const Scalar& s) {
  std::string body;
  append_der_integer(body, r);
  append_der_integer(body, s);
  std::string out;
  out += '\x30';
  out += static_cast<char>(body.size());
  out += body;
  return out;
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const std::string_view group = text.substr(at, 4);
    std::size_t padding = 0;
    if (group[3] == '=') padding = group[2] == '=' ? 2 : 1;
    // Padding only closes the text, and leaves at least two characters of data in its group
    // ("x===" and "====" are refused because their second character is "=", not a letter).
    if (padding > 0 && at + 4 != text.size()) return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const int v = base64_value(static_cast<unsigned char>(group[i]));
      if (v < 0) return std::nullopt;
      bits |= static_cast<std::uint32_t>(v) << (18 - 6 * i);
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>(bits >> 8);
    if (padding < 1) out += static_cast<char>(bits);
  }
  return out;
}

tl::expected<VerifyingKey, SignatureFault> parse_public_key(std::string_view text) {
  const auto der = decode_base64_strict(text::trim_unicode_space(text));
  if (!der || !is_p256_spki_shape(*der)) return tl::unexpected(SignatureFault::BadKey);

  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!pkey || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    return tl::unexpected(SignatureFault::BadKey);
  }
  // On the curve and not the point at infinity (decoding alone already refuses most faults).
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    return tl::unexpected(SignatureFault::BadKey);
  }
  return VerifyingKey{std::shared_ptr<EVP_PKEY>(pkey.release(), PkeyFree{})};
}

tl::expected<void, SignatureFault> verify_ecdsa_p256(std::string_view message,
                                                     std::string_view signature,
                                                     const VerifyingKey& key) {
  Scalar r{};
  Scalar s{};
  if (!decode_signature(signature, r, s)) return tl::unexpected(SignatureFault::BadSignature);
  // (r, s) and (r, n - s) are the same signature; only the low-s form is handed on.
  if (s > half_group_order) s = subtract(group_order, s);
  const std::string der = encode_signature(r, s);

  if (!key.pkey) return tl::unexpected(SignatureFault::Mismatch);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get()) != 1) {
    return tl::unexpected(SignatureFault::Mismatch);
  }
  const int verdict =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (verdict != 1) return tl::unexpected(SignatureFault::Mismatch);
  return {};
}

tl::expected<json::Value, DocumentError> verify_signed_document(const SignedDocument& document,
                                                                std::string_view key_text) {
  if (document.bytes.size() > max_signed_document_bytes) {
    return tl::unexpected(DocumentError::too_large());
  }
  if (!document.sig) return tl::unexpected(DocumentError::unsigned_document());
  const auto key = parse_public_key(key_text);
  if (!key) return tl::unexpected(DocumentError::bad_key());
  const auto verified = verify_ecdsa_p256(document.bytes, *document.sig, *key);
  if (!verified) {
    return tl::unexpected(verified.error() == SignatureFault::BadSignature
                              ? DocumentError::bad_signature()
                              : DocumentError::signature_mismatch());
  }

  // Only now, with the signature checked, is the content read.
  auto value = json::parse(document.bytes);
  if (!value) return tl::unexpected(DocumentError::not_json());
  const json::Value* schema = value->find("schema");
  const std::uint64_t* number = schema != nullptr ? schema->as_unsigned() : nullptr;
  if (number == nullptr) return tl::unexpected(DocumentError::bad_field("schema"));
  if (*number != 1) return tl::unexpected(DocumentError::unknown_schema(*number));
  return std::move(*value);
}

}  // namespace kelo
