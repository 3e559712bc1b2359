// Minisign keys and signatures as the update's manifest and key file bring them. The first byte
// picks the case; the rest is the input.
//  - a key or a signature that reads must read back the same from the text written for it, and
//    the version its trusted comment signs is the one an independent reading of the comment's
//    fields finds;
//  - a signature made here with a key of our own over the rest of the input (its first line is
//    the trusted comment) must read and verify, and must fail for other bytes or another comment.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/minisign.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

std::string key_file(const MinisignKey& key) {
  return "untrusted comment: minisign public key\n" + fuzz::base64("Ed" + std::string(bytes_of(key.key_id)) +
                                                                   std::string(bytes_of(key.key))) +
         "\n";
}

// The comment's line ends in CR LF: the reader drops one CR before a line feed, so a comment that
// itself ends in CR keeps it.
std::string signature_file(const MinisignSignature& s) {
  const std::string algorithm = s.prehashed ? "ED" : "Ed";
  return "untrusted comment: signature\n" +
         fuzz::base64(algorithm + std::string(bytes_of(s.key_id)) + std::string(bytes_of(s.signature))) +
         "\ntrusted comment: " + s.trusted_comment + "\r\n" + fuzz::base64(bytes_of(s.global_signature)) + "\n";
}

// The "version:" field of a trusted comment as an independent reading: the comment cut into
// fields at blanks and tabs by the C library; none when the comment holds a NUL (the C library
// would stop there).
std::optional<std::optional<std::string>> expected_version(const std::string& comment) {
  if (comment.find('\0') != std::string::npos) return std::nullopt;
  std::string copy = comment;
  char* state = nullptr;
  for (char* field = strtok_r(copy.data(), " \t", &state); field != nullptr; field = strtok_r(nullptr, " \t", &state)) {
    if (std::strncmp(field, "version:", 8) == 0) return std::optional<std::string>(field + 8);
  }
  return std::optional<std::optional<std::string>>(std::optional<std::string>());
}

void check_version(const MinisignSignature& signature) {
  const auto expected = expected_version(signature.trusted_comment);
  if (expected && signed_version(signature) != *expected) fuzz::fault("the signed version differs from an independent reading");
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

EVP_PKEY* ed_key() {
  static EVP_PKEY* const k = [] {
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (made == nullptr) fuzz::fault("no Ed25519 key");
    return made;
  }();
  return k;
}

std::array<std::uint8_t, 64> ed_sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> out{};
  std::size_t length = out.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, ed_key()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != out.size()) {
    fuzz::fault("cannot sign");
  }
  return out;
}

MinisignKey own_key() {
  MinisignKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  std::size_t length = key.key.size();
  if (EVP_PKEY_get_raw_public_key(ed_key(), key.key.data(), &length) != 1) fuzz::fault("no raw key");
  return key;
}

void sign_and_verify(bool prehashed, std::string_view input) {
  const std::size_t end = input.find_first_of("\r\n");
  const std::string comment(input.substr(0, end));
  const std::string_view file = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  const MinisignKey key = own_key();
  MinisignSignature made;
  made.prehashed = prehashed;
  made.key_id = key.key_id;
  std::string digest;
  if (prehashed) {
    Blake2b512 hash;
    hash.update(file);
    digest = std::string(bytes_of(hash.finish()));
  }
  made.signature = ed_sign(prehashed ? std::string_view(digest) : file);
  made.trusted_comment = comment;
  made.global_signature = ed_sign(std::string(bytes_of(made.signature)) + comment);

  const std::string text = signature_file(made);
  for (const std::string& given : {text, fuzz::base64(text)}) {
    const auto read = parse_minisign_signature(given);
    if (!read) fuzz::fault("a signature made here does not read");
    if (!same(*read, made)) fuzz::fault("the signature read is not the one made");
    check_version(*read);
    if (!verify_minisign(key, *read, prehashed ? std::string_view(digest) : file)) {
      fuzz::fault("a good signature does not verify");
    }
  }
  const std::string other = std::string(file) + "x";
  std::string other_digest = other;
  if (prehashed) {
    Blake2b512 hash;
    hash.update(other);
    other_digest = std::string(bytes_of(hash.finish()));
  }
  if (verify_minisign(key, made, other_digest)) fuzz::fault("a signature verifies other bytes");
  MinisignSignature changed = made;
  changed.trusted_comment += "x";
  if (verify_minisign(key, changed, prehashed ? std::string_view(digest) : file)) {
    fuzz::fault("a changed trusted comment verifies");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto key = parse_minisign_key(input);
      if (!key) return 0;
      const auto again = parse_minisign_key(key_file(*key));
      if (!again || again->key_id != key->key_id || again->key != key->key) fuzz::fault("the key does not read back");
      return 0;
    }
    case 1: {
      const auto signature = parse_minisign_signature(input);
      if (!signature) return 0;
      check_version(*signature);
      (void)verify_minisign(own_key(), *signature, input);
      const auto again = parse_minisign_signature(signature_file(*signature));
      if (!again || !same(*again, *signature)) fuzz::fault("the signature does not read back");
      return 0;
    }
    case 2: sign_and_verify(true, input); return 0;
    default: sign_and_verify(false, input); return 0;
  }
}
