/*
 * Pins the exact text that problems, actions, error codes and readiness records produce as compact
 * JSON, pretty JSON, a JSON value and debug text. One shared table pairs problems with the compact
 * and debug strings expected of them. The first test compares those strings directly, and the
 * second parses the compact string and uses it as the reference for the other two forms. The later
 * tests cover the code and name tables, equality, refused input and the key order of a whole
 * record. Expected texts are literals, so a renamed code or a moved member fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/feed.hpp"
#include "core/json_out.hpp"
#include "core/language.hpp"
#include "core/problem.hpp"
#include "core/readiness_record.hpp"

namespace kelo {
namespace {

// One row of the shared table. The pretty and value forms have no column, because they are
// compared with the compact text after parsing.
struct Case {
  Problem problem;
  // Has no spaces and puts "code" first. An absent optional is written as null, not left out.
  std::string compact;
  // The variant's name, then its payload in braces. Optionals read None or Some(...), and a
  // variant without a payload is the bare name.
  std::string debug;
};

// Every variant with a payload, and a few without, in their three texts.
const std::vector<Case>& cases() {
  // The table is built once, on the first call, and later calls return a reference to the same
  // vector. Its static storage keeps that reference valid after the function returns.
  static const std::vector<Case> c = {
      {Problem::config(ConfigError::no_servers()), R"({"code":"CONFIG","error":{"code":"NO_SERVERS"}})",
       "Config { error: NoServers }"},
      {Problem::config(ConfigError::catalog_rejected(DocumentError::expired())),
       R"({"code":"CONFIG","error":{"code":"CATALOG_REJECTED","error":{"code":"EXPIRED"}}})",
       "Config { error: CatalogRejected { error: Expired } }"},
      {Problem::server_not_found("main"), R"({"code":"SERVER_NOT_FOUND","id":"main"})",
       R"(ServerNotFound { id: "main" })"},
      {Problem::of(ProblemCode::SteamNotFound), R"({"code":"STEAM_NOT_FOUND"})", "SteamNotFound"},
      {Problem::dayz_downloading(0), R"({"code":"DAYZ_DOWNLOADING","size":0})", "DayzDownloading { size: 0 }"},
      {Problem::map_count_low(65530, 1048576), R"({"code":"MAP_COUNT_LOW","have":65530,"need":1048576})",
       "MapCountLow { have: 65530, need: 1048576 }"},
      {Problem::passport_rejected(DocumentError::rollback(12, 11)),
       R"({"code":"PASSPORT_REJECTED","error":{"code":"ROLLBACK","accepted":12,"got":11}})",
       "PassportRejected { error: Rollback { accepted: 12, got: 11 } }"},
      {Problem::passport_rejected(DocumentError::unknown_schema(2)),
       R"({"code":"PASSPORT_REJECTED","error":{"code":"UNKNOWN_SCHEMA","schema":2}})",
       "PassportRejected { error: UnknownSchema { schema: 2 } }"},
      {Problem::passport_rejected(DocumentError::wrong_server()),
       R"({"code":"PASSPORT_REJECTED","error":{"code":"WRONG_SERVER"}})", "PassportRejected { error: WrongServer }"},
      {Problem::launcher_below_minimum("0.2.0"), R"({"code":"LAUNCHER_BELOW_MINIMUM","min":"0.2.0"})",
       R"(LauncherBelowMinimum { min: "0.2.0" })"},
      {Problem::server_closed(Closed::Restart, std::nullopt),
       R"({"code":"SERVER_CLOSED","reason":"RESTART","open_at":null})",
       "ServerClosed { reason: Restart, open_at: None }"},
      {Problem::server_closed(Closed::ByAdmin, 1700000000),
       R"({"code":"SERVER_CLOSED","reason":"BY_ADMIN","open_at":1700000000})",
       "ServerClosed { reason: ByAdmin, open_at: Some(1700000000) }"},
      {Problem::game_version_mismatch("1.26", "1.27"),
       R"({"code":"GAME_VERSION_MISMATCH","client":"1.26","server":"1.27"})",
       R"(GameVersionMismatch { client: "1.26", server: "1.27" })"},
      {Problem::server_game_updating("1.28", "1.27"),
       R"({"code":"SERVER_GAME_UPDATING","client":"1.28","server":"1.27"})",
       R"(ServerGameUpdating { client: "1.28", server: "1.27" })"},
      {Problem::with_count(ProblemCode::ModsMissing, 3), R"({"code":"MODS_MISSING","count":3})",
       "ModsMissing { count: 3 }"},
      {Problem::with_count(ProblemCode::ServerRejectedUpdate, 1), R"({"code":"SERVER_REJECTED_UPDATE","count":1})",
       "ServerRejectedUpdate { count: 1 }"},
      {Problem::of(ProblemCode::Running), R"({"code":"RUNNING"})", "Running"},
      {Problem::of(ProblemCode::Ready), R"({"code":"READY"})", "Ready"},
      {Problem::game_exited_early(42), R"({"code":"GAME_EXITED_EARLY","after_secs":42})",
       "GameExitedEarly { after_secs: 42 }"},
      {Problem::game_crashed(std::nullopt), R"({"code":"GAME_CRASHED","cause":null})", "GameCrashed { cause: None }"},
      {Problem::game_crashed(CrashCause::GraphicsDriver), R"({"code":"GAME_CRASHED","cause":"GRAPHICS_DRIVER"})",
       "GameCrashed { cause: Some(GraphicsDriver) }"},
      {Problem::action_failed(Action::OpenConfig, "timed out"),
       R"({"code":"ACTION_FAILED","action":"OPEN_CONFIG","detail":"timed out"})",
       R"(ActionFailed { action: OpenConfig, detail: "timed out" })"},
      {Problem::action_failed_str(Action::SignOut, "a \"b\" \\c\nd"),
       R"({"code":"ACTION_FAILED","action":"SIGN_OUT","detail":"a \"b\" \\c\nd"})",
       R"(ActionFailed { action: SignOut, detail: "a \"b\" \\c\nd" })"},
      {Problem::of(ProblemCode::BadWorkshopId), R"({"code":"BAD_WORKSHOP_ID"})", "BadWorkshopId"},
      {Problem::bad_profile_name(ProfileNameError::TooLong), R"({"code":"BAD_PROFILE_NAME","error":"TOO_LONG"})",
       "BadProfileName { error: TooLong }"},
  };
  return c;
}

// Compares byte for byte. The row map_count_low(65530, 1048576) must give have before need in both
// texts, so swapped arguments or swapped members fail.
TEST(Problem, CompactAndDebugForms) {
  for (const auto& c : cases()) {
    EXPECT_EQ(serialize(c.problem), c.compact);
    EXPECT_EQ(debug_text(c.problem), c.debug);
  }
}

TEST(Problem, PrettyAndValueFormsHoldTheSameValue) {
  for (const auto& c : cases()) {
    // The reference is the row's literal, not the output of serialize, so this test does not
    // depend on the one above.
    auto compact = json::parse(c.compact);
    auto pretty = json::parse(json::pretty(c.problem));
    // Both results are dereferenced on the next line, and a failed parse has no value to give. The
    // assertion therefore ends the whole test, leaving later rows unchecked.
    ASSERT_TRUE(compact && pretty) << c.compact;
    EXPECT_EQ(*pretty, *compact) << c.compact;  // same members in the same order
    // nlohmann::json keeps object members sorted by key, so this comparison cannot see their
    // order. Only the line above checks that.
    EXPECT_EQ(to_value(c.problem), nlohmann::json::parse(c.compact)) << c.compact;
  }
}

// Follows one problem through its forms as full literals. The table tests compare pretty text only
// after parsing, so they cannot notice a change of indentation.
TEST(Problem, WrittenFormsOfTheActionFailedExample) {
  const Problem p = Problem::action_failed(Action::OpenConfig, "timed out");
  EXPECT_EQ(json::pretty(p),
            "{\n  \"code\": \"ACTION_FAILED\",\n  \"action\": \"OPEN_CONFIG\",\n  \"detail\": \"timed out\"\n}");
  // The value form orders keys by their bytes, so "action" comes before "code".
  EXPECT_EQ(to_value(p).dump(), R"({"action":"OPEN_CONFIG","code":"ACTION_FAILED","detail":"timed out"})");
  // Sorting puts open_at before reason, although the compact text has reason first. The absent
  // time stays as an explicit null.
  EXPECT_EQ(to_value(Problem::server_closed(Closed::Down, std::nullopt)).dump(),
            R"({"code":"SERVER_CLOSED","open_at":null,"reason":"DOWN"})");
  // The log line uses the action's name, OpenConfig, not its JSON code OPEN_CONFIG.
  EXPECT_EQ(action_failed_line(Action::OpenConfig, "timed out"), "OpenConfig failed: timed out");
}

// Reaches the codes by number, so the enumerators must run from 0 to problem_code_count - 1
// without gaps. Problem::of is also called for codes that carry a payload. For those only the
// start of the text is checked, since the rest depends on the payload.
TEST(Problem, EveryVariantHasItsCodeAndNoEmptyPayload) {
  for (int i = 0; i < problem_code_count; ++i) {
    const auto code = static_cast<ProblemCode>(i);
    const std::string text = serialize(Problem::of(code));
    // With position 0, rfind can match only at the very start, so 0 means the text begins with
    // this code. The closing quote is part of the prefix, which stops a longer code with the same
    // beginning from passing.
    EXPECT_EQ(text.rfind("{\"code\":\"" + std::string(problem_code_text(code)) + "\"", 0), 0u) << text;
    if (!problem_has_payload(code)) {
      // Without a payload the object closes straight after the code, and the debug text has no
      // braces.
      EXPECT_EQ(text, "{\"code\":\"" + std::string(problem_code_text(code)) + "\"}");
      EXPECT_EQ(debug_text(Problem::of(code)), problem_debug_name(code));
    }
  }
  // The loop compares the written text with the name tables, so a misspelling shared by both would
  // pass there. These literals catch that for the entries they name.
  EXPECT_EQ(problem_code_text(ProblemCode::BadProfileName), "BAD_PROFILE_NAME");
  EXPECT_EQ(problem_debug_name(ProblemCode::Config), "Config");
  EXPECT_EQ(problem_code_text(ProblemCode::Ready), "READY");
  int counts = 0;
  // Each code the predicate accepts adds 1. The expected total below has to change when a code
  // joins or leaves that group.
  for (int i = 0; i < problem_code_count; ++i) counts += is_count_problem(static_cast<ProblemCode>(i));
  EXPECT_EQ(counts, 7);
}

// Equality looks at the code and the payload: one code with counts 2 and 3 differs, and so do two
// codes that both carry 2.
TEST(Problem, EqualityComparesVariantAndPayload) {
  EXPECT_EQ(Problem::with_count(ProblemCode::ModsMissing, 2), Problem::with_count(ProblemCode::ModsMissing, 2));
  EXPECT_NE(Problem::with_count(ProblemCode::ModsMissing, 2), Problem::with_count(ProblemCode::ModsMissing, 3));
  EXPECT_NE(Problem::with_count(ProblemCode::ModsMissing, 2), Problem::with_count(ProblemCode::ModsUnknown, 2));
  EXPECT_NE(Problem::action_failed(Action::Launch, "x"), Problem::action_failed(Action::SignIn, "x"));
  // The difference sits one level deeper, inside the nested error: accepted is 2 against 3 while
  // got is 1 in both.
  EXPECT_NE(Problem::passport_rejected(DocumentError::rollback(2, 1)),
            Problem::passport_rejected(DocumentError::rollback(3, 1)));
}

// Two kinds of argument are accepted, an object with a text member and a plain std::string. Either
// way the text ends up in detail.
TEST(Problem, ActionFailedFromAnErrorTakesItsDisplayText) {
  struct WithText {
    std::string text;
  };
  EXPECT_EQ(Problem::action_failed_display(Action::SignIn, WithText{"refused"}),
            Problem::action_failed(Action::SignIn, "refused"));
  EXPECT_EQ(Problem::action_failed_display(Action::SignIn, std::string("gone")).detail, "gone");
}

TEST(Action, CodesAndLogNamesInOrder) {
  // Each row gives the action, its JSON code and its log name. The views point at string literals,
  // so they stay valid.
  const std::vector<std::pair<Action, std::pair<std::string_view, std::string_view>>> table = {
      {Action::Launch, {"LAUNCH", "Launch"}},
      {Action::CheckConnection, {"CHECK_CONNECTION", "CheckConnection"}},
      {Action::FixAsAdmin, {"FIX_AS_ADMIN", "FixAsAdmin"}},
      {Action::OpenCommunity, {"OPEN_COMMUNITY", "OpenCommunity"}},
      {Action::SignOut, {"SIGN_OUT", "SignOut"}},
  };
  for (const auto& [a, names] : table) {
    EXPECT_EQ(action_code(a), names.first);
    EXPECT_EQ(action_name(a), names.second);
    // An action on its own is written as a JSON string, hence the added quotes.
    EXPECT_EQ(json::compact(a), "\"" + std::string(names.first) + "\"");
  }
  // Holds while SignOut has the highest number and action_count is one more. If an action is added
  // after it and the count is raised, this line fails until it names the new last action.
  EXPECT_EQ(static_cast<int>(Action::SignOut) + 1, action_count);
}

// The same enum value has several spellings: compact gives the quoted code, the _code functions
// give it unquoted, and debug_form and the _name functions give the variant's name.
TEST(CodeSets, NamesInEveryForm) {
  EXPECT_EQ(json::compact(FeedError::Unreachable), "\"UNREACHABLE\"");
  EXPECT_EQ(json::debug_form(FeedError::NotEnvelope), "NotEnvelope");
  EXPECT_EQ(feed_error_code(FeedError::NoKey), "NO_KEY");
  EXPECT_EQ(feed_error_name(FeedError::BadData), "BadData");
  // An empty optional is written as null. Three element types are tried.
  EXPECT_EQ(json::compact(std::optional<FeedError>{}), "null");
  EXPECT_EQ(json::compact(std::optional<CrashCause>{}), "null");
  EXPECT_EQ(json::compact(std::optional<Language>{}), "null");
  // Language codes are lower case, unlike the upper-case codes of the other enums here.
  EXPECT_EQ(json::compact(Language::Uk), "\"uk\"");
  EXPECT_EQ(json::compact(CrashCause::OutOfMemory), "\"OUT_OF_MEMORY\"");
  EXPECT_EQ(json::compact(ProfileNameError::BadCharacter), "\"BAD_CHARACTER\"");
  EXPECT_EQ(json::debug_form(Closed::ByAdmin), "ByAdmin");
  EXPECT_EQ(json::compact(Closed::ByAdmin), "\"BY_ADMIN\"");
  EXPECT_EQ(debug_text(ConfigError::catalog_rejected(DocumentError::expired())), "CatalogRejected { error: Expired }");
  // The expected text contains a closing bracket followed by a quote, which would end a plain raw
  // string early. The x delimiter prevents that.
  EXPECT_EQ(json::compact(ConfigError::invalid("servers.json (built-in)", "no \"id\"")),
            R"x({"code":"INVALID","file":"servers.json (built-in)","detail":"no \"id\""})x");
}

// Matching is exact: other case, a region suffix, a full name and empty text are all refused. The
// message lists the accepted codes in a fixed order, so a new language also changes the literal
// here.
TEST(Language, ReaderRefusesOtherTextsWithTheUnknownVariantMessage) {
  for (const char* bad : {"EN", "en-GB", "english", ""}) {
    // The added quotes make the input valid JSON, so the refusal comes from the content and not
    // from the syntax.
    auto got = json::from_text<Language>(std::string("\"") + bad + "\"");
    // error() may be read only from a failed result, so a wrongly accepted text has to end the
    // test here.
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message, "unknown variant `" + std::string(bad) +
                                       "`, expected one of `ru`, `en`, `uk`, `pl`, `cs`, `de`");
  }
}

TEST(ReadinessState, CodesAndLogNames) {
  EXPECT_EQ(json::compact(ReadinessState::Booting), "\"BOOTING\"");
  EXPECT_EQ(json::compact(ReadinessState::SystemSetupRequired), "\"SYSTEM_SETUP_REQUIRED\"");
  EXPECT_EQ(json::compact(ReadinessState::Ready), "\"READY\"");
  EXPECT_EQ(readiness_state_name(ReadinessState::DayzUpdateRequired), "DayzUpdateRequired");
  EXPECT_EQ(readiness_state_name(ReadinessState::ModsNotReady), "ModsNotReady");
  EXPECT_EQ(json::compact(ModState::UpdatePending), "\"UPDATE_PENDING\"");
  EXPECT_EQ(json::compact(ModState::Unknown), "\"UNKNOWN\"");
}

TEST(Readiness, RecordKeysInOrderWithPassportLast) {
  // Members not set below keep their defaults. The expected text shows mods_incomplete,
  // version_unchecked and steam_login_unchecked as false.
  Readiness r;
  r.server_id = "main";
  r.state = ReadinessState::ModsNotReady;
  r.notice = Problem::with_count(ProblemCode::ModsMissing, 1);
  // The last three values are local, server and workshop. They are absent, 42 and 43, all
  // different, so a swapped pair shows in the text.
  r.mods = {ModEntry{"1559212036", "CF", ModState::Missing, std::nullopt, "42", "43"}};
  r.server = LiveServer{"KELO", "chernarusplus", 10, 60, 35, "1.27", WorldTime{750, 40, 80}};
  r.client_version = "1.27";
  r.passport = PassportState::accepted(8, "b-17", true);
  // Adjacent literals join into one text without line breaks, so the comma between members has to
  // stand inside each piece.
  EXPECT_EQ(json::compact(r),
            R"({"server_id":"main","state":"MODS_NOT_READY","notice":{"code":"MODS_MISSING","count":1},)"
            R"("mods":[{"id":"1559212036","name":"CF","state":"MISSING","local":null,"server":"42","workshop":"43"}],)"
            R"("server":{"name":"KELO","map":"chernarusplus","players":10,"max_players":60,"ping_ms":35,)"
            R"("version":"1.27","world_time":{"minute":750,"day_speed_x10":40,"night_speed_x10":80}},)"
            R"("mods_incomplete":false,"client_version":"1.27","version_unchecked":false,)"
            R"("steam_login_unchecked":false,"passport":{"kind":"ACCEPTED","revision":8,"build":"b-17","outdated":true}})");
}

// "kind" comes first and is followed only by the members of that kind: none for NONE, an error for
// REJECTED. The debug form uses the kind as the variant's name instead.
TEST(Readiness, PassportStatesAreTaggedByKind) {
  EXPECT_EQ(json::compact(PassportState::none()), R"({"kind":"NONE"})");
  EXPECT_EQ(json::compact(PassportState::rejected(DocumentError::signature_mismatch())),
            R"({"kind":"REJECTED","error":{"code":"SIGNATURE_MISMATCH"}})");
  EXPECT_EQ(json::pretty(PassportState::none()), "{\n  \"kind\": \"NONE\"\n}");
  EXPECT_EQ(json::debug_form(PassportState::accepted(8, "b-17", false)),
            R"(Accepted { revision: 8, build: "b-17", outdated: false })");
}

// Without a client version the result is true, whatever is known of the server. With one, it is
// true only when a server record exists and its version is empty. No server record at all gives
// false, so an absent record and an empty version must not be treated alike.
TEST(Readiness, VersionIsUncheckedWithoutAClientVersionOrWithAnEmptyServerVersion) {
  // The two records differ only in the version text, so a different result can come only from
  // that.
  const LiveServer with_version{"n", "m", 0, 0, 0, "1.27", std::nullopt};
  const LiveServer without_version{"n", "m", 0, 0, 0, "", std::nullopt};
  EXPECT_TRUE(version_unchecked(std::nullopt, with_version));
  EXPECT_TRUE(version_unchecked(std::nullopt, std::nullopt));
  EXPECT_TRUE(version_unchecked("1.27", without_version));
  EXPECT_FALSE(version_unchecked("1.27", with_version));
  EXPECT_FALSE(version_unchecked("1.27", std::nullopt));
}

}  // namespace
}  // namespace kelo
