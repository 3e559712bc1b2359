/*
 * Checks how a whole Snapshot becomes text and how two snapshots are compared. One large sample
 * feeds most tests: its compact form is compared with a hand-written string, its pretty form with
 * selected pieces, and both with what Python's json module reads and writes. The value tree holds
 * the same data with sorted keys, while serialize keeps a fixed key order. A change of one
 * top-level key at a time then shows that same_content overlooks seq alone. A new Snapshot key
 * therefore touches the expected strings, the key list and the list of changes.
 */
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/snapshot.hpp"
#include "tests/support/signing.hpp"

namespace kelo {
namespace {

// The Polish text is flagged as untranslated, so its view falls back to English just like the
// missing languages. The quotes and the tab in the English summary make each fallback copy go
// through escaping as well.
FeedPost site_post() {
  FeedPost p;
  p.id = "p1";
  p.source = NewsSource::Site;
  p.date = 1765000000;
  p.texts["en"] = FeedText{"Update", "Map \"v2\"\tout", "https://kelo.example/p1", false};
  p.texts["ru"] = FeedText{"Обновление", "Карта", "https://kelo.example/ru/p1", false};
  p.texts["pl"] = FeedText{"Aktualizacja", "Mapa", "https://kelo.example/pl/p1", true};
  return p;
}

// Used both for the server list and inside readiness, so the same record is written at two depths
// and has to look alike in both.
LiveServer live_main() {
  return LiveServer{"KELO \"Main\"", "chernarusplus", 42, 60, 35, "1.27", WorldTime{750, 40, 80}};
}

// Every key holds a value, with nested records, lists, tagged records and escapes.
Snapshot full_sample() {
  Snapshot s;
  s.seq = 7;
  s.launcher.version = "0.1.5";
  s.launcher.self_update = true;
  s.launcher.update = "0.1.6";
  s.launcher.check_failed = true;
  s.launcher.checked_at = 1765000000;
  s.launcher.required = "0.1.6";
  s.launcher.ru_relay_available = true;
  s.launcher.battleye_relay_managed = true;
  s.launcher.vpn_bypass = VpnBypassState::NotNeeded;
  s.settings.profile_name = "Survivor";
  s.settings.language = Language::En;
  s.settings.server_id = "main";
  s.settings.auto_update = true;
  s.settings.mods_consent = true;
  s.config_error = ConfigError::bad_host("x");
  // The first number is the accepted one and the second the one received, as the keys
  // "accepted":12 and "got":11 show.
  s.catalog_problem = DocumentError::rollback(12, 11);
  s.catalog_outdated = true;
  // The pair covers both address forms and both states of live: an IPv6 host with a record, and an
  // IPv4 host whose live is written as null.
  s.servers = {
      ServerEntry{"main", "KELO \"Main\"", server_address("2001:db8::1", 2302), live_main(), true, true},
      ServerEntry{"pvp", "PvP", server_address("203.0.113.5", 2402), std::nullopt, true, false},
  };
  Readiness r;
  r.server_id = "main";
  r.state = ReadinessState::ModsNotReady;
  // The count is written as given and not worked out from mods, which holds a single entry here.
  r.notice = Problem::with_count(ProblemCode::ModsMissing, 2);
  // Local, server and workshop come last, in that order. The missing local value is written as
  // null next to "42" and "43".
  r.mods = {ModEntry{"1559212036", "CF", ModState::Missing, std::nullopt, "42", "43"}};
  r.server = live_main();
  r.client_version = "1.27";
  r.steam_login_unchecked = true;
  // Gives an error record inside a passport record inside readiness, the case where an error is
  // not a top-level key.
  r.passport = PassportState::rejected(DocumentError::bad_field("mods"));
  s.readiness = r;
  // An unknown cause still writes "cause":null, so GAME_CRASHED has the same keys with or without
  // one.
  s.launch_problem = Problem::game_crashed(std::nullopt);
  s.steam_restart_warning = true;
  // Item "20" is passed first, but the view sorts by text, so "100" leads in the expected string
  // and is items[0] for later tests. With the last argument false, the problem is kept.
  s.mods_job = mods_job_view(true, true,
                             {DownloadProgress{"20", ItemPhase::Queued, 0, 0},
                              DownloadProgress{"100", ItemPhase::Downloading, 5, 10}},
                             workshop::ItemFailed{"20", -5}, false);
  // The Damaged fault without names sits between two others, to show that an empty list inside a
  // list of records is written in place.
  s.mod_check = ModCheck{"1559212036", ModCheckPhase::Done,
                         {mod_fault::Unsigned{2}, mod_fault::Damaged{}, mod_fault::Smaller{1024}}};
  // Mixes findings without payload, with numbers, with names and with an enum, so neighbouring
  // entries of one list have different keys.
  s.checkup = CheckupReport{CheckupPhase::Done,
                            "main",
                            {Finding::of(FindingKind::ProxyOn), Finding::lossy(3, 20), Finding::clock_off(-180),
                             Finding::with_names(FindingKind::VpnOn, {"wg0"}),
                             Finding::battleye_service(ServiceState::Stopped),
                             Finding::loss_from(2, LossPlace::Provider), Finding::mod_damaged("1", "CF")},
                            LinkStats{20, 3, 48, std::nullopt},
                            true,
                            1765000100};
  s.last_link = LinkSummary{1765000000, 1765003600, 1, 4, 0, std::nullopt, false, 0};
  s.steam_account = SteamAccount{"76561198000000000", "Ива", std::nullopt, true};
  s.sign_in = SignInStatus{true, SignInState::SignedIn, std::nullopt};
  s.news.posts = {news_post_view(site_post(), "p1.webp", true)};
  s.news.site = NewsSourceState{true, false, std::nullopt};
  s.news.steam = NewsSourceState{false, true, FeedError::Unreachable};
  s.played = Played{3600, std::nullopt};
  s.staff = StaffView{false, {"admin"}, {}};
  s.weather = Weather{-3, Sky::Snow, 4, 1765000000};
  // Zero is a real value here and must be written as 0; treating it as absent would give null.
  s.queue = 0;
  // The value is 18446744073709551615, far beyond what a double holds exactly, so it proves that
  // the number stays an integer all the way.
  s.next_restart_at = std::numeric_limits<std::uint64_t>::max();
  return s;
}

// Adjacent raw strings join without a break, so the whole is one line. Keys the sample does not
// set appear with their defaults, such as "auto_download_mods":true. Key order is part of the
// comparison: moving a field in the writer breaks this even if the data is the same.
const std::string full_sample_compact =
    R"({"seq":7,)"
    R"("launcher":{"version":"0.1.5","diagnostics":false,"self_update":true,"update":"0.1.6","checked":false,)"
    R"("check_failed":true,"checking":false,"checked_at":1765000000,"installing":false,"install_failed":false,)"
    R"("required":"0.1.6","ru_relay_available":true,"battleye_relay_supported":false,)"
    R"("battleye_relay_active":false,"battleye_relay_managed":true,"vpn_bypass_supported":false,)"
    R"("vpn_bypass":"NOT_NEEDED"},)"
    R"("settings":{"profile_name":"Survivor","language":"en","server_id":"main","auto_update":true,)"
    R"("steam_restart_auto":false,"auto_download_mods":true,"mods_consent":true,"ru_relay":false,)"
    R"("vpn_bypass":false},)"
    R"("config_error":{"code":"BAD_HOST","id":"x"},)"
    R"("catalog_problem":{"code":"ROLLBACK","accepted":12,"got":11},)"
    R"("catalog_outdated":true,"catalog_newer_format":false,)"
    R"("servers":[{"id":"main","name":"KELO \"Main\"","address":"[2001:db8::1]:2302",)"
    R"("live":{"name":"KELO \"Main\"","map":"chernarusplus","players":42,"max_players":60,"ping_ms":35,)"
    R"("version":"1.27","world_time":{"minute":750,"day_speed_x10":40,"night_speed_x10":80}},)"
    R"("checked":true,"has_passport":true},)"
    R"({"id":"pvp","name":"PvP","address":"203.0.113.5:2402","live":null,"checked":true,"has_passport":false}],)"
    R"("readiness":{"server_id":"main","state":"MODS_NOT_READY","notice":{"code":"MODS_MISSING","count":2},)"
    R"("mods":[{"id":"1559212036","name":"CF","state":"MISSING","local":null,"server":"42","workshop":"43"}],)"
    R"("server":{"name":"KELO \"Main\"","map":"chernarusplus","players":42,"max_players":60,"ping_ms":35,)"
    R"("version":"1.27","world_time":{"minute":750,"day_speed_x10":40,"night_speed_x10":80}},)"
    R"("mods_incomplete":false,"client_version":"1.27","version_unchecked":false,"steam_login_unchecked":true,)"
    R"("passport":{"kind":"REJECTED","error":{"code":"BAD_FIELD","detail":"mods"}}},)"
    R"("launch_problem":{"code":"GAME_CRASHED","cause":null},)"
    R"("game_running":false,"resting":false,"launching":false,"steam_restart_warning":true,)"
    R"("steam_restarting":false,)"
    R"("mods_job":{"supported":true,"running":true,"items":[{"id":"100","phase":"DOWNLOADING","downloaded":5,)"
    R"("total":10},{"id":"20","phase":"QUEUED","downloaded":0,"total":0}],)"
    R"("problem":{"kind":"ITEM_FAILED","id":"20","result":-5},"steam_starting":false},)"
    R"("mod_check":{"id":"1559212036","phase":"DONE","faults":[{"kind":"UNSIGNED","count":2},)"
    R"({"kind":"DAMAGED","names":[]},{"kind":"SMALLER","missing":1024}]},)"
    R"("checkup":{"phase":"DONE","server_id":"main","findings":[{"kind":"PROXY_ON"},)"
    R"({"kind":"LOSSY","lost":3,"sent":20},{"kind":"CLOCK_OFF","seconds":-180},)"
    R"({"kind":"VPN_ON","names":["wg0"]},{"kind":"BATTLEYE_SERVICE","state":"STOPPED"},)"
    R"({"kind":"LOSS_FROM","hop":2,"place":"PROVIDER"},{"kind":"MOD_DAMAGED","id":"1","name":"CF"}],)"
    R"("link":{"sent":20,"lost":3,"ping_ms":48,"spread_ms":null},"vpn_checked":true,"at":1765000100},)"
    R"("last_link":{"from":1765000000,"to":1765003600,"stalls":1,"longest_stall":4,"rx_bad":0,)"
    R"("weakest_signal":null,"gaps":false,"switches":0},)"
    R"("steam_account":{"id":"76561198000000000","name":"Ива","avatar":null,"verified":true},)"
    R"("sign_in":{"available":true,"state":"SIGNED_IN","problem":null},)"
    R"("news":{"posts":[{"id":"p1","source":"SITE","date":1765000000,)"
    R"("en":{"title":"Update","summary":"Map \"v2\"\tout","fallback":false},)"
    R"("ru":{"title":"Обновление","summary":"Карта","fallback":false},)"
    R"("uk":{"title":"Update","summary":"Map \"v2\"\tout","fallback":true},)"
    R"("pl":{"title":"Update","summary":"Map \"v2\"\tout","fallback":true},)"
    R"("cs":{"title":"Update","summary":"Map \"v2\"\tout","fallback":true},)"
    R"("de":{"title":"Update","summary":"Map \"v2\"\tout","fallback":true},)"
    R"("cover":"p1.webp","unread":true}],)"
    R"("site":{"loaded":true,"outdated":false,"problem":null},)"
    R"("steam":{"loaded":false,"outdated":true,"problem":"UNREACHABLE"},"loading":false},)"
    R"("played":{"seconds":3600,"last_seen":null},)"
    R"("staff":{"superadmin":false,"categories":["admin"],"actions":[]},)"
    R"("weather":{"temperature":-3,"sky":"SNOW","wind":4,"observed_at":1765000000},)"
    R"("queue":0,"next_restart_at":18446744073709551615})";

