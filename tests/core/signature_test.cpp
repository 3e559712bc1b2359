/*
 * Tests the path from base64 text to an accepted signed document: decoding, parsing a P-256 public
 * key, verifying an ECDSA signature, then the document checks and the error values they report.
 * Real keys and signatures come from openssl through the shared fixture, and small DER builders
 * rebuild or damage them one property at a time. Many tests first show that the undamaged input is
 * accepted, so that a refusal can be put down to the damage. The tables also pin which error wins
 * when an input has several faults.
 */
#include "core/signature.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "core/json_write.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {

// gtest finds this by argument-dependent lookup when it prints a failed comparison. It therefore
// stands in namespace kelo itself, since that lookup would not see it inside the unnamed namespace
// below.
void PrintTo(const DocumentError& e, std::ostream* os) { *os << debug_text(e); }

namespace {

using testing::TestKey;

// Keys are made once: each costs an openssl run.
class Signature : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The directory comes first because making each
  // key needs its path.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    p256_ = new TestKey(testing::make_key(dir_->path(), "p256"));
    other_p256_ = new TestKey(testing::make_key(dir_->path(), "p256"));
    compressed_ = new TestKey(testing::make_key(dir_->path(), "p256-compressed"));
    secp256k1_ = new TestKey(testing::make_key(dir_->path(), "secp256k1"));
    rsa_ = new TestKey(testing::make_key(dir_->path(), "rsa"));
  }
  static void TearDownTestSuite() {
    // If setup stopped early, the remaining pointers are still null, and deleting null does
    // nothing.
    for (TestKey* k : {p256_, other_p256_, compressed_, secp256k1_, rsa_}) delete k;
    delete dir_;
  }

  // gtest builds a new fixture object for each test, so what the tests share has to be static.
  static testing::TempDir* dir_;
  static TestKey* p256_;
  static TestKey* other_p256_;
  static TestKey* compressed_;
  static TestKey* secp256k1_;
  static TestKey* rsa_;
};

testing::TempDir* Signature::dir_ = nullptr;
TestKey* Signature::p256_ = nullptr;
TestKey* Signature::other_p256_ = nullptr;
TestKey* Signature::compressed_ = nullptr;
TestKey* Signature::secp256k1_ = nullptr;
TestKey* Signature::rsa_ = nullptr;

