/*
 * Checks the pure helpers behind a browser sign-in with PKCE, in roughly the order a sign-in uses
 * them. A base address is validated and extended into the site's endpoints, and random bytes
 * become the state, verifier and challenge. The browser's return is then split into path and
 * query, the state is compared, and the query gives a verdict that may hold a code. Code and
 * verifier finally go into the token request body.
 */
#include "core/site_signin.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(ParseSiteBaseUrl, AcceptsOnlyAnHttpsBaseEndingInSlash) {
  const std::string fits = "https://" + std::string(256 - 9, 'a') + "/";  // 256 bytes
  const std::string long_host = "https://" + std::string(257 - 9, 'a') + "/";
  struct Case {
    std::string text;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"https://site.example/", "https://site.example/"},
      {"https://site.example/kelo/", "https://site.example/kelo/"},
      {"  https://site.example/\n", "https://site.example/"},
      {fits, fits},
      {"https://site.example", std::nullopt},
      {"http://site.example/", std::nullopt},
      {"HTTPS://site.example/", std::nullopt},
      {"https:///", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path/", std::nullopt},
      {long_host, std::nullopt},
      {"https://site example/", std::nullopt},
      {"https://site.example/?a/", std::nullopt},
      {"https://site.example/#a/", std::nullopt},
      {"https://user@site.example/", std::nullopt},
      {"https://site.example\\x/", std::nullopt},
      {"https://site.example/\t/", std::nullopt},
      {"https://site.example/\x7f/", std::nullopt},
      {"https://sit\xC3\xA9.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_site_base_url(c.text), c.base) << c.text;
}

// Paths are joined straight onto the base, which works because parse_site_base_url insists on the
// final slash.
TEST(SiteAddresses, FormedBelowTheBase) {
  const std::string base = "https://site.example/";
  EXPECT_EQ(signin_start_url(base, 49152, "S", "C"),
            "https://site.example/auth/launcher/start?port=49152&state=S&code_challenge=C"
            "&code_challenge_method=S256");
  EXPECT_EQ(token_url(base), "https://site.example/auth/launcher/token");
  EXPECT_EQ(logout_url(base), "https://site.example/auth/launcher/logout");
  EXPECT_EQ(account_url(base), "https://site.example/auth/me");
}

// For "\xfb" the first six bits are 62, written '-', and the last two, filled with zeros, are 48,
// written 'w'. No '=' is added, so 1, 3 and 32 bytes give 2, 4 and 43 characters.
TEST(Base64UrlNopad, LengthsAlphabetAndNoFill) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"\xfb", "-w"},
      {"\xfb\xff", "-_8"},
      {"\xfb\xff\xbf", "-_-_"},
      {"abcd", "YWJjZA"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_nopad(c.bytes), c.text);
  EXPECT_EQ(base64url_nopad(std::string(1, 'x')).size(), 2u);
  EXPECT_EQ(base64url_nopad(std::string(3, 'x')).size(), 4u);
  EXPECT_EQ(base64url_nopad(std::string(32, 'x')).size(), 43u);
}

// Verifier and challenge are the example pair from RFC 7636. A SHA-256 digest has 32 bytes
// whatever the input, so even an empty verifier gives 43 characters.
TEST(PkceChallenge, AgreesWithTheS256Example) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_challenge("").size(), 43u);
}