TEST(Snapshot, CompactTextOfAFullSample) { EXPECT_EQ(serialize(full_sample()), full_sample_compact); }

// Looks at chosen places instead of the full text: the start, a nested record, empty lists and the
// end. Each level indents by two spaces, a record opens on the line of its key, and an empty list
// stays as [] on one line.
TEST(Snapshot, PrettyTextOfAFullSampleOpensNestedRecordsOnTheKeyLine) {
  std::string pretty;
  serialize_pretty(full_sample(), pretty);
  // Searching backwards from position 0 can match just at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(pretty.rfind("{\n  \"seq\": 7,\n  \"launcher\": {\n    \"version\": \"0.1.5\",\n", 0), 0u);
  EXPECT_NE(pretty.find("\n  \"catalog_problem\": {\n    \"code\": \"ROLLBACK\",\n    \"accepted\": 12,\n"
                        "    \"got\": 11\n  },\n"),
            std::string::npos);
  EXPECT_NE(pretty.find("\n        \"kind\": \"DAMAGED\",\n        \"names\": []\n      },\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n    \"actions\": []\n  },\n"), std::string::npos);
  // The expected ending is 44 characters long, counting both line breaks, and shows that no line
  // break follows the last brace.
  EXPECT_EQ(pretty.substr(pretty.size() - 44), "\n  \"next_restart_at\": 18446744073709551615\n}");
  // The appended text follows what was there.
  std::string report = "-- snapshot\n";
  // serialize_pretty adds to the string it is given. A caller that reuses a string must clear it
  // first, or the old text stays in front.
  serialize_pretty(full_sample(), report);
  EXPECT_EQ(report, "-- snapshot\n" + pretty);
}

