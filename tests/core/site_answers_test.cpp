/*
 * Checks how answers from the site are read and then judged, which are two separate stages. The
 * parse functions decide whether a body has the right shape, and accepted_token_key and
 * confirmed_steam_id then apply the rules on format, key and identifier. apply_account_answer
 * joins both stages with the HTTP status into one verdict, cleaning the name and filtering the
 * avatar on the way. Table cases sit on both sides of each length, range and nesting limit, so
 * moving a limit by one makes a case fail.
 */
#include "core/site_answers.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

// 32 characters is the shortest key the rule takes; the 31-character cases below fail.
const std::string kKey32(32, 'k');

// Reading checks shape and types, not meaning: the three-letter key and format 2 both read here
// and are refused later by accepted_token_key. Unknown keys are skipped, but a repeated known key
// fails. The format must be a plain non-negative integer, so 1.0 and 1e0 fail although they equal
// 1. The array form needs exactly two elements. White space may follow the value, but other text
// or a byte order mark in front fails.
TEST(ParseTokenAnswer, ReadingRules) {
  struct Case {
    std::string body;
    bool reads;
  };
  const Case cases[] = {
      {R"({"format":1,"key":"abc"})", true},
      {R"({"extra":{"a":[1,{"b":null}]},"format":1,"key":"abc"})", true},
      {"[1,\"" + kKey32 + "\"]", true},
      {R"({"format":1,"key":"abc"})" "\n", true},
      {R"({"format":2,"key":"abc"})", true},
      {R"([1])", false},
      {R"([1,"a","b"])", false},
      {R"({"format":"1","key":"abc"})", false},
      {R"({"format":1.0,"key":"abc"})", false},
      {R"({"format":1e0,"key":"abc"})", false},
      {R"({"format":-1,"key":"abc"})", false},
      {R"({"format":1,"format":1,"key":"abc"})", false},
      {R"({"format":1,"key":null})", false},
      {R"({"format":1,"key":"abc"} x)", false},
      {R"({"format":1,"key":"abc"},)", false},
      {"\xEF\xBB\xBF{\"format\":1,\"key\":\"abc\"}", false},
      {"", false},
      {R"("text")", false},
      // 127 levels in all read, also inside a skipped key; a 128th fails.
      {R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"format":1,"key":"abc"})", true},
      {R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"format":1,"key":"abc"})", false},
  };
  // Compares just whether the body reads; the body is printed on failure because the cases have no
  // names.
  for (const auto& c : cases) EXPECT_EQ(parse_token_answer(c.body).has_value(), c.reads) << c.body;
  // The first missing required field is named, even when a later one is missing too.
  auto missing = parse_token_answer("{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("format"), std::string::npos) << missing.error().text();
}

// Needs status 200 exactly (201 fails), format 1, and a key of 32 to 256 letters, digits, '-' or
// '_'. The key is not trimmed here, so a leading space is refused, while parse_signin_key would
// accept the same text.
TEST(AcceptedTokenKey, StatusFormatAndKeyRule) {
  // The key goes between the quotes without escaping, so a case must not use a quote or backslash
  // in it.
  auto body = [](std::string_view format, std::string_view key) {
    return std::string(R"({"format":)") + std::string(format) + R"(,"key":")" + std::string(key) + "\"}";
  };
  const std::string key256(256, 'A');
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {200, body("1", kKey32), kKey32},
      {200, body("1", key256), key256},
      {200, body("1", "aZ09-_" + std::string(26, 'x')), "aZ09-_" + std::string(26, 'x')},
      {200, body("1", std::string(31, 'k')), std::nullopt},
      {200, body("1", std::string(257, 'k')), std::nullopt},
      {200, body("1", kKey32 + "."), std::nullopt},
      {200, body("1", kKey32 + "~"), std::nullopt},
      {200, body("1", kKey32 + "="), std::nullopt},
      {200, body("1", " " + kKey32), std::nullopt},
      {200, body("2", kKey32), std::nullopt},
      {201, body("1", kKey32), std::nullopt},
      {200, "not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted_token_key(c.status, c.body), c.expected) << c.body;
}