TEST(SigninSecrets, StateAndVerifierFromTheTwoHalves) {
  std::array<std::uint8_t, signin_random_bytes> random{};
  // Since 7 is odd, values repeat only after 256 steps, so the halves differ: they start with 3
  // and 227. Using one half twice would therefore show up.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto s = signin_secrets(random);
  EXPECT_EQ(s.state, base64url_nopad(std::span<const std::uint8_t>(random.data(), 32)));
  EXPECT_EQ(s.verifier, base64url_nopad(std::span<const std::uint8_t>(random.data() + 32, 32)));
  EXPECT_EQ(s.challenge, pkce_challenge(s.verifier));
  for (const auto* text : {&s.state, &s.verifier, &s.challenge}) {
    EXPECT_EQ(text->size(), 43u);
    EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE(s.state, s.verifier);
}

// 43 characters, the length signin_secrets gives a state, so the cut and extended cases miss it by
// one.
const std::string kState = "Zq3-_abcdefghijklmnopqrstuvwxyz0123456789AB";

// The value is compared as it stands, without percent-decoding, so "%2D" does not count as '-'.
// Other parameters and empty pieces are ignored here; parse_callback_query is stricter about them.
TEST(CallbackStateMatches, ExactlyOneEqualStateParameter) {
  struct Case {
    std::string query;
    bool passes;
  };
  const Case cases[] = {
      {"state=" + kState, true},
      {"code=x&state=" + kState + "&anything&&", true},
      {"", false},
      {"code=x", false},
      {"state=" + kState + "&state=" + kState, false},
      {"state=" + kState.substr(0, 42), false},
      {"state=" + kState + "A", false},
      {"state=zq3-_abcdefghijklmnopqrstuvwxyz0123456789AB", false},
      {"state=Zq3%2D_abcdefghijklmnopqrstuvwxyz0123456789AB", false},
      {"State=" + kState, false},
      {"xstate=" + kState, false},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_state_matches(c.query, kState), c.passes) << c.query;
}

// The first '?' ends the path and later ones belong to the query. A missing query and an empty one
// both give an empty string, while nullopt means the path was wrong.
TEST(ParseCallbackTarget, OnlyTheCallbackPath) {
  struct Case {
    std::string target;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"/callback", ""},
      {"/callback?", ""},
      {"/callback?state=a&code=b", "state=a&code=b"},
      {"/callback?a?b", "a?b"},
      {"/callback/", std::nullopt},
      {"/callback/?state=a", std::nullopt},
      {"/Callback?state=a", std::nullopt},
      {"/", std::nullopt},
      {"/callbackx", std::nullopt},
      {"http://127.0.0.1/callback", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_target(c.target), c.query) << c.target;
}

// A default CallbackVerdict is the refusal. To get past it the query needs one matching state and
// exactly one code or error, in either order. Even a trailing '&' or an extra parameter is
// refused, and so is a code of 257 characters or one holding '%' or '='.
TEST(ParseCallbackQuery, Verdicts) {
  using K = CallbackVerdictKind;
  const std::string st = "state=" + kState;
  struct Case {
    std::string query;
    CallbackVerdict verdict;
  };
  const Case cases[] = {
      {st + "&code=Ab-._~9", {K::Code, "Ab-._~9"}},
      {"code=c0de&" + st, {K::Code, "c0de"}},
      {"code=" + std::string(256, 'c') + "&" + st, {K::Code, std::string(256, 'c')}},
      {st + "&error=access_denied", {K::Declined, {}}},
      {st + "&error=server_error", {K::SiteError, {}}},
      {st, {}},
      {st + "&code=a&error=access_denied", {}},
      {st + "&code=", {}},
      {st + "&code=a&", {}},
      {st + "&code=a&code=a", {}},
      {st + "&Code=a", {}},
      {st + "&code=a&scope=x", {}},
      {st + "&code=" + std::string(257, 'c'), {}},
      {st + "&code=a%20b", {}},
      {st + "&code=a=b", {}},
      {st + "&code", {}},
      {"state=other&code=a", {}},
      {st + "&state=" + kState + "&code=a", {}},
      {"code=a", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.query, kState), c.verdict) << c.query;
}

TEST(TokenRequestBody, CodeThenVerifier) {
  EXPECT_EQ(token_request_body("c.o-d_e~", "v3r"), R"({"code":"c.o-d_e~","code_verifier":"v3r"})");
  // A code is checked before it gets here; should one ever need it, it is still written as JSON.
  EXPECT_EQ(token_request_body("a\"b", "v"), R"({"code":"a\"b","code_verifier":"v"})");
}

// These cases cover the result, not the timing: a difference in the first byte, in the last byte
// or in length gives false.
TEST(ConstantTimeEqual, LengthAndEveryByte) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

}  // namespace
}  // namespace kelo