// Takes ints so that values such as 0xFB can be written without a narrowing error. Zero bytes are
// kept, because the string is built by length and not from a C string.
std::string bytes_of(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing case comes back with
  // the same bytes in the next run.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// ---- base64 ---------------------------------------------------------------------------------

TEST(DecodeBase64Strict, Table) {
  struct Case {
    // A std::string rather than a C string, so that the case with a zero byte inside reaches the
    // decoder at its full length of 4.
    std::string text;
    std::optional<std::string> bytes;
  };
  // nullopt means the text is refused; empty text is refused too, not decoded to zero bytes. In
  // "QR==", Q is 16 and R is 17, giving the bits 010000 010001: the first eight are 0x41, "A", and
  // the remaining 0001 are ignored. "+/+/" is 62, 63, 62, 63, which regroups to FB FF BF.
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QR==", "A"},  // unused low bits are not examined
      {"QUJDQQ==", "ABCA"},
      {"+/+/", bytes_of({0xFB, 0xFF, 0xBF})},
      {"AAAA", std::string(3, '\0')},
      {"", std::nullopt},
      {"QQ=", std::nullopt},        // not a multiple of 4
      {"QQ", std::nullopt},         // padding removed
      {"QQ==QUJD", std::nullopt},   // padded group before the last
      {"QQ==Q===", std::nullopt},
      {"Q===", std::nullopt},       // one letter and three padding characters
      {"====", std::nullopt},
      {"QU=D", std::nullopt},       // "=" before a letter
      {"=QUJ", std::nullopt},
      {"QUJ ", std::nullopt},
      {" QUJ", std::nullopt},
      {"QU\nJ", std::nullopt},
      {"QU-D", std::nullopt},       // URL-safe alphabet
      {"QU_D", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {"QUJ\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << '"' << c.text << '"';
  }
}

TEST(DecodeBase64Strict, RoundTripsTheEncoderOfTheTests) {
  // Starts at 1 because the decoder refuses empty text. The range covers each remainder modulo 3,
  // and so endings with no, one and two padding characters.
  for (std::size_t n = 1; n < 70; ++n) {
    const std::string bytes = random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(decode_base64_strict(testing::base64_encode(bytes)), bytes) << n << " bytes";
  }
}

// ---- public keys ----------------------------------------------------------------------------

std::string der_of(const TestKey& key) { return *decode_base64_strict(key.public_text); }

// Each line ends with a line feed, the last one included: 124 characters at width 64 give lines of
// 64 and 60. A width of 0 would never end the loop.
std::string wrap_lines(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += width) {
    out += text.substr(at, width);
    out += '\n';
  }
  return out;
}

TEST_F(Signature, KeyTexts) {
  const std::string key = p256_->public_text;
  // The 91 bytes of DER are 30 groups of three and one byte more, so base64 takes 31 * 4 = 124
  // characters and ends in "==". The "padding removed" case needs that padding to exist.
  ASSERT_EQ(key.size(), 124u);
  std::string unpadded = key;
  while (unpadded.back() == '=') unpadded.pop_back();

  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // Blanks around the key are dropped, Unicode ones included, but a blank or line break inside it
  // is refused. A well-formed key of another curve or algorithm is refused as well.
  const Case cases[] = {
      {"plain", key, true},
      {"final line feed and leading blanks", "  " + key + "\n", true},
      {"tabs and CRLF", "\t" + key + "\r\n", true},
      {"no-break space and ideographic space", "\u00A0" + key + "\u3000", true},
      {"compressed point", compressed_->public_text, true},
      {"lines of 64", wrap_lines(key, 64), false},
      {"armour lines", "-----BEGIN PUBLIC KEY-----\n" + wrap_lines(key, 64) +
                           "-----END PUBLIC KEY-----\n", false},
      {"blank inside", key.substr(0, 60) + " " + key.substr(60), false},
      {"padding removed", unpadded, false},
      {"secp256k1", secp256k1_->public_text, false},
      {"rsa", rsa_->public_text, false},
      {"empty", "", false},
      {"white space only", " \n", false},
      {"not base64", "not a key", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_public_key(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    // error() may be read only when there is no value, so an accepted key skips this check. The
    // refusals share one fault, whatever the cause.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), SignatureFault::BadKey) << c.name;
    }
  }
}

TEST_F(Signature, KeyDerMustBeExactAndOnTheCurve) {
  const std::string der = der_of(*p256_);
  // The edits below use fixed offsets, so the layout is pinned first: 26 bytes of header, the form
  // byte 0x04 at offset 26, then 32 bytes each of x and y, ending at offset 90.
  ASSERT_EQ(der.size(), 91u);
  ASSERT_EQ(static_cast<unsigned char>(der[26]), 0x04);

  std::string trailing = der + '\0';
  std::string unused_bits = der;
  unused_bits[25] = 1;  // BIT STRING with one unused bit
  // For a given x only y and p - y lie on the curve, so flipping the lowest bit of y takes the
  // point off it.
  std::string off_curve = der;
  off_curve[90] = static_cast<char>(off_curve[90] ^ 1);  // last byte of y
  std::string long_length = der;
  // 0x59 is 89, the 91 bytes less the two of the header. DER wants lengths below 128 in a single
  // byte, so 81 59 states the right length in a form that is not allowed.
  long_length.replace(0, 2, bytes_of({0x30, 0x81, 0x59}));
  std::string hybrid = der;
  // The hybrid form carries both coordinates as 0x04 does, but its first byte, 0x06 or 0x07, also
  // tells the parity of y.
  hybrid[26] = 0x06;
  std::string other_curve = der;
  other_curve[22] = 0x08;  // prime256v1 (…3.1.7) becomes …3.1.8
  // SEC1 encodes the point at infinity as the single byte 0.
  const std::string infinity = der.substr(2, 21) + bytes_of({0x03, 0x02, 0x00, 0x00});
  // The 21 bytes taken from offset 2 are the algorithm identifier, and the BIT STRING adds four:
  // tag, length 2, no unused bits, and the point byte 0. The outer length is therefore 25, which
  // fits in one byte.
  const std::string infinity_spki = bytes_of({0x30, static_cast<int>(infinity.size())}) + infinity;

  struct Case {
    const char* name;
    std::string der;
  };
  const Case cases[] = {
      {"trailing byte", trailing},     {"unused bits", unused_bits},
      {"point off the curve", off_curve}, {"long-form length", long_length},
      {"hybrid point form", hybrid},     {"other curve id", other_curve},
      {"point at infinity", infinity_spki},
  };
  // The unchanged bytes pass through the same encoder and are accepted, so the refusals below come
  // from the edits.
  ASSERT_TRUE(parse_public_key(testing::base64_encode(der)));
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_public_key(testing::base64_encode(c.der))) << c.name;
  }
}