// An independent reader and writer: python3's json module, keeping key order.
TEST(Snapshot, PythonReadsBothTextsAsTheSameValueAndWritesThemAlike) {
  const Snapshot s = full_sample();
  std::string pretty;
  serialize_pretty(s, pretty);
  // Three strings in a JSON array; each text is itself JSON, so it is escaped once here and
  // unpacked by the first json.load in the script.
  const nlohmann::json input = {serialize(s), pretty, json::value_tree(s).dump()};
  // With object_pairs_hook=list each object becomes a list of pairs, so comparing a with b also
  // covers key order and repeated keys, which a dict would hide. Writing the value back must give
  // the same bytes, with ensure_ascii off because the sample holds Cyrillic. The tree is compared
  // with sorted keys, since value_tree does not keep the written order. The script lines start at
  // the margin because Python takes indentation as syntax.
  const std::string script = R"(
import json, sys
compact, pretty, tree = json.load(sys.stdin)
a = json.loads(compact, object_pairs_hook=list)
b = json.loads(pretty, object_pairs_hook=list)
value = json.loads(compact)
print(json.dumps({
  "same_pairs": a == b,
  "top_keys": [k for k, _ in a],
  "compact": json.dumps(value, ensure_ascii=False, separators=(",", ":")) == compact,
  "pretty": json.dumps(value, ensure_ascii=False, indent=2) == pretty,
  "tree": json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True) == tree,
}))
)";
  // The script takes its input on standard input and prints one JSON object, so a Python error
  // leaves nothing that parses. The interpreter is named by full path and must exist where the
  // tests run.
  const auto got = nlohmann::json::parse(testing::run_capture({"/usr/bin/python3", "-c", script}, input.dump()));
  EXPECT_TRUE(got["same_pairs"].get<bool>());
  EXPECT_TRUE(got["compact"].get<bool>());
  EXPECT_TRUE(got["pretty"].get<bool>());
  EXPECT_TRUE(got["tree"].get<bool>());
  // The order in which serialize writes the 27 top-level keys, not alphabetical order. Python
  // supplies the actual list, so it does not depend on the project's own reader.
  const std::vector<std::string> keys = {
      "seq",        "launcher",        "settings",  "config_error",  "catalog_problem",       "catalog_outdated",
      "catalog_newer_format", "servers", "readiness", "launch_problem", "game_running",    "resting",
      "launching",  "steam_restart_warning", "steam_restarting", "mods_job", "mod_check", "checkup",
      "last_link",  "steam_account",   "sign_in",   "news",          "played",                "staff",
      "weather",    "queue",           "next_restart_at"};
  EXPECT_EQ(got["top_keys"].get<std::vector<std::string>>(), keys);
}

