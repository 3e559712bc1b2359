/*
 * Tests the rules that the fields of a server must meet. validate_server goes through id, name,
 * host, ports, password and keys and returns the first failure, and check_text_field is tested
 * directly for the rule on texts. The server tests start from valid_server and then break fields,
 * so an error can be traced to the change. The key tests need a real P-256 key, which their
 * fixture makes once.
 */
#include "core/server_validation.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/ipv6_text.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

// Has to pass every check. If validate_server gains a rule, this server must meet it too, or the
// tests would fail on the baseline and not on the field they change.
Server valid_server() {
  Server s;
  s.id = "main";
  s.name = "Main server";
  s.host = "play.example.org";
  s.port = 2302;
  s.query_port = 27016;
  return s;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct IdCase {
  std::string id;
  bool valid;
};

TEST(ValidateServer, IdRule) {
  const IdCase cases[] = {
      {repeat("a", 64), true},
      {"Az09_-", true},
      {repeat("a", 65), false},
      {"", false},
      {"main.1", false},
      {"main 1", false},
      {"m\xC3\xA4in", false},  // non-ASCII letter
  };
  for (const auto& c : cases) {
    Server s = valid_server();
    s.id = c.id;
    const auto r = validate_server(s);
    if (c.valid) {
      EXPECT_TRUE(r.has_value()) << c.id;
    } else {
      ASSERT_FALSE(r.has_value()) << c.id;
      // A bad id is reported by its own text. The later checks name the server by its id, which is
      // known to be valid by then.
      EXPECT_EQ(r.error(), ConfigError::bad_id(c.id));
    }
  }
}

struct TextCase {
  std::string value;
  bool valid;
};

// The text has to be decoded before it is judged. The accepted letter D0 96 contains the byte
// 0x96, which would look like a control character if bytes were tested one by one, while C2 9F
// really is one, U+009F.
TEST(CheckTextField, CountsCodePointsAndRefusesControlsAndQuotes) {
  const TextCase cases[] = {
      {repeat("\xD0\x96", 64), true},   // 64 two-byte characters, 128 bytes
      {repeat("\xD0\x96", 65), false},  // 65 characters
      {repeat("a", 64), true},
      {repeat("a", 65), false},
      {"", false},
      {"back\\slash", true},
      {"say \"hi\"", false},
      {"tab\there", false},
      {"nel\xC2\x85", false},  // U+0085
      {"c1\xC2\x9F", false},   // U+009F
      {"nbsp\xC2\xA0", true},  // U+00A0 is not a control character
      {"del\x7F", false},
      {"emoji \xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) {
    const auto r = check_text_field("x.name", c.value);
    EXPECT_EQ(r.has_value(), c.valid) << c.value;
    if (!r) {
      EXPECT_EQ(r.error(), ConfigError::bad_text("x.name"));
    }
  }
}

struct HostCase {
  std::string host;
  bool valid;
};

// A host is either a name of ASCII letters, digits, dots and hyphens, or a bare IPv6 address
// without brackets, zone or port.
TEST(ValidateServer, HostRule) {
  const std::string label63 = repeat("a", 63);
  // Three labels of 63, three dots and 61 more characters make 189 + 3 + 61 = 253, the longest
  // name accepted. The second row adds one character to go over the limit.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + repeat("b", 61);
  ASSERT_EQ(name253.size(), 253u);
  const HostCase cases[] = {
      {name253, true},
      {name253 + "c", false},
      {"", false},
      {"under_score.example", false},
      {"-.-.--", true},  // no label structure is examined
      {"203.0.113.7", true},
      {"999.1.1.1", true},  // IPv4 ranges are not examined either
      {"host name", false},
      {"::1", true},
      {"[::1]", false},
      {"::1%eth0", false},
      {"fe80::1%25eth0", false},
      {"203.0.113.7:2302", false},
      {"2001:db8::8:800:200c:417a", true},
      {"2001:DB8:0:0:8:800:200C:417A", true},
      {"::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4::5:6:7:8", false},  // "::" stands for at least one zero group
      {"::1:2:3:4:5:6:7:8", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {":::", false},
      {"1:", false},
      {":1", false},
      {"12345::", false},
      {"g::1", false},
      {"::ffff:192.0.2.1", true},
      {"0:0:0:0:0:ffff:192.0.2.1", true},
      {"::192.0.2.1", true},
      {"::ffff:192.0.2.256", false},
      {"::ffff:192.0.2", false},
      {"::ffff:192.0.2.01", false},
      {"192.0.2.1::", false},
      {"1:2:3:4:5:6:7:192.0.2.1", false},
  };
  for (const auto& c : cases) {
    Server s = valid_server();
    s.host = c.host;
    const auto r = validate_server(s);
    if (c.valid) {
      EXPECT_TRUE(r.has_value()) << c.host;
    } else {
      ASSERT_FALSE(r.has_value()) << c.host;
      EXPECT_EQ(r.error(), ConfigError::bad_host("main"));
    }
  }
}

// A zero in either port gives the same error, so it doesn't tell which of the two was wrong.
TEST(ValidateServer, PortsMustNotBeZero) {
  for (auto [port, query_port] : {std::pair{0, 27016}, std::pair{2302, 0}}) {
    Server s = valid_server();
    s.port = static_cast<std::uint16_t>(port);
    s.query_port = static_cast<std::uint16_t>(query_port);
    EXPECT_EQ(validate_server(s).error(), ConfigError::bad_port("main"));
  }
}

class ValidateServerKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    key_ = new testing::TestKey(testing::make_p256_key(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete dir_;
  }
  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestKey* key_ = nullptr;
};

TEST_F(ValidateServerKeys, PassportAndShowcaseKeysMustParse) {
  Server s = valid_server();
  s.passport_key = key_->public_text;
  s.showcase_key = key_->public_text;
  EXPECT_TRUE(validate_server(s).has_value());

  s.passport_key = "not-a-key";
  EXPECT_EQ(validate_server(s).error(), ConfigError::bad_key("main"));

  // The passport key has to be valid again before the showcase key is broken. Otherwise the same
  // error would come from the passport key and say nothing about the other one. The cut text shows
  // that a key's valid beginning isn't enough.
  s.passport_key = key_->public_text;
  s.showcase_key = key_->public_text.substr(0, 100);
  EXPECT_EQ(validate_server(s).error(), ConfigError::bad_key("main"));
}

// Each case breaks several fields; the first broken field in checking order must be reported.
struct OrderCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*breaks)(Server&);
  ConfigError expected;
};

// Taken together, the pairs give the whole order, so swapping two neighbouring checks in
// validate_server fails the case for that pair. An empty password counts as bad text, unlike an
// absent one, which valid_server relies on.
TEST(ValidateServer, ChecksInOrder) {
  const OrderCase cases[] = {
      {"id before name",
       [](Server& s) {
         s.id = "bad id";
         s.name = "";
       },
       ConfigError::bad_id("bad id")},
      {"name before host",
       [](Server& s) {
         s.name = "a\"b";
         s.host = "bad_host";
       },
       ConfigError::bad_text("main.name")},
      {"host before port",
       [](Server& s) {
         s.host = "[::1]";
         s.port = 0;
       },
       ConfigError::bad_host("main")},
      {"port before password",
       [](Server& s) {
         s.query_port = 0;
         s.password = "";
       },
       ConfigError::bad_port("main")},
      {"password before key",
       [](Server& s) {
         s.password = "";
         s.passport_key = "junk";
       },
       ConfigError::bad_text("main.password")},
      {"password with a blank is fine, key still checked",
       [](Server& s) {
         s.password = "two words";
         s.showcase_key = "junk";
       },
       ConfigError::bad_key("main")},
  };
  for (const auto& c : cases) {
    Server s = valid_server();
    c.breaks(s);
    const auto r = validate_server(s);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

TEST(ValidateServer, MinimumRevisionAndGraceAreNotChecked) {
  Server s = valid_server();
  // The largest 64-bit value, which no revision could exceed, is still accepted.
  s.min_passport_revision = ~std::uint64_t{0};
  s.update_grace_minutes = 0;
  EXPECT_TRUE(validate_server(s).has_value());
}

}  // namespace
}  // namespace kelo
