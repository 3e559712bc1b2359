/*
 * Makes one random P-256 key when it is first needed and signs with it until the process ends, so
 * a signature from one run does not verify under the key of another. The public text, the
 * signatures and the envelope all rest on that key, and a failed key or signing call ends in
 * fault.
 */
#include "tests/fuzz/support/fuzz_signer.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kelo::fuzz {

namespace {

EVP_PKEY* key() {
  static EVP_PKEY* const k = [] {
    EVP_PKEY* made = EVP_EC_gen("P-256");
    if (made == nullptr) fault("no P-256 key");
    return made;
  }();
  return k;
}

}  // namespace

void fault(const char* what) {
  std::fprintf(stderr, "fuzz oracle: %s\n", what);
  std::abort();
}

std::string base64(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends: 4 bytes make 4 * 2 + 1 = 9, n is
  // 8, and the resize drops the ninth.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const std::string& public_key_text() {
  static const std::string text = [] {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key(), &der);
    if (n <= 0) fault("no public key");
    std::string t = base64(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    return t;
  }();
  return text;
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    fault("cannot sign");
  }
  std::string sig(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    fault("cannot sign");
  }
  // The first call gave an upper bound; DER ECDSA signatures vary in length, so the tail is cut.
  sig.resize(length);
  return sig;
}

std::string feed_envelope(std::string_view payload) {
  // The signature covers the payload's own bytes, not their base64.
  return "{\"payload\":\"" + base64(payload) + "\",\"sig\":\"" + base64(sign(payload)) + "\"}";
}

}  // namespace kelo::fuzz