TEST(ParseSigninKey, TrimsThenAppliesTheKeyRule) {
  EXPECT_EQ(parse_signin_key("  " + kKey32 + "\n"), kKey32);
  // The three bytes are U+3000, the ideographic space in UTF-8, so trimming has to know Unicode
  // white space and not just the ASCII kind.
  EXPECT_EQ(parse_signin_key("\xE3\x80\x80" + kKey32 + "\t"), kKey32);
  EXPECT_FALSE(parse_signin_key(std::string(31, 'k') + "\n").has_value());
  // Trimming touches the ends alone; a space inside stays and breaks the character rule.
  EXPECT_FALSE(parse_signin_key(kKey32 + " x").has_value());
  EXPECT_FALSE(parse_signin_key("").has_value());
}

// A null name and a missing avatar both come out as no value, so callers need not tell them apart.
// Types are strict: signedIn must be a JSON boolean, and steamId a string even though it holds
// digits.
TEST(ParseAccountAnswer, OptionalTextsAndDuplicates) {
  auto a = parse_account_answer(R"({"format":1,"signedIn":true,"steamId":"76561197960265729","name":null})");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->name.has_value());
  EXPECT_FALSE(a->avatar.has_value());
  auto b = parse_account_answer(
      R"({"format":1,"signedIn":true,"steamId":"76561197960265729","name":"Bo","avatar":"https://a/b.png"})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->name, "Bo");
  EXPECT_EQ(b->avatar, "https://a/b.png");
  EXPECT_FALSE(parse_account_answer(
                   R"({"format":1,"signedIn":true,"steamId":"76561197960265729","name":"a","name":"b"})")
                   .has_value());
  EXPECT_FALSE(parse_account_answer(R"({"format":1,"signedIn":1,"steamId":"76561197960265729"})").has_value());
  EXPECT_FALSE(parse_account_answer(R"({"format":1,"signedIn":"true","steamId":"76561197960265729"})").has_value());
  EXPECT_FALSE(parse_account_answer(R"({"format":1,"signedIn":true,"steamId":76561197960265729})").has_value());
  // The array form gives all five fields, the optional ones as null.
  auto arr = parse_account_answer(R"([1,true,"76561197960265729",null,"https://a/b.png"])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_FALSE(arr->name.has_value());
  EXPECT_EQ(arr->avatar, "https://a/b.png");
  // Arrays of three, four and six elements all fail, since the array form has no way to leave a
  // trailing field out.
  for (const char* short_or_long : {R"([1,true,"76561197960265729"])", R"([1,true,"76561197960265729",null])",
                                    R"( [1,true,"76561197960265729",null,null,null])"}) {
    EXPECT_FALSE(parse_account_answer(short_or_long).has_value()) << short_or_long;
  }
}

// The accepted range spans 4294967295 values, from 76561197960265729 to 76561202255233023. The
// signed case and the one ending in a letter are both 17 characters long, so a length check alone
// would let them through; each character must be a digit.
TEST(ConfirmedSteamId, IdentifierEdgesAndChecks) {
  struct Case {
    const char* steam_id;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"76561197960265729", 76561197960265729ULL},
      {"76561202255233023", 76561202255233023ULL},  // the last individual account number
      {"76561197960265728", std::nullopt},          // one below the range
      {"76561202255233024", std::nullopt},          // one above
      {"765611979602657290", std::nullopt},         // 18 digits
      {"+7656119796026573", std::nullopt},          // a sign
      {"7656119796026572a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    AccountAnswer answer{1, true, c.steam_id, std::nullopt, std::nullopt};
    EXPECT_EQ(confirmed_steam_id(answer), c.expected) << c.steam_id;
  }
  // A valid identifier does not help when the format is not 1 or the answer says signed out.
  EXPECT_FALSE(confirmed_steam_id(AccountAnswer{2, true, "76561197960265729", {}, {}}).has_value());
  EXPECT_FALSE(confirmed_steam_id(AccountAnswer{1, false, "76561197960265729", {}, {}}).has_value());
}

// Status 401 decides before the body is looked at and is the one outcome here that rejects the
// key. Other failures give NotConfirmed, which says nothing against the key. The verdict carries
// an account just when it is Confirmed.
TEST(ApplyAccountAnswer, Outcomes) {
  // rest is placed right before the closing brace, so it has to bring its own leading comma.
  auto body = [](std::string_view steam_id, std::string_view rest = "") {
    return std::string(R"({"format":1,"signedIn":true,"steamId":")") + std::string(steam_id) + "\"" +
           std::string(rest) + "}";
  };
  const std::string avatar = "https://avatars.fastly.steamstatic.com/ab12_full.jpg";
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    AccountVerdict expected;
  };
  using O = AccountOutcome;
  const Case cases[] = {
      {"401 without reading the body", 401, "not json", {O::KeyRejected, std::nullopt}},
      {"401 with a good body", 401, body("76561197960265729"), {O::KeyRejected, std::nullopt}},
      {"500", 500, body("76561197960265729"), {O::NotConfirmed, std::nullopt}},
      {"unreadable", 200, "{", {O::NotConfirmed, std::nullopt}},
      {"lowest id", 200, body("76561197960265729"), {O::Confirmed, ConfirmedAccount{76561197960265729ULL, {}, {}}}},
      {"highest id", 200, body("76561202255233023"), {O::Confirmed, ConfirmedAccount{76561202255233023ULL, {}, {}}}},
      {"one below", 200, body("76561197960265728"), {O::NotConfirmed, std::nullopt}},
      {"18 digits", 200, body("765611979602657290"), {O::NotConfirmed, std::nullopt}},
      {"plus sign", 200, body("+7656119796026573"), {O::NotConfirmed, std::nullopt}},
      {"format 2", 200, R"({"format":2,"signedIn":true,"steamId":"76561197960265729"})", {O::NotConfirmed, std::nullopt}},
      {"signed out", 200, R"({"format":1,"signedIn":false,"steamId":"76561197960265729"})", {O::NotConfirmed, std::nullopt}},
      {"name and avatar kept", 200, body("76561197960265729", R"(,"name":"  Bo\u200b ","avatar":")" + avatar + "\""),
       {O::Confirmed, ConfirmedAccount{76561197960265729ULL, "Bo", avatar}}},
      {"empty name and foreign avatar dropped", 200,
       body("76561197960265729", R"(,"name":"\u202e\u200b","avatar":"https://evil.example/a.jpg")"),
       {O::Confirmed, ConfirmedAccount{76561197960265729ULL, {}, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_account_answer(c.status, c.body), c.expected) << c.name;
}

TEST(AllowedAvatarUrl, HostAndPathRules) {
  const std::string prefix = "https://avatars.steamstatic.com/";
  EXPECT_TRUE(allowed_avatar_url(prefix + "0a1b_full.jpg"));
  EXPECT_TRUE(allowed_avatar_url("https://avatars.akamai.steamstatic.com/a/b-c.png"));
  EXPECT_TRUE(allowed_avatar_url("https://avatars.cloudflare.steamstatic.com/x"));
  // The fill makes the whole address 512 bytes long, the longest accepted; the first refused case
  // is one byte longer.
  EXPECT_TRUE(allowed_avatar_url(prefix + std::string(512 - prefix.size(), 'a')));
  // The host must match byte for byte and be followed at once by a slash. That is why a port, a
  // user part, capital letters and a longer host that merely begins with an allowed one all fail.
  for (const std::string& bad : {
           prefix + std::string(513 - prefix.size(), 'a'),  // 513 bytes
           std::string("http://avatars.steamstatic.com/a.jpg"),
           std::string("https://avatars.steamstatic.com"),       // ends right after the host
           std::string("https://avatars.steamstatic.com/"),      // empty path
           std::string("https://avatars.steamstatic.com:443/a.jpg"),
           std::string("https://user@avatars.steamstatic.com/a.jpg"),
           std::string("https://avatars.steamstatic.com/a.jpg?size=1"),
           std::string("https://avatars.steamstatic.com/a.jpg#x"),
           std::string("https://AVATARS.steamstatic.com/a.jpg"),
           std::string("https://evil.example/a.jpg"),
           std::string("https://avatars.steamstatic.com.evil.example/a.jpg"),
       }) {
    EXPECT_FALSE(allowed_avatar_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelo
