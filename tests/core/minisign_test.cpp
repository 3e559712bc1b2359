/*
 * Signs texts with throwaway keys, then parses and verifies them as a package check would. The key
 * and signature texts are parsed first, the file is hashed unless the signature is of the legacy
 * form, and verify_minisign judges the three together. The version is then read from the trusted
 * comment. The refusal tests change one thing at a time, so each error message can be tied to its
 * cause.
 */
#include <gtest/gtest.h>

#include "core/image_data_url.hpp"
#include "core/minisign.hpp"
#include "tests/support/minisign_keys.hpp"

namespace kelo {
namespace {

using testing::MinisignKeys;

// Returns the raw digest bytes, not hex. The size is passed along because the digest may contain
// zero bytes.
std::string digest_of(const std::string& bytes) {
  Blake2b512 hash;
  // Fed in two pieces: the digest must not depend on how the file arrives.
  hash.update(std::string_view(bytes).substr(0, bytes.size() / 2));
  hash.update(std::string_view(bytes).substr(bytes.size() / 2));
  const auto d = hash.finish();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// What the verifier is handed for a signature: the digest, or the bytes for the legacy form.
std::string signed_bytes(const MinisignSignature& s, const std::string& file) {
  // The form has to follow the parsed signature; the wrong one would fail to verify even for an
  // untouched file.
  return s.prehashed ? digest_of(file) : file;
}

TEST(Minisign, AcceptsWhatTheMinisignProgramSigned) {
  const MinisignKeys keys;
  const std::string file = "package bytes\n" + std::string(5000, 'x');
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto key = parse_minisign_key(keys.public_key_file());
    // ASSERT rather than EXPECT, because the key is dereferenced further down.
    ASSERT_TRUE(key) << key.error();
    const auto sig = parse_minisign_signature(keys.sign(file, "timestamp:1 file:p version:0.1.6", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_TRUE(verify_minisign(*key, *sig, signed_bytes(*sig, file)));
    EXPECT_EQ(signed_version(*sig), "0.1.6");
  }
}

TEST(Minisign, KeyAndSignatureAlsoReadAsBase64OfTheirFiles) {
  const MinisignKeys keys;
  const std::string file = "abc";
  const auto key = parse_minisign_key(encode_base64(keys.public_key_file()));
  const auto sig = parse_minisign_signature(encode_base64(keys.sign(file, "version:1.0.0")));
  ASSERT_TRUE(key);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(verify_minisign(*key, *sig, signed_bytes(*sig, file)));
  // The key line alone is a key too.
  const std::string text = keys.public_key_file();
  // Skips the comment line, so that only the base64 line is left.
  const auto line = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(parse_minisign_key(line));
}

// The key id is compared first: with another key the signature would not match either, yet the
// message names the key. The file's signature comes next and the trusted comment last.
TEST(Minisign, RefusesAnotherKeyATamperedByteOrAChangedComment) {
  const MinisignKeys keys;
  const MinisignKeys other;
  const std::string file(3000, 'p');
  const std::string sig_text = keys.sign(file, "timestamp:1 version:0.1.6");
  const auto key = *parse_minisign_key(keys.public_key_file());
  const auto sig = *parse_minisign_signature(sig_text);

  EXPECT_EQ(verify_minisign(*parse_minisign_key(other.public_key_file()), sig, digest_of(file)).error(),
            "the package was signed with another key");
  // Same key id, other key bytes: the signature itself does not verify.
  MinisignKey forged = *parse_minisign_key(other.public_key_file());
  // Copying the id gets past the first comparison, so the signature check itself has to refuse the
  // key.
  forged.key_id = key.key_id;
  EXPECT_EQ(verify_minisign(forged, sig, digest_of(file)).error(), "the package's signature does not match");

  std::string tampered = file;
  tampered[1234] ^= 1;
  EXPECT_EQ(verify_minisign(key, sig, digest_of(tampered)).error(), "the package's signature does not match");

  MinisignSignature changed = sig;
  // The comment has a signature of its own, so changing it fails although the file's signature
  // still matches. This matters because the version is read from it.
  changed.trusted_comment = "timestamp:1 version:9.9.9";
  EXPECT_EQ(verify_minisign(key, changed, digest_of(file)).error(), "the signature's trusted comment does not match");
}

TEST(Minisign, MalformedTextsAreRefused) {
  const MinisignKeys keys;
  const std::string good = keys.sign("x", "version:1.0.0");
  const struct {
    const char* name;
    std::string text;
  } signatures[] = {
      {"empty", ""},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2))},
      {"not base64", "untrusted comment: a\n!!!!\ntrusted comment: b\n!!!!\n"},
      {"unknown algorithm", [&] {
         std::string t = good;
         const auto line = t.find('\n') + 1;
         // 'U' stands for the bits 010100 and 'X' for 010111. The first two belong to the first
         // algorithm byte, which stays the same; the others change the second. The line is still
         // valid base64, so the refusal comes from the algorithm.
         t[line + 1] = 'X';  // "RU.." becomes "RX..": the algorithm bytes change
         return t;
       }()},
  };
  for (const auto& c : signatures) EXPECT_FALSE(parse_minisign_signature(c.text)) << c.name;
  EXPECT_FALSE(parse_minisign_key(""));
  // Valid base64, but four characters hold only three bytes, too few for a key.
  EXPECT_FALSE(parse_minisign_key("untrusted comment: x\nAAAA\n"));
}

// The field must begin the comment or follow a blank or tab, which is why "myversion:" does not
// count, and it ends at the next one.
TEST(Minisign, SignedVersionIsTheVersionFieldOfTheTrustedComment) {
  const struct {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1 file:a version:0.2.0", "0.2.0"},
      {"version:1.0.0", "1.0.0"},
      {"timestamp:1\tversion:3.0.0\tfile:x", "3.0.0"},
      {"timestamp:1 file:a", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the comment is filled in, and signed_version still answers: it checks no signature, so
    // its result can be relied on only after verify_minisign has succeeded.
    MinisignSignature s;
    s.trusted_comment = c.comment;
    EXPECT_EQ(signed_version(s), c.version) << c.comment;
  }
}

}  // namespace
}  // namespace kelo
