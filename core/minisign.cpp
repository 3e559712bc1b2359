/*
 * Parses minisign public keys and signatures and checks them with OpenSSL. Both parsers unwrap the
 * text with file_text, split it with lines_of and cut the decoded base64 at fixed offsets.
 * verify_minisign then checks the parsed pair against the signed bytes. signed_version reads the
 * trusted comment without checking it, so its answer is proven only once verify_minisign has
 * accepted the same signature. Blake2b512 hashes a package piece by piece, for signatures marked
 * as prehashed.
 */
#include "core/minisign.hpp"

#include <algorithm>
#include <vector>

#include <openssl/evp.h>

#include "core/signature.hpp"
#include "core/text.hpp"

namespace kelo {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The returned views point into the text, so its owner must outlive them; the parsers hold it in a
// local string. Trailing blank lines are dropped because the parsers compare exact line counts,
// but a blank line in between still counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The file's text, whether given as is or as base64 of it.
std::string file_text(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.starts_with(untrusted_prefix)) return std::string(t);
  // A bare key line is valid base64 too, so successful decoding proves nothing; only a result that
  // opens with the comment prefix is taken as the wrapped file.
  if (auto decoded = decode_base64_strict(t); decoded && decoded->starts_with(untrusted_prefix)) return *decoded;
  return std::string(t);
}

// Reads exactly N bytes without checking, so the caller must have established the length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message goes in with one call. The
  // chain stops at the first failure, and the free below accepts a null context.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  const std::string file = file_text(text);
  const auto lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() == 1) key_line = lines[0];
  else if (lines.size() == 2 && lines[0].starts_with(untrusted_prefix)) key_line = lines[1];
  else return tl::unexpected(std::string("the update key is not a minisign public key"));
  const auto bytes = decode_base64_strict(trim(key_line));
  // The 42 bytes are the two-letter algorithm, 8 bytes of key id from offset 2 and 32 bytes of key
  // from offset 10.
  if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed"))
    return tl::unexpected(std::string("the update key is not a minisign public key"));
  MinisignKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const std::string file = file_text(text);
  const auto lines = lines_of(file);
  const auto bad = [] { return tl::unexpected(std::string("the package's signature is not a minisign signature")); };
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return bad();
  const auto sig = decode_base64_strict(trim(lines[1]));
  const auto global = decode_base64_strict(trim(lines[3]));
  // The first blob is 2 + 8 + 64 = 74 bytes: algorithm, key id and signature. The global signature
  // is a bare 64 bytes. These checks are what make the fixed-size copies below valid.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad();
  MinisignSignature out;
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // "ED" means the signature covers the BLAKE2b-512 hash of the package, "Ed" the package bytes
  // themselves.
  if (algorithm == "ED") out.prehashed = true;
  else if (algorithm == "Ed") out.prehashed = false;
  else return bad();
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

struct Blake2b512::Ctx {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
};

Blake2b512::Blake2b512() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  ctx_->ctx = EVP_MD_CTX_new();
  if (ctx_->md && ctx_->ctx) EVP_DigestInit_ex(ctx_->ctx, ctx_->md, nullptr);
}

// Both free functions accept null, so a context that was only partly set up is released as well.
Blake2b512::~Blake2b512() {
  EVP_MD_CTX_free(ctx_->ctx);
  EVP_MD_free(ctx_->md);
}

void Blake2b512::update(std::string_view bytes) {
  if (ctx_->ctx) EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size());
}

// Finalizing ends the OpenSSL context, so call this once, after the last update.
std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  if (ctx_->ctx) EVP_DigestFinal_ex(ctx_->ctx, out.data(), &size);
  return out;
}

// Comparing key ids only gives a clearer error; the proof lies in the two signature checks. The
// prehashed flag is not consulted here, so signed_bytes must already fit it: the 64-byte hash when
// it is set, otherwise the package itself.
tl::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                std::string_view signed_bytes) {
  if (key.key_id != signature.key_id)
    return tl::unexpected(std::string("the package was signed with another key"));
  if (!ed25519_verify(key.key, signed_bytes, signature.signature))
    return tl::unexpected(std::string("the package's signature does not match"));
  // The global signature covers the 64 signature bytes followed by the trusted comment. This ties
  // the comment to this one signature: a comment taken from another one fails.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, global, signature.global_signature))
    return tl::unexpected(std::string("the signature's trusted comment does not match"));
  return {};
}

std::optional<std::string> signed_version(const MinisignSignature& signature) {
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const auto end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    // The first matching field wins: "timestamp:1 version:1.2.3" gives "1.2.3". A field with
    // nothing after the colon gives an empty text, not an absent one.
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace kelo