TEST_F(Signature, CompressedKeyVerifiesAndKeysCopyFreely) {
  const std::string message = "{\"schema\":1}";
  // The copy outlives the parsed key, which is destroyed at the end of the inner block.
  // Verification below thus fails if a copy depends on the object it was taken from.
  std::optional<VerifyingKey> copy;
  {
    const auto key = parse_public_key(compressed_->public_text);
    ASSERT_TRUE(key);
    copy = *key;
  }
  EXPECT_TRUE(verify_ecdsa_p256(message, testing::sign_p256(*compressed_, message), *copy));
  // A well-formed signature by another key is a Mismatch, not a BadSignature.
  EXPECT_EQ(verify_ecdsa_p256(message, testing::sign_p256(*p256_, message), *copy).error(),
            SignatureFault::Mismatch);
}

// ---- signatures -----------------------------------------------------------------------------

// Splits a DER signature as openssl writes it into the unsigned big-endian r and s.
struct RawSignature {
  // Holds the content bytes just as they stand in the DER, so a number whose top bit is set still
  // has its leading zero byte here and can be 33 bytes long. minimal_integer copes with both
  // forms.
  std::string r;
  std::string s;
};

// Steps over the two-byte sequence header and reads two integers in a row. With a 33-byte r, the
// first starts at 2 and sets next to 2 + 2 + 33 = 37, where s begins. Tags and bounds are not
// checked and lengths are taken as one byte, which fits P-256 signatures from openssl, at most 72
// bytes long.
RawSignature split(std::string_view der) {
  auto integer = [&](std::size_t at, std::size_t& next) {
    const std::size_t len = static_cast<unsigned char>(der[at + 1]);
    std::string v(der.substr(at + 2, len));
    next = at + 2 + len;
    return v;
  };
  std::size_t next = 0;
  RawSignature out;
  out.r = integer(2, next);
  // at is passed by value, so next can be both the start of this integer and the place where its
  // end is stored.
  out.s = integer(next, next);
  return out;
}

// Writes the content as given, without making it minimal, so that the tests can build integers
// that are negative, empty or padded. The length goes into one byte, so the content must stay
// below 128 bytes.
std::string der_integer(std::string content) {
  return bytes_of({0x02, static_cast<int>(content.size())}) + content;
}

// The minimal DER INTEGER of an unsigned big-endian number.
std::string minimal_integer(std::string v) {
  while (v.size() > 1 && v[0] == '\0') v.erase(0, 1);
  // DER integers are signed, so a set top bit would read as negative. The value 0x80 therefore
  // becomes 02 02 00 80. v must hold at least one byte.
  if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
  return der_integer(v);
}

// The body must stay below 128 bytes for the one-byte length. Two integers of 33 bytes make 70,
// and the case with three makes at most 105.
std::string der_sequence(const std::string& body) {
  return bytes_of({0x30, static_cast<int>(body.size())}) + body;
}

// Big-endian n for P-256. A valid r or s lies between 1 and n - 1, so n itself is the first value
// too large.
const std::string group_order_bytes =
    bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
              0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51});

// n - s, computed with OpenSSL's big numbers.
std::string negate_mod_n(const std::string& s) {
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(group_order_bytes.data()), 32, nullptr);
  BIGNUM* v = BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<int>(s.size()), nullptr);
  // BN_sub allows the result to be one of its operands. For s between 1 and n - 1 the difference
  // stays in that same range.
  BN_sub(v, n, v);
  std::string out(32, '\0');
  // Pads with zeros on the left to 32 bytes, so that a small result still fills out exactly;
  // minimal_integer later strips what DER does not want.
  BN_bn2binpad(v, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_free(n);
  BN_free(v);
  return out;
}

// If (r, s) is a valid ECDSA signature, so is (r, n - s). The verifier takes both, so one message
// and key can have more than one accepted signature, and signature bytes do not serve as a unique
// id.
TEST_F(Signature, HighSTwinVerifies) {
  const auto key = parse_public_key(p256_->public_text);
  ASSERT_TRUE(key);
  // openssl picks s at random, so over a few messages both the low and the high form occur as
  // the original and as the twin.
  for (int i = 0; i < 4; ++i) {
    const std::string message = "message " + std::to_string(i);
    const std::string sig = testing::sign_p256(*p256_, message);
    const RawSignature raw = split(sig);
    const std::string twin =
        der_sequence(minimal_integer(raw.r) + minimal_integer(negate_mod_n(raw.s)));
    // n is odd, so s and n - s cannot be equal and the twin is a different signature.
    ASSERT_NE(twin, sig);
    EXPECT_TRUE(verify_ecdsa_p256(message, sig, *key)) << i;
    EXPECT_TRUE(verify_ecdsa_p256(message, twin, *key)) << i;
    // The changed message shows that the twin is really verified and not merely well formed.
    EXPECT_EQ(verify_ecdsa_p256(message + "x", twin, *key).error(), SignatureFault::Mismatch);
  }
}

TEST_F(Signature, SignatureDerMustBeStrict) {
  const auto key = parse_public_key(p256_->public_text);
  ASSERT_TRUE(key);
  const std::string message = "strict";
  const std::string sig = testing::sign_p256(*p256_, message);
  ASSERT_TRUE(verify_ecdsa_p256(message, sig, *key));
  const RawSignature raw = split(sig);
  // Rebuilt in minimal form, so that der_sequence(r + s) would give sig again and a case below
  // departs from it just where its name says.
  const std::string r = minimal_integer(raw.r);
  const std::string s = minimal_integer(raw.s);

  const std::string long_length =
      bytes_of({0x30, 0x81, static_cast<int>(r.size() + s.size())}) + r + s;
  // 32 bytes with the top bit set and no zero byte in front, which DER reads as a negative number.
  const std::string high_bit_value = bytes_of({0x80}) + std::string(31, '\x01');

  struct Case {
    const char* name;
    std::string der;
  };
  // The "extra leading zero" case works for any r: if the content already starts with a needed
  // zero it now has two, and if not, the added one is needless. In "wrong integer tag", substr(1)
  // drops the tag of r and keeps its length and content behind the new tag.
  const Case cases[] = {
      {"empty", ""},
      {"random 72 bytes", random_bytes(72, 7)},
      {"one byte appended", sig + '\0'},
      {"byte inside the sequence after s", der_sequence(r + s + '\0')},
      {"long-form sequence length", long_length},
      {"sequence length too short", sig.substr(0, 1) + static_cast<char>(sig[1] - 1) + sig.substr(2)},
      {"extra leading zero in r", der_sequence(der_integer(std::string(1, '\0') + raw.r) + s)},
      {"negative r", der_sequence(der_integer(high_bit_value) + s)},
      {"r is zero", der_sequence(der_integer(std::string(1, '\0')) + s)},
      {"s is zero", der_sequence(r + der_integer(std::string(1, '\0')))},
      {"s is n", der_sequence(r + minimal_integer(group_order_bytes))},
      {"r is 33 bytes", der_sequence(der_integer(bytes_of({0x01}) + std::string(32, '\x01')) + s)},
      {"empty integer", der_sequence(der_integer("") + s)},
      {"wrong integer tag", der_sequence(bytes_of({0x03}) + r.substr(1) + s)},
      {"wrong sequence tag", bytes_of({0x31}) + sig.substr(1)},
      {"only r", der_sequence(r)},
      {"three integers", der_sequence(r + s + s)},
  };
  for (const auto& c : cases) {
    const auto result = verify_ecdsa_p256(message, c.der, *key);
    // Must be an ASSERT: reading error() from a result that holds a value is not allowed.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), SignatureFault::BadSignature) << c.name;
  }
  // In range and well formed, but not a signature of this message: verification decides.
  EXPECT_EQ(verify_ecdsa_p256(message, der_sequence(minimal_integer(bytes_of({1})) + s), *key)
                .error(),
            SignatureFault::Mismatch);
  // n - 1 is the largest s in range, one below the refused "s is n" case, so it passes the format
  // checks and fails in verification.
  EXPECT_EQ(verify_ecdsa_p256(message,
                              der_sequence(r + minimal_integer(negate_mod_n(bytes_of({1})))), *key)
                .error(),
            SignatureFault::Mismatch);
}