// The tree sorts by bytes, so "catalog_newer_format" comes before "catalog_outdated" and the rest,
// while serialize starts with "seq". Code that walks the tree must not expect the written order.
TEST(Snapshot, ValueTreeOrdersKeysByBytesAtEveryLevel) {
  const auto tree = json::value_tree(full_sample());
  std::vector<std::string> top;
  for (auto it = tree.begin(); it != tree.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top.front(), "catalog_newer_format");
  EXPECT_EQ(top.back(), "weather");
  EXPECT_EQ(top.size(), 27u);
  // Sorting reaches nested records too: serialize writes title, summary and fallback, but here
  // fallback comes first.
  EXPECT_EQ(tree["news"]["posts"][0]["en"].dump(), R"({"fallback":false,"summary":"Map \"v2\"\tout","title":"Update"})");
  // Read back as unsigned 64-bit, the largest value must come through unchanged.
  EXPECT_EQ(tree["next_restart_at"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

// Fixes the defaults as well as the form. Missing records are written as null, not left out, and
// lists as []. The one flag that starts as true is auto_download_mods.
TEST(Snapshot, AFreshSnapshotWritesAllKeysWithNulls) {
  EXPECT_EQ(serialize(Snapshot{}),
            R"({"seq":0,"launcher":{"version":"","diagnostics":false,"self_update":false,"update":null,)"
            R"("checked":false,"check_failed":false,"checking":false,"checked_at":null,"installing":false,)"
            R"("install_failed":false,"required":null,"ru_relay_available":false,"battleye_relay_supported":false,)"
            R"("battleye_relay_active":false,"battleye_relay_managed":false,"vpn_bypass_supported":false,)"
            R"("vpn_bypass":null},"settings":{"profile_name":null,"language":null,"server_id":null,)"
            R"("auto_update":false,"steam_restart_auto":false,"auto_download_mods":true,"mods_consent":false,)"
            R"("ru_relay":false,"vpn_bypass":false},"config_error":null,"catalog_problem":null,)"
            R"("catalog_outdated":false,"catalog_newer_format":false,"servers":[],"readiness":null,)"
            R"("launch_problem":null,"game_running":false,"resting":false,"launching":false,)"
            R"("steam_restart_warning":false,"steam_restarting":false,"mods_job":{"supported":false,)"
            R"("running":false,"items":[],"problem":null,"steam_starting":false},"mod_check":null,"checkup":null,)"
            R"("last_link":null,"steam_account":null,"sign_in":{"available":false,"state":"SIGNED_OUT",)"
            R"("problem":null},"news":{"posts":[],"site":{"loaded":false,"outdated":false,"problem":null},)"
            R"("steam":{"loaded":false,"outdated":false,"problem":null},"loading":false},"played":null,)"
            R"("staff":null,"weather":null,"queue":null,"next_restart_at":null})");
}

// Separates two kinds of equality: same_content passes over seq, while the ordinary comparison
// still sees it. A snapshot that was merely renumbered from 7 to 8 thus counts as the same
// content.
TEST(Snapshot, SameContentLooksAtEveryKeyButSeq) {
  const Snapshot base = full_sample();
  Snapshot renumbered = base;
  renumbered.seq = 8;
  EXPECT_TRUE(same_content(base, renumbered));
  EXPECT_NE(base, renumbered);
  // Holds 26 changes, one for each of the 27 top-level keys except seq, in the order they are
  // written. Each must differ from the sample's value, or its check fails: queue goes from 0 to 1,
  // and the lossy finding swaps 3 and 20. A default LiveServer differs from no LiveServer. Entries
  // that reach into an optional or a list rely on full_sample having filled it.
  const std::vector<std::function<void(Snapshot&)>> changes = {
      [](Snapshot& s) { s.launcher.checking = true; },
      [](Snapshot& s) { s.settings.ru_relay = true; },
      [](Snapshot& s) { s.config_error.reset(); },
      [](Snapshot& s) { s.catalog_problem = DocumentError::rollback(12, 10); },
      [](Snapshot& s) { s.catalog_outdated = false; },
      [](Snapshot& s) { s.catalog_newer_format = true; },
      [](Snapshot& s) { s.servers[1].live = LiveServer{}; },
      [](Snapshot& s) { s.readiness->notice = Problem::with_count(ProblemCode::ModsMissing, 3); },
      [](Snapshot& s) { s.launch_problem = Problem::game_crashed(CrashCause::OutOfMemory); },
      [](Snapshot& s) { s.game_running = true; },
      [](Snapshot& s) { s.resting = true; },
      [](Snapshot& s) { s.launching = true; },
      [](Snapshot& s) { s.steam_restart_warning = false; },
      [](Snapshot& s) { s.steam_restarting = true; },
      [](Snapshot& s) { s.mods_job.items[0].downloaded = 6; },
      [](Snapshot& s) { s.mod_check->phase = ModCheckPhase::Redownloading; },
      [](Snapshot& s) { s.checkup->findings[1] = Finding::lossy(20, 3); },
      [](Snapshot& s) { s.last_link->weakest_signal = 40; },
      [](Snapshot& s) { s.steam_account->avatar = "data:image/png;base64,AA=="; },
      [](Snapshot& s) { s.sign_in.problem = SignInProblem::Denied; },
      [](Snapshot& s) { s.news.posts[0].unread = false; },
      [](Snapshot& s) { s.played->last_seen = 1; },
      [](Snapshot& s) { s.staff->superadmin = true; },
      [](Snapshot& s) { s.weather->wind = 5; },
      [](Snapshot& s) { s.queue = 1; },
      [](Snapshot& s) { s.next_restart_at.reset(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each round starts from a fresh copy, so an earlier change cannot hide that a later one goes
    // unnoticed.
    Snapshot changed = base;
    changes[i](changed);
    EXPECT_FALSE(same_content(base, changed)) << "change " << i;
    // The written text has to differ too, so a change that same_content reports is also one a
    // reader of the JSON can see.
    EXPECT_NE(serialize(base), serialize(changed)) << "change " << i;
  }
}

// An IPv6 host has colons of its own, and the brackets keep the port apart from them: "::1" with
// 2302 gives "[::1]:2302". IPv4 addresses and names are joined as they are.
TEST(Snapshot, ServerAddressBracketsIpv6Hosts) {
  EXPECT_EQ(server_address("203.0.113.5", 2302), "203.0.113.5:2302");
  EXPECT_EQ(server_address("dayz.example.org", 2302), "dayz.example.org:2302");
  EXPECT_EQ(server_address("::1", 2302), "[::1]:2302");
}

}  // namespace
}  // namespace kelo