// ---- verify_signed_document -----------------------------------------------------------------

enum class Sig { Good, None, Empty, Garbage, GoodPlusByte, OtherKey, OverBodyWithoutLastByte };

// Null for an accepted document. Otherwise the pointer leads into r, so it must not outlive r.
const DocumentError* error_of(const tl::expected<json::Value, DocumentError>& r) {
  return r ? nullptr : &r.error();
}

TEST_F(Signature, VerifySignedDocumentOrderOfChecks) {
  // A valid object padded with blanks to an exact size.
  auto object_of_size = [](std::size_t n) {
    std::string body = "{\"schema\":1}";
    // The blanks go in after the opening brace, where JSON ignores them. The body has 12 bytes, so
    // 65536 takes 65524 blanks; n below 12 would wrap around.
    body.insert(1, std::string(n - body.size(), ' '));
    return body;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::string good = p256_->public_text + "\n";
  // Valid base64 for three zero bytes, so the text decodes and is refused as a key.
  const std::string bad = "AAAA";
  const std::string rsa = rsa_->public_text;

  struct Case {
    const char* name;
    std::string body;
    Sig sig;
    std::string key;
    std::optional<DocumentError> expected;  // nothing: accepted
  };
  // Several rows carry more than one fault to fix the order: size, presence of a signature, key,
  // form of the signature, match, JSON, schema. The unsigned body of 65537 bytes with a bad key,
  // for example, must report too_large. A schema that is an unsigned 64-bit integer other than 1
  // is unknown_schema with its value; 2^64 no longer fits and becomes bad_field.
  const Case cases[] = {
      {"accepted", "{\"schema\":1,\"a\":[1,2]}", Sig::Good, good, std::nullopt},
      {"exactly the size limit", object_of_size(65536), Sig::Good, good, std::nullopt},
      {"size limit, unsigned", object_of_size(65536), Sig::None, good,
       DocumentError::unsigned_document()},
      {"one over the limit, unsigned, bad key", object_of_size(65537), Sig::None, bad,
       DocumentError::too_large()},
      {"one over the limit, signed", object_of_size(65537), Sig::Good, good,
       DocumentError::too_large()},
      {"unsigned before the key", "{\"schema\":1}", Sig::None, bad,
       DocumentError::unsigned_document()},
      {"key before the signature", "{\"schema\":1}", Sig::Garbage, bad, DocumentError::bad_key()},
      {"rsa key", "{\"schema\":1}", Sig::Good, rsa, DocumentError::bad_key()},
      {"empty signature", "{\"schema\":1}", Sig::Empty, good, DocumentError::bad_signature()},
      {"random 72 bytes", "{\"schema\":1}", Sig::Garbage, good, DocumentError::bad_signature()},
      {"byte appended to signature", "{\"schema\":1}", Sig::GoodPlusByte, good,
       DocumentError::bad_signature()},
      {"other key", "{\"schema\":1}", Sig::OtherKey, good, DocumentError::signature_mismatch()},
      {"extra final line feed", "{\"schema\":1}\n", Sig::OverBodyWithoutLastByte, good,
       DocumentError::signature_mismatch()},
      {"forged body is not read", "not json", Sig::OtherKey, good,
       DocumentError::signature_mismatch()},
      {"empty body", "", Sig::Good, good, DocumentError::not_json()},
      {"value then comma", "{\"schema\":1},", Sig::Good, good, DocumentError::not_json()},
      {"byte-order mark", bom + "{\"schema\":1}", Sig::Good, good, DocumentError::not_json()},
      {"two values", "{\"schema\":1} {}", Sig::Good, good, DocumentError::not_json()},
      {"schema 2", "{\"schema\":2}", Sig::Good, good, DocumentError::unknown_schema(2)},
      {"schema 0", "{\"schema\":0}", Sig::Good, good, DocumentError::unknown_schema(0)},
      {"schema 2^64-1", "{\"schema\":18446744073709551615}", Sig::Good, good,
       DocumentError::unknown_schema(18446744073709551615u)},
      {"schema 2^64", "{\"schema\":18446744073709551616}", Sig::Good, good,
       DocumentError::bad_field("schema")},
      {"empty array", "[]", Sig::Good, good, DocumentError::bad_field("schema")},
      {"schema as string", "{\"schema\":\"1\"}", Sig::Good, good,
       DocumentError::bad_field("schema")},
      {"schema 1.0", "{\"schema\":1.0}", Sig::Good, good, DocumentError::bad_field("schema")},
      {"schema 1e0", "{\"schema\":1e0}", Sig::Good, good, DocumentError::bad_field("schema")},
      {"schema -1", "{\"schema\":-1}", Sig::Good, good, DocumentError::bad_field("schema")},
      {"schema -0 is the number 0", "{\"schema\":-0}", Sig::Good, good, DocumentError::unknown_schema(0)},
      {"schema null", "{\"schema\":null}", Sig::Good, good, DocumentError::bad_field("schema")},
      {"no schema", "{\"version\":1}", Sig::Good, good, DocumentError::bad_field("schema")},
      {"schema nested only", "{\"a\":{\"schema\":1}}", Sig::Good, good,
       DocumentError::bad_field("schema")},
      {"last schema counts", "{\"schema\":2,\"schema\":1}", Sig::Good, good, std::nullopt},
      {"last schema counts, other way", "{\"schema\":1,\"schema\":3}", Sig::Good, good,
       DocumentError::unknown_schema(3)},
  };

  for (const auto& c : cases) {
    SignedDocument doc{c.body, std::nullopt};
    switch (c.sig) {
      // Leaves sig as nullopt, which is reported as unsigned. Sig::Empty sets a present but empty
      // string instead, and that is a bad signature.
      case Sig::None: break;
      case Sig::Good: doc.sig = testing::sign_p256(*p256_, c.body); break;
      case Sig::Empty: doc.sig = ""; break;
      case Sig::Garbage: doc.sig = random_bytes(72, 3); break;
      case Sig::GoodPlusByte: doc.sig = testing::sign_p256(*p256_, c.body) + '\0'; break;
      case Sig::OtherKey: doc.sig = testing::sign_p256(*other_p256_, c.body); break;
      case Sig::OverBodyWithoutLastByte:
        // Signs the body without its final line feed, so one added byte must break the match. The
        // body must not be empty, or size() - 1 would wrap around.
        doc.sig = testing::sign_p256(*p256_, std::string_view(c.body).substr(0, c.body.size() - 1));
        break;
    }
    const auto result = verify_signed_document(doc, c.key);
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      // The message is evaluated only if the assertion fails, and then error_of does not return
      // null.
      ASSERT_TRUE(result) << c.name << ": " << debug_text(*error_of(result));
      ASSERT_NE(result->find("schema"), nullptr) << c.name;
      // Also covers the body with schema 2 followed by schema 1: the lookup must give the last
      // one.
      EXPECT_EQ(*result->find("schema")->as_unsigned(), 1u) << c.name;
    }
  }
}

TEST_F(Signature, AcceptedDocumentIsTheWholeValue) {
  const std::string body = "{\"schema\":1,\"servers\":[{\"id\":\"a\"}],\"revision\":7}";
  const auto good = verify_signed_document({body, testing::sign_p256(*p256_, body)},
                                           p256_->public_text);
  ASSERT_TRUE(good);
  // Compares with a direct parse of the same text, so members that the signature check does not
  // use, such as servers and revision, must come through unchanged.
  EXPECT_EQ(*good, *json::parse(body));
}

// ---- DocumentError --------------------------------------------------------------------------

TEST(DocumentErrorForms, EveryVariant) {
  struct Case {
    DocumentError error;
    DocumentErrorCode code;
    const char* code_text;
    const char* debug;
    const char* json;
  };
  using C = DocumentErrorCode;
  // The rows stand in the order of the enum, which the loop below relies on. The expected texts
  // are raw strings, so a backslash in them is a real character of the output: quotes, backslashes
  // and line feeds in a payload must come out escaped.
  const Case cases[] = {
      {DocumentError::missing(), C::Missing, "MISSING", "Missing", R"({"code":"MISSING"})"},
      {DocumentError::not_fetched(), C::NotFetched, "NOT_FETCHED", "NotFetched",
       R"({"code":"NOT_FETCHED"})"},
      {DocumentError::too_large(), C::TooLarge, "TOO_LARGE", "TooLarge", R"({"code":"TOO_LARGE"})"},
      {DocumentError::unsigned_document(), C::Unsigned, "UNSIGNED", "Unsigned",
       R"({"code":"UNSIGNED"})"},
      {DocumentError::bad_key(), C::BadKey, "BAD_KEY", "BadKey", R"({"code":"BAD_KEY"})"},
      {DocumentError::bad_signature(), C::BadSignature, "BAD_SIGNATURE", "BadSignature",
       R"({"code":"BAD_SIGNATURE"})"},
      {DocumentError::signature_mismatch(), C::SignatureMismatch, "SIGNATURE_MISMATCH",
       "SignatureMismatch", R"({"code":"SIGNATURE_MISMATCH"})"},
      {DocumentError::not_json(), C::NotJson, "NOT_JSON", "NotJson", R"({"code":"NOT_JSON"})"},
      {DocumentError::unknown_schema(18446744073709551615u), C::UnknownSchema, "UNKNOWN_SCHEMA",
       "UnknownSchema { schema: 18446744073709551615 }",
       R"({"code":"UNKNOWN_SCHEMA","schema":18446744073709551615})"},
      {DocumentError::bad_field("schema"), C::BadField, "BAD_FIELD",
       R"(BadField { detail: "schema" })", R"({"code":"BAD_FIELD","detail":"schema"})"},
      {DocumentError::wrong_server(), C::WrongServer, "WRONG_SERVER", "WrongServer",
       R"({"code":"WRONG_SERVER"})"},
      {DocumentError::rollback(3, 2), C::Rollback, "ROLLBACK", "Rollback { accepted: 3, got: 2 }",
       R"({"code":"ROLLBACK","accepted":3,"got":2})"},
      {DocumentError::below_minimum(10, 4), C::BelowMinimum, "BELOW_MINIMUM",
       "BelowMinimum { min: 10, got: 4 }", R"({"code":"BELOW_MINIMUM","min":10,"got":4})"},
      {DocumentError::expired(), C::Expired, "EXPIRED", "Expired", R"({"code":"EXPIRED"})"},
      {DocumentError::empty(), C::Empty, "EMPTY", "Empty", R"({"code":"EMPTY"})"},
      {DocumentError::too_many(), C::TooMany, "TOO_MANY", "TooMany", R"({"code":"TOO_MANY"})"},
      {DocumentError::duplicate("eu-1"), C::Duplicate, "DUPLICATE", R"(Duplicate { id: "eu-1" })",
       R"({"code":"DUPLICATE","id":"eu-1"})"},
      {DocumentError::unreadable("a \"quoted\" \\ path\n"), C::Unreadable, "UNREADABLE",
       R"(Unreadable { detail: "a \"quoted\" \\ path\n" })",
       R"({"code":"UNREADABLE","detail":"a \"quoted\" \\ path\n"})"},
      {DocumentError::state_unavailable("expected value at line 1 column 1"), C::StateUnavailable,
       "STATE_UNAVAILABLE", R"(StateUnavailable { detail: "expected value at line 1 column 1" })",
       R"({"code":"STATE_UNAVAILABLE","detail":"expected value at line 1 column 1"})"},
  };
  // Stops the build when the number of rows and the number of codes differ, so a new code needs a
  // row here.
  static_assert(std::size(cases) == document_error_code_count);
  // Counts up from 0 with the rows, so the codes must be numbered without gaps in table order.
  // Reordering the enum fails here.
  int discriminant = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error.code), discriminant++) << c.debug;
    EXPECT_EQ(c.error.code, c.code) << c.debug;
    EXPECT_EQ(code_text(c.error.code), c.code_text);
    EXPECT_EQ(debug_text(c.error), c.debug);
    json::Out out = c.error;
    EXPECT_EQ(json::to_compact_text(out), c.json);
  }
}

TEST(DocumentErrorForms, EqualityComparesPayloads) {
  EXPECT_EQ(DocumentError::rollback(3, 2), DocumentError::rollback(3, 2));
  EXPECT_NE(DocumentError::rollback(3, 2), DocumentError::rollback(3, 1));
  // Same two numbers under another code: the code has to take part in the comparison.
  EXPECT_NE(DocumentError::rollback(3, 2), DocumentError::below_minimum(3, 2));
  EXPECT_NE(DocumentError::bad_field("schema"), DocumentError::bad_field("id"));
  // A value built from the code alone equals the factory's, so its payload fields must have the
  // same defaults.
  EXPECT_EQ(DocumentError{DocumentErrorCode::TooLarge}, DocumentError::too_large());
}

}  // namespace
}  // namespace kelo
