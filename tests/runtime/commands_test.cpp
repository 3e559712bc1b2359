/*
 * Sends named calls with JSON arguments to the command dispatcher and checks the reply together
 * with what the command left behind: held settings, the published snapshot, files, log lines, loop
 * wake-ups and recorded program runs. A test that needs a coordinator starts one from a
 * CoordinatorHarness, wraps it in a CommandContext and goes through call(), which waits for the
 * reply; coordinator state is read and changed on its strand. Order matters around h.start(): the
 * settings file and any fault meant for loading must be in place before it, and faults meant for a
 * save are armed after it. Wake-ups are drained before the step whose wake-ups are checked.
 */
#include <atomic>
#include <cerrno>
#include <future>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/hosts_relay.hpp"
#include "core/json_out.hpp"
#include "platform/io_error.hpp"
#include "platform/network_facts.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "tests/platform/fault_injection.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo {
namespace {

using nlohmann::json;
using testing::CoordinatorHarness;

// When taken is false the dispatcher has refused the name, so ok and value keep their defaults and
// say nothing about a reply.
struct Answer {
  bool taken = false;
  bool ok = false;
  json value;
};

// Hands one call to the dispatcher and waits for its one answer.
Answer call(const CommandContext& context, const std::string& name, json args = json::object()) {
  // The counter and the promise are shared with the reply callback, which may still be held or
  // called after this function has returned. As plain locals captured by reference they would
  // dangle then.
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandCall c{name, std::move(args), [promise, answers](CommandReply reply) {
                  // The first reply alone fulfils the promise, as a second set_value would throw
                  // std::future_error. Later replies just raise the counter, which is checked
                  // below.
                  if (answers->fetch_add(1) == 0) promise->set_value(std::move(reply));
                }};
  Answer a;
  a.taken = invoke_dispatcher(context, c);
  // A name that was not taken gets no reply, so waiting for the future here would run into the
  // time limit.
  if (!a.taken) return a;
  // The limit has to stay above the slowest command used here: a save held at its rename is
  // answered after at least twice policy::STEP.timeout.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
  const CommandReply reply = future.get();
  a.ok = reply.ok;
  // The reply carries JSON as text. The text "null" becomes a JSON null, which is why callers
  // compare value with nullptr when a command has nothing to return.
  a.value = json::parse(reply.json);
  // Gives a second, wrong answer some time to arrive before the counter is read; reading it at
  // once could miss one sent just after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answers->load(), 1) << name << " answered more than once";
  return a;
}

// Turns a Problem into a JSON value, so replies are compared by structure and not by key order or
// spacing. The kelo:: prefix is needed because the plain name json means nlohmann::json in this
// scope.
json problem_json(const Problem& p) { return kelo::json::value_tree(p); }

// Takes a wake-up given before the step under test.
void drain(CoordinatorHarness& h, async::Notifier& wake) {
  // Waiting on a notifier with nothing pending would block until some loop is woken, so pending()
  // is asked first. Afterwards a pending wake-up can be credited to the command under test.
  if (wake.pending()) testing::run_task(h.threads, wake.wait());
}

// Returns a copy made on the strand, so the calling thread can compare fields without racing the
// coordinator's own work.
Settings held_settings(Coordinator& c) {
  return testing::on_strand(c, [](CoordinatorState& s) { return s.settings; });
}

// Names are matched byte for byte: a trailing space, another case, a missing last letter or an
// added one makes a name unknown. Served names are looked up but not invoked, because running them
// would need a coordinator and the context here is empty.
TEST(Dispatcher, TakesExactlyTheNamesItServes) {
  struct Case {
    std::string name;
    bool served;
  };
  // The last name is given with its length, 6, so that it holds "probe" and a NUL byte. Built from
  // the bare literal it would end at the NUL and be the served name "probe".
  const Case cases[] = {
      {"probe", true},
      {"get_snapshot", true},
      {"set_battleye_relay", true},
      {"open_community", true},
      {"mark_news_read", true},
      {"refresh_news", true},
      {"launch", true},
      {"sign_in", true},
      {"sign_out", true},
      {"get_diagnostics", true},
      // The voice module's, not this library's.
      {"voice_native_supported", false},
      {"voice_native_set_output_device", false},
      {"get_snapshot ", false},
      {"Get_snapshot", false},
      {"get_snapsho", false},
      {"voice_native_set_output_devices", false},
      {"", false},
      {std::string("probe\0", 6), false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(find_command(runtime_commands(), k.name) != nullptr, k.served) << k.name;
    bool resolved = false;
    // The callback sets a flag instead of failing, so the loop can show that a name which is not
    // taken is also not answered: the caller still has to report it as not found.
    CommandCall c{k.name, json{{"report", "x"}}, [&](CommandReply) { resolved = true; }};
    if (!k.served) {
      EXPECT_FALSE(invoke_dispatcher(CommandContext{}, c)) << k.name;
      EXPECT_FALSE(resolved) << k.name;
    }
  }
  // The launcher's own 36; the voice module brings the other 11 of the page's 47.
  EXPECT_EQ(runtime_commands().size(), 36u);
  // The message repeats the name exactly as it was sent, capital letter included.
  EXPECT_EQ(command_not_found("Probe"), "Command Probe not found");
  // A call that names nothing is told so, not that a command of no name is missing.
  EXPECT_EQ(command_not_found(""), "the call names no command");
}

// Merging is all or nothing: a duplicate or a name of the wrong length yields an error that names
// the command, and no table. Duplicates count both between tables and inside one.
TEST(Dispatcher, MergingRefusesANameGivenTwice) {
  // Builds a command body that gives a fixed reply. Merging looks at names, so these bodies are
  // never run; they are there because a table entry needs one.
  const auto answer = [](CommandReply reply) {
    return CommandRun([reply](const CommandContext&, const json&, std::function<void(CommandReply)> resolve) {
      resolve(reply);
    });
  };
  struct Case {
    std::string what;
    std::vector<CommandTable> tables;
    std::string refusal;  // empty: merged
  };
  // The name in the last case is 31 bytes long, one over the limit of 30. The lower limit of 5 is
  // just met by the real command "probe".
  const std::vector<Case> cases = {
      {"apart", {{{"alpha_one", answer({})}}, {{"beta_two", answer({})}}}, ""},
      {"across tables", {{{"alpha_one", answer({})}}, {{"alpha_one", answer({})}}}, "command `alpha_one` is given twice"},
      {"in one table", {{{"beta_two", answer({})}, {"beta_two", answer({})}}}, "command `beta_two` is given twice"},
      {"too long", {{{"a_name_longer_than_thirty_bytes", answer({})}}}, "command `a_name_longer_than_thirty_bytes` is not 5 to 30 bytes long"},
  };
  for (const auto& k : cases) {
    auto merged = merge_command_tables(k.tables);
    if (k.refusal.empty()) {
      ASSERT_TRUE(merged) << k.what << ": " << merged.error();
      // The one case that merges has two tables with one name each, so both entries must have
      // survived.
      EXPECT_EQ(merged->size(), 2u) << k.what;
    } else {
      ASSERT_FALSE(merged) << k.what;
      EXPECT_EQ(merged.error(), k.refusal) << k.what;
    }
  }
  // A module that brings a name the launcher already serves is refused at the program's start.
  CommandContext context;
  // Uses a name the launcher itself serves, so the clash is between a module and the built-in
  // table and not between two modules.
  context.modules.push_back(CommandModule{{{"get_snapshot", answer({})}}, {}});
  auto program = program_commands(context);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error(), "command `get_snapshot` is given twice");
  // Swaps the name in the same context and tries again. The program's table then holds the
  // launcher's own commands plus this one, which shows that the refusal hung on the name alone.
  context.modules[0].commands = {{"voice_native_disconnect", answer({})}};
  program = program_commands(context);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->size(), runtime_commands().size() + 1);
}

// A module's command is reached through the same dispatcher call as the launcher's own. The
// context has no coordinator, since this module's body does not use one.
TEST(Dispatcher, HandsTheNamesOfItsModulesToThem) {
  std::vector<std::string> ran;
  CommandContext context;
  context.modules.push_back(CommandModule{{{"voice_native_disconnect",
                                            [&](const CommandContext&, const json&, std::function<void(CommandReply)> resolve) {
                                              // Records the run, so the end of the test can tell a
                                              // body that ran from a reply that came from
                                              // elsewhere.
                                              ran.push_back("voice_native_disconnect");
                                              resolve(CommandReply{true, "null"});
                                            }}},
                                          {}});
  auto taken = call(context, "voice_native_disconnect");
  EXPECT_TRUE(taken.taken);
  EXPECT_EQ(taken.value, nullptr);
  // Names no module has stay with the shell's "not found".
  EXPECT_FALSE(call(context, "voice_native_list_devices").taken);
  EXPECT_FALSE(call(context, "voice_native_nothing").taken);
  // Exactly one entry means the body ran once and the two unknown names, though they share its
  // prefix, did not fall through to it.
  EXPECT_EQ(ran, (std::vector<std::string>{"voice_native_disconnect"}));
}

// The readers return either a value or the finished refusal text, and they do not convert: the
// string "true" is no boolean and the number 5 is no text.
TEST(Dispatcher, ReadsArgumentsByTheirTypes) {
  namespace a = command_args;
  // The key and the command each appear twice in the text. For force and refresh_news it reads:
  // invalid args `force` for command `refresh_news`: command refresh_news missing required key
  // force.
  const auto missing = [](std::string_view key, std::string_view cmd) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, cmd, cmd, key);
  };
  EXPECT_EQ(a::boolean(json::object(), "refresh_news", "force").error(), missing("force", "refresh_news"));
  EXPECT_EQ(*a::boolean(json{{"on", true}}, "set_ru_relay", "on"), true);
  EXPECT_FALSE(a::boolean(json{{"on", "true"}}, "set_ru_relay", "on"));
  EXPECT_FALSE(a::text(json{{"id", 5}}, "select_server", "id"));
  EXPECT_EQ(*a::texts(json{{"ids", {"a", "b"}}}, "mark_news_read", "ids"), (std::vector<std::string>{"a", "b"}));
  // One element of the wrong type refuses the whole list; the good elements are not passed on
  // without it.
  EXPECT_FALSE(a::texts(json{{"ids", {"a", 1}}}, "mark_news_read", "ids"));
  // For an optional argument a null and an absent key mean the same, no value, and neither is an
  // error. The outer result is a success and the optional inside it is empty, hence the star
  // before the comparison.
  EXPECT_EQ(*a::optional_text(json{{"name", nullptr}}, "set_profile_name", "name"), std::nullopt);
  EXPECT_EQ(*a::optional_text(json::object(), "set_profile_name", "name"), std::nullopt);
  EXPECT_EQ(*a::optional_text(json{{"name", "Ann"}}, "set_profile_name", "name"), "Ann");

  // want is empty when the value must be refused.
  struct Case {
    json place;
    std::optional<Discord> want;
  };
  // An enum value may come as its bare name or as an object with that name as the single key and
  // null as its value. Any other shape is refused: a value other than null, no key, two keys, an
  // array or a number. Names are matched with their case.
  const Case places[] = {
      {"SUPPORT", Discord::Support},
      {json{{"SUPPORT", nullptr}}, Discord::Support},
      {"INVITE", Discord::Invite},
      {"support", std::nullopt},
      {json{{"SUPPORT", 1}}, std::nullopt},
      {json::object(), std::nullopt},
      {json{{"SUPPORT", nullptr}, {"INVITE", nullptr}}, std::nullopt},
      {json::array({"SUPPORT"}), std::nullopt},
      {1, std::nullopt},
  };
  for (const auto& k : places) {
    auto read = a::unit<Discord>(json{{"place", k.place}}, "open_community", "place");
    if (k.want) {
      ASSERT_TRUE(read) << k.place.dump() << ": " << read.error();
      EXPECT_EQ(*read, *k.want) << k.place.dump();
    } else {
      ASSERT_FALSE(read) << k.place.dump();
      // Only the start is compared: it names the argument and the command, and what follows
      // differs with the kind of wrong value.
      EXPECT_TRUE(read.error().starts_with("invalid args `place` for command `open_community`: ")) << read.error();
    }
  }
  EXPECT_EQ(*a::optional_unit<Language>(json{{"language", nullptr}}, "set_language", "language"), std::nullopt);
  EXPECT_EQ(*a::optional_unit<Language>(json{{"language", "de"}}, "set_language", "language"), Language::De);
  // Optional covers null and a missing key, not an unknown name: "fr" is an error and is not read
  // as no language.
  EXPECT_FALSE(a::optional_unit<Language>(json{{"language", "fr"}}, "set_language", "language"));
  EXPECT_EQ(*a::unit<Fix>(json{{"fix", "RANSOMWARE_PROTECTION"}}, "fix_as_admin", "fix"), Fix::RansomwareProtection);
}

// These commands are checked for two things: a bad argument is refused before the command has any
// effect, and a good one has its effect by the time the reply arrives.
TEST(Dispatcher, ImmediateCommandsAndArgumentRefusals) {
  CoordinatorHarness h;
  auto c = h.start();
  std::optional<Language> tray;
  // The second member is the hook that set_tray_language calls. Storing its argument lets the
  // checks tell a call with German from no call at all.
  CommandContext context{c, [&](Language l) { tray = l; }};

  auto a = call(context, "refresh_news", json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid args `force` for command `refresh_news`: command refresh_news missing required key force");
  EXPECT_TRUE(call(context, "refresh_news", json{{"force", true}}).ok);

  EXPECT_FALSE(call(context, "probe", json::object()).ok);
  // The report is free text from the page. A recognisable string is sent here so that the end of
  // the test can look for it in the log.
  a = call(context, "probe", json{{"report", "secret-report-text"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);

  EXPECT_FALSE(call(context, "set_tray_language", json{{"language", "fr"}}).ok);
  // Still empty, so the refused "fr" did not reach the hook.
  EXPECT_EQ(tray, std::nullopt);
  EXPECT_TRUE(call(context, "set_tray_language", json{{"language", "de"}}).ok);
  EXPECT_EQ(tray, Language::De);

  // Two snapshots with no change between them must be equal as a whole, sequence number included:
  // asking for a snapshot does not publish a new one.
  const auto first = call(context, "get_snapshot");
  const auto second = call(context, "get_snapshot");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ(first.value["seq"], c->snapshot().seq);

  // refresh does not do the work itself; it wakes the three loops that do, and answers without
  // waiting for them.
  EXPECT_TRUE(call(context, "refresh").ok);
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  EXPECT_TRUE(c->wake_pending(LoopId::Servers));
  EXPECT_TRUE(c->wake_pending(LoopId::Steam));

  // A string where a boolean belongs is refused before anything is saved.
  a = call(context, "set_ru_relay", json{{"on", "true"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("invalid args `on` for command `set_ru_relay`: "));
  // No earlier call in this test saves settings, so a file here could only come from the refused
  // command.
  EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));

  // The text sent to probe is asked for and must be absent: the launcher's log does not take over
  // what the page reported.
  EXPECT_EQ(h.wait_for_log("secret-report-text").find("secret-report-text"), std::string::npos);
}

// Arguments the page can send but no command takes: nested without end, not an object, or
// values too long to repeat. Each is refused with a short reason and changes nothing.
TEST(Dispatcher, DeepNonObjectAndLongArgumentsAreRefusedShortly) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  // Gives both settings values that differ from their defaults and from what the cases send
  // ("Bob", "pl"), so that a refused call which still changed something shows at the end.
  ASSERT_TRUE(call(context, "set_profile_name", json{{"name", "Ann"}}).ok);
  ASSERT_TRUE(call(context, "set_language", json{{"language", "de"}}).ok);

  // Built in place: a copy of a value this deep would itself recurse that deep.
  const auto nested = [](int levels) {
    // Walks a pointer down and creates one "name" level per step, as operator[] turns a null into
    // an object. nested(2) gives {"name": {"name": "Bob"}}. The loop needs no recursion, however
    // many levels are asked for.
    json root = json::object();
    json* at = &root;
    for (int i = 0; i < levels; ++i) at = &(*at)["name"];
    *at = "Bob";
    return root;
  };
  struct Case {
    const char* what;
    std::string command;
    // A function and not a value: the deep argument is built when its case runs and is moved into
    // the call, so the table never has to copy it.
    std::function<json()> args;
    std::string reason_starts;
  };
  // At 100,000 bytes it is far longer than the 300 a refusal may have, so a refusal that repeated
  // its argument in full would fail the size check.
  const std::string long_text(100'000, 'x');
  // The checks run from the outside in. Depth comes first and covers the whole argument: a valid
  // "language" does not help when an unread key is nested too deep. Then the argument must be an
  // object, and after that each value is checked for its type or its variant. Short wrong values
  // are quoted whole, long ones are cut.
  const Case cases[] = {
      {"deep", "set_profile_name", [&] { return nested(50'000); },
       "invalid args for command `set_profile_name`: nested deeper than 127 levels"},
      {"deep but in a key no one reads", "set_language", [&] { json a = nested(50'000); a["language"] = "pl"; return a; },
       "invalid args for command `set_language`: nested deeper than 127 levels"},
      {"an array", "set_profile_name", [] { return json::array({"Bob"}); },
       "invalid args for command `set_profile_name`: invalid type: an array [\"Bob\"], expected an object"},
      {"a string", "set_language", [] { return json("pl"); },
       "invalid args for command `set_language`: invalid type: a string \"pl\", expected an object"},
      {"null", "set_profile_name", [] { return json(nullptr); },
       "invalid args for command `set_profile_name`: invalid type: null, expected an object"},
      {"a number", "set_profile_name", [] { return json(5); },
       "invalid args for command `set_profile_name`: invalid type: a number 5, expected an object"},
      {"null where a boolean belongs", "set_ru_relay", [] { return json{{"on", nullptr}}; },
       "invalid args `on` for command `set_ru_relay`: invalid type: null, expected a boolean"},
      {"a long text where a boolean belongs", "set_ru_relay", [&] { return json{{"on", long_text}}; },
       "invalid args `on` for command `set_ru_relay`: invalid type: a string \"xxxx"},
      {"a long unknown language", "set_language", [&] { return json{{"language", long_text}}; },
       "invalid args `language` for command `set_language`: unknown variant `xxxx"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto a = call(context, k.command, k.args());
    EXPECT_FALSE(a.ok);
    // Stops here if the refusal is a problem record and not a plain text, because
    // get<std::string>() would throw on an object.
    ASSERT_TRUE(a.value.is_string()) << a.value;
    const std::string reason = a.value.get<std::string>();
    EXPECT_TRUE(reason.starts_with(k.reason_starts)) << reason;
    EXPECT_LT(reason.size(), 300u) << reason;
  }
  const Settings held = held_settings(*c);
  EXPECT_EQ(held.profile_name, "Ann");
  EXPECT_EQ(held.language, Language::De);
  EXPECT_FALSE(held.ru_relay);
}

// Two kinds of refusal reach the page and look different: a bad argument gives a plain string,
// while an operation that was started and failed gives a problem record with a code.
TEST(Dispatcher, SignInSignOutAndLaunchAnswerTheirOperationsOutcome) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};

  auto a = call(context, "sign_in", json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid args `language` for command `sign_in`: command sign_in missing required key language");
  // The language is sent as an object with a null value, one of the two accepted forms, so reading
  // the argument succeeds and the refusal comes from the sign-in itself.
  a = call(context, "sign_in", json{{"language", json{{"de", nullptr}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::SignIn, "no site in this build")));

  // Signed out already: nothing to end, and nothing sent anywhere.
  a = call(context, "sign_out");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);

  // The operation's refusals reach the page as the problem's record, and change nothing.
  testing::on_strand(c, [](CoordinatorState& s) { s.update.phase.install = UpdateInstall::Installing; });
  a = call(context, "launch");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, problem_json(Problem::of(ProblemCode::LauncherUpdating)));
  // The missing record shows that the launch was turned away before it was noted as begun. The
  // same visit to the strand then ends the update and puts a launch in progress, so the next
  // refusal can have just that one cause.
  testing::on_strand(c, [&](CoordinatorState& s) {
    EXPECT_FALSE(s.launch_record.has_value());
    s.update.phase.install = UpdateInstall::Idle;
    s.launch_record = LaunchWatch::for_launch(h.wall_seconds, c->monotonic_now());
  });
  a = call(context, "launch");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, problem_json(Problem::of(ProblemCode::AlreadyLaunching)));
}

// A change goes to the file first and then to the held settings and the snapshot. When the file
// cannot be written, the other two keep the old value, so the page does not show a choice that the
// next start would lose.
TEST(SettingsCommands, SaveFirstThenHoldAndPublish) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};

  auto a = call(context, "set_auto_update", json{{"on", true}});
  ASSERT_TRUE(a.ok) << a.value;
  // The same value is looked for in three places: the coordinator's state, the published snapshot
  // and the file.
  EXPECT_TRUE(held_settings(*c).auto_update);
  EXPECT_TRUE(c->snapshot().settings.auto_update);
  EXPECT_NE(testing::read_file(h.dir / "settings.json").find("\"auto_update\": true"), std::string::npos);

  a = call(context, "set_language", json{{"language", json{{"pl", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(held_settings(*c).language, Language::Pl);

  // A file that cannot be replaced: the held settings stay as they were.
  std::filesystem::remove(h.dir / "settings.json");
  // A folder with something in it now stands where the file should go. A file cannot be renamed
  // over a folder, so the save fails without any injected fault.
  std::filesystem::create_directories(h.dir / "settings.json" / "blocker");
  a = call(context, "set_auto_download_mods", json{{"on", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["code"], "ACTION_FAILED");
  EXPECT_EQ(a.value["action"], "SAVE_SETTINGS");
  // The command asked for false, so true here means that the failed save left the old value in
  // place.
  EXPECT_TRUE(held_settings(*c).auto_download_mods);
  EXPECT_TRUE(c->snapshot().settings.auto_download_mods);
  // The log writes the action as SaveSettings, while the reply to the page spells it
  // SAVE_SETTINGS.
  EXPECT_NE(h.wait_for_log("SaveSettings failed: ").find("SaveSettings failed: "), std::string::npos);
}

// Settings that were there but could not be read at start are never replaced unseen: the first
// change moves the file aside (once), or is refused when it cannot.
TEST(SettingsCommands, AnUnreadSettingsFileIsMovedAsideBeforeTheFirstChange) {
  // These choices differ from the defaults, so the test can tell settings that were read from
  // settings that were not.
  const std::string text = "{\"vpn_bypass\": true, \"language\": \"de\"}";
  for (const bool movable : {true, false}) {
    SCOPED_TRACE(movable);
    // Armed before the harness starts, so that the load at start meets it: opening settings.json
    // fails with EACCES although the file is there.
    testing::InjectFault inject({testing::Step::Open, 0, "settings.json", EACCES});
    CoordinatorHarness h;
    testing::write_file(h.dir / "settings.json", text);
    // Every name a set-aside file may take is taken (a copy kept earlier is never replaced).
    if (!movable) {
      testing::write_file(h.dir / "settings.json.bad", "kept");
      // The names run from settings.json.bad straight to settings.json.bad.2 and end at .9: nine
      // in all, with no .1.
      for (int i = 2; i <= 9; ++i) testing::write_file(h.dir / fmt::format("settings.json.bad.{}", i), "kept");
    }
    auto c = h.start();
    // The file's choices are not in use, as they were never read; the coordinator runs on
    // defaults, and a plain save would write those over the player's file.
    EXPECT_EQ(held_settings(*c), Settings{});
    CommandContext context{c, {}};
    auto a = call(context, "set_auto_update", json{{"on", true}});
    if (movable) {
      ASSERT_TRUE(a.ok) << a.value;
      EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), text);
      EXPECT_NE(testing::read_file(h.dir / "settings.json").find("\"auto_update\": true"), std::string::npos);
      // Only the file that was not read goes aside.
      ASSERT_TRUE(call(context, "set_auto_update", json{{"on", false}}).ok);
      // The second save replaced the file that the first one wrote. Had it been moved aside again,
      // a kept copy would hold the launcher's own output and not the player's text.
      EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), text);
      const std::string log = h.wait_for_log("moved to settings.json.bad");
      EXPECT_NE(log.find("settings: settings.json, not read at start, moved to settings.json.bad before the first save"),
                std::string::npos)
          << log;
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value["code"], "ACTION_FAILED");
      EXPECT_EQ(a.value["action"], "SAVE_SETTINGS");
      EXPECT_TRUE(a.value["detail"].get<std::string>().starts_with(
          "settings.json could not be read at start and was not moved aside: "))
          << a.value;
      // After the refusal neither file has changed: the unread one is still in place and the taken
      // name keeps its content.
      EXPECT_EQ(testing::read_file(h.dir / "settings.json"), text);
      EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), "kept");
      EXPECT_FALSE(held_settings(*c).auto_update);
    }
    c.reset();
  }
}

// A settings.json found at start that was neither used nor kept aside (not read, or damaged while
// every name a kept copy may take was taken) may be the only copy of the player's choices: it
// stays where it is and every change is refused, naming the folder of the kept copies, until one
// of their names is free; the next change then moves it there.
TEST(SettingsCommands, AFileThatCouldNotBeKeptStaysUntilAKeptNameIsFree) {
  // Written out with line breaks, so that cutting a few bytes from the end damages it in a known
  // way.
  const std::string choices =
      "{\n  \"profile_name\": \"Ann\",\n  \"language\": \"cs\",\n  \"vpn_bypass\": true\n}\n";
  struct Case {
    const char* name;
    bool readable;
    std::string text;
    std::string refusal;
    std::string moved;  // the log's words for the move
    std::string fault;  // a file not read must first be made readable again
  };
  // The two cases differ in why the file was not used. Cutting three bytes removes a line break,
  // the closing brace and the last line break, so the damaged text ends after "true" and is no
  // longer valid JSON. The refusal, the fault word and the log line each tell the two apart.
  const Case cases[] = {
      {"not read", false, choices, "settings.json could not be read at start and was not moved aside", "not read",
       "UNREAD_NAMES_TAKEN"},
      // The choices cut short by three bytes.
      {"damaged", true, choices.substr(0, choices.size() - 3),
       "settings.json was unusable at start and was not moved aside", "unusable and not kept", "NAMES_TAKEN"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Optional because the damaged file must be readable: the fault exists in the unread case
    // alone. It is made before the harness so that it is in force when the settings are loaded.
    std::optional<testing::InjectFault> inject;
    if (!k.readable) inject.emplace(testing::Fault{testing::Step::Open, 0, "settings.json", EACCES});
    CoordinatorHarness h;
    testing::write_file(h.dir / "settings.json", k.text);
    // Gives the names in the order 1 to 9, where 1 is the name without a number: kept_name(1) is
    // settings.json.bad and kept_name(2) is settings.json.bad.2.
    auto kept_name = [](int i) { return i == 1 ? std::string("settings.json.bad") : fmt::format("settings.json.bad.{}", i); };
    // Each copy gets its own text, so one that was overwritten or swapped with another is noticed.
    for (int i = 1; i <= 9; ++i) testing::write_file(h.dir / kept_name(i), fmt::format("kept {}", i));
    auto c = h.start();
    EXPECT_EQ(held_settings(*c), Settings{});
    CommandContext context{c, {}};
    // Tried twice, because the refusal must not wear off: a first refused attempt may not mark the
    // file as dealt with and let the second one write over it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto a = call(context, "set_language", json{{"language", json{{"de", nullptr}}}});
      EXPECT_FALSE(a.ok) << a.value;
      // The whole record is compared, so an extra or a missing field fails as well. It gives the
      // folder and a fault word besides the detail text.
      EXPECT_EQ(a.value, (json{{"code", "ACTION_FAILED"},
                               {"action", "SAVE_SETTINGS"},
                               {"detail", k.refusal + ": settings.json.bad to settings.json.bad.9 are all taken"},
                               {"folder", h.data_dir.string()},
                               {"folder_fault", k.fault}}));
      EXPECT_EQ(testing::read_file(h.dir / "settings.json"), k.text);
      for (int i = 1; i <= 9; ++i) EXPECT_EQ(testing::read_file(h.dir / kept_name(i)), fmt::format("kept {}", i));
      EXPECT_EQ(held_settings(*c).language, std::nullopt);
    }
    // The player frees a name.
    std::filesystem::remove(h.dir / "settings.json.bad.4");
    // With name 4 free and the others still taken, the same command now succeeds. The search
    // therefore goes through all nine names on every attempt and does not rely on what it found at
    // start.
    auto a = call(context, "set_language", json{{"language", json{{"de", nullptr}}}});
    ASSERT_TRUE(a.ok) << a.value;
    // The kept copy is the file exactly as it was found, damage included, while settings.json now
    // holds the new choice.
    EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad.4"), k.text);
    EXPECT_NE(testing::read_file(h.dir / "settings.json").find("\"language\": \"de\""), std::string::npos);
    const std::string log = h.wait_for_log("moved to settings.json.bad.4");
    EXPECT_NE(log.find("settings: settings.json, " + k.moved + " at start, moved to settings.json.bad.4 before the first save"),
              std::string::npos)
        << log;
    c.reset();
  }
}

// A damaged settings.json that could not be copied aside at start, as the folder was full or
// read-only then, is the player's only copy of their choices: no save replaces it. The first save
// moves it aside before it writes; a save the folder refuses says why and names the folder; once
// the folder takes writes again the choice lands and the damaged file is kept.
TEST(SettingsCommands, ADamagedFileNotCopiedAtStartIsKeptByTheFirstSave) {
  const std::string choices =
      "{\n  \"profile_name\": \"Ann\",\n  \"language\": \"cs\",\n  \"vpn_bypass\": true\n}\n";
  // Removes the closing brace and the line breaks around it, so the text stops after "true" and
  // cannot be parsed, yet nearly all of the player's choices can still be read in it.
  const std::string damaged = choices.substr(0, choices.size() - 3);
  struct Case {
    const char* name;
    int err;
    // Where the first save fails while the folder still refuses writes: a full folder still lets
    // the file be moved aside (no new data) but not the new one be written; a read-only one
    // refuses the move.
    testing::Fault still_refused;
    std::string detail;
    std::string fault;
    // Tells which of the two files holds the damaged text after the refused save.
    bool moved_before_refusal;
  };
  // The two faults stop the save at different steps. In the full folder the move succeeds and the
  // new file fails, so the detail is the system's text alone. In the read-only one the move itself
  // fails, so the detail first says that the file was not moved aside.
  const Case cases[] = {
      {"full", ENOSPC, {testing::Step::Open, 0, "settings.json.", ENOSPC}, "No space left on device (os error 28)",
       "DISK_FULL", true},
      {"read-only", EROFS, {testing::Step::Link, 0, "settings.json", EROFS},
       "settings.json was unusable at start and was not moved aside: Read-only file system (os error 30)", "READ_ONLY",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The copy at start fails as the folder refuses a new file.
    testing::InjectFault inject({testing::Step::Open, 0, "settings.json.bad.", k.err});
    CoordinatorHarness h;
    testing::write_file(h.dir / "settings.json", damaged);
    auto c = h.start();
    // Makes sure that the start did try to keep a copy and failed. Without this the rest could
    // pass although the situation it is about never arose.
    EXPECT_EQ(inject.failures(), 1);
    EXPECT_EQ(held_settings(*c), Settings{});
    EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json.bad"));
    CommandContext context{c, {}};

    // Replaces the fault used at start by the one for the save. failures() is expected to be 1
    // again below, so it counts from this point.
    inject.rearm(k.still_refused);
    auto a = call(context, "set_language", json{{"language", json{{"de", nullptr}}}});
    EXPECT_EQ(inject.failures(), 1);
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value, (json{{"code", "ACTION_FAILED"},
                             {"action", "SAVE_SETTINGS"},
                             {"detail", k.detail},
                             {"folder", h.data_dir.string()},
                             {"folder_fault", k.fault}}));
    // The refused choice is not held either, even in the case where the damaged file has already
    // been moved.
    EXPECT_EQ(held_settings(*c).language, std::nullopt);
    if (k.moved_before_refusal) {
      EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), damaged);
      EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));
    } else {
      EXPECT_EQ(testing::read_file(h.dir / "settings.json"), damaged);
      EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json.bad"));
    }

    // The folder takes writes again.
    inject.disarm();
    // The retry starts from two different places: after the full folder there is no settings.json
    // left to move, after the read-only one the move is still to be done. Both must end alike,
    // with the damaged text in settings.json.bad and the new choice in settings.json.
    a = call(context, "set_language", json{{"language", json{{"de", nullptr}}}});
    ASSERT_TRUE(a.ok) << a.value;
    // In the full case this also shows that the second save did not replace the copy kept by the
    // first.
    EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), damaged);
    const std::string saved = testing::read_file(h.dir / "settings.json");
    EXPECT_NE(saved.find("\"language\": \"de\""), std::string::npos) << saved;
    const std::string log = h.wait_for_log("moved to settings.json.bad");
    EXPECT_NE(log.find("settings: settings.json, unusable and not kept at start, moved to settings.json.bad before the "
                       "first save"),
              std::string::npos)
        << log;
    c.reset();
  }
}

// A save the data folder refuses names the folder and the kind of fault, from the system's error;
// the detail stays the system's own text.
TEST(SettingsCommands, ARefusedWriteNamesTheFolderAndItsFault) {
  struct Case {
    int err;
    const char* fault;
  };
  // Six system errors map to four words. A spent quota (EDQUOT) counts as a full disk, both
  // permission errors as NOT_YOURS, and an error with no word of its own, such as EIO, as OTHER.
  const Case cases[] = {
      {ENOSPC, "DISK_FULL"}, {EDQUOT, "DISK_FULL"}, {EROFS, "READ_ONLY"},
      {EACCES, "NOT_YOURS"}, {EPERM, "NOT_YOURS"},  {EIO, "OTHER"},
  };
  // Set to let practically every open through, so the coordinator starts undisturbed; each case
  // then rearms it with its own error.
  testing::InjectFault inject({testing::Step::Open, std::numeric_limits<int>::max()});
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    // The name with the dot at its end aims at the new file a save writes beside settings.json,
    // not at settings.json itself.
    inject.rearm({testing::Step::Open, 0, "settings.json.", k.err});
    auto a = call(context, "set_auto_update", json{{"on", true}});
    EXPECT_EQ(inject.failures(), 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (json{{"code", "ACTION_FAILED"},
                             {"action", "SAVE_SETTINGS"},
                             {"detail", io_error_from_errno(k.err).text},
                             {"folder", h.data_dir.string()},
                             {"folder_fault", k.fault}}));
    // Each refused save leaves the setting off, so every case starts from the same state and the
    // save after the loop is a real change.
    EXPECT_FALSE(held_settings(*c).auto_update);
  }
  inject.disarm();
  EXPECT_TRUE(call(context, "set_auto_update", json{{"on", true}}).ok);
  c.reset();
}

// A first save that outlives its limit after the unread file went aside: the player is told it
// timed out, so it never lands later, and the next save neither moves anything again nor touches
// the kept copy.
TEST(SettingsCommands, ASaveThatTimedOutNeverLandsAndTheKeptCopyStays) {
  // Three choices that the later saves do not contain, so the kept copy cannot be mistaken for
  // something the launcher wrote.
  const std::string text = "{\"vpn_bypass\": true, \"language\": \"de\", \"profile_name\": \"Ann\"}";
  testing::InjectFault inject({testing::Step::Open, 0, "settings.json", EACCES});
  CoordinatorHarness h;
  testing::write_file(h.dir / "settings.json", text);
  auto c = h.start();
  CommandContext context{c, {}};
  {
    // Holds the save at its fsync, after the old file was moved aside and before the new one takes
    // its place. The block ends the hold, so the step goes on once the reply has been checked.
    testing::HoldCalls slow(testing::Step::Fsync);
    const auto before = std::chrono::steady_clock::now();
    auto a = call(context, "set_auto_update", json{{"on", true}});
    // The answer may not come before the limit has passed; an earlier one would mean that the save
    // failed for another reason.
    EXPECT_GE(std::chrono::steady_clock::now() - before, policy::STEP.timeout);
    // Asks with no waiting time whether a call is held right now, which proves that the answer
    // came while the step was still stuck.
    EXPECT_TRUE(slow.wait_held(1, std::chrono::milliseconds(0)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::SaveSettings, "timed out")));
  }
  // The late step runs to its end once the file system answers again.
  for (int i = 0; i < 500 && !h.pool->running_steps().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The files are looked at after the step has ended. Checked earlier, the missing settings.json
  // would prove nothing, as the save could still land.
  ASSERT_TRUE(h.pool->running_steps().empty());
  EXPECT_FALSE(held_settings(*c).auto_update);
  EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), text);
  // The late step did reach its end but did not put its file in place, so what the player was told
  // stays true.
  EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json")) << testing::read_file(h.dir / "settings.json");

  auto a = call(context, "set_language", json{{"language", json{{"pl", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(testing::read_file(h.dir / "settings.json.bad"), text);
  const std::string saved = testing::read_file(h.dir / "settings.json");
  EXPECT_NE(saved.find("\"language\": \"pl\""), std::string::npos) << saved;
  // The next save writes the held settings, and the timed-out change never became part of them:
  // auto_update is written as false although true was once asked for.
  EXPECT_NE(saved.find("\"auto_update\": false"), std::string::npos) << saved;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(h.dir.path()))
    if (entry.path().filename().string().starts_with("settings")) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. The exact list also shows that neither an unfinished new file nor a second kept copy
  // was left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.bad"}));
  c.reset();
}

// A save whose replacement of settings.json is still under way after twice the limit is answered
// "timed out" and may still land: when it does, the log says so, as the choice it holds shows
// after the next start although the player was told it failed.
TEST(SettingsCommands, ASaveAnsweredAsTimedOutThatLandsLaterIsLogged) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  {
    // Holds the rename that puts the new file in place. Unlike a save stuck at its fsync, one that
    // has got this far can no longer be dropped.
    testing::HoldCalls slow(testing::Step::Rename, "settings.json");
    const auto before = std::chrono::steady_clock::now();
    auto a = call(context, "set_language", json{{"language", json{{"de", nullptr}}}});
    // Twice the limit: a save already replacing the file is given a second period to finish before
    // it is answered as timed out.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2 * policy::STEP.timeout);
    EXPECT_TRUE(slow.wait_held(1, std::chrono::milliseconds(0)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::SaveSettings, "timed out")));
    // While the rename is held, the reply, the held settings and the folder agree that nothing was
    // saved.
    EXPECT_EQ(held_settings(*c).language, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));
  }
  // Polls for up to 500 times 10 ms, about 5 seconds, until the pool has no running step; the
  // rename goes on as soon as the hold above is gone.
  for (int i = 0; i < 500 && !h.pool->running_steps().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(h.pool->running_steps().empty());
  // The file now holds the refused choice. This is the one outcome in which the answer and the
  // file disagree, which is why it has to leave a line in the log.
  EXPECT_NE(testing::read_file(h.dir / "settings.json").find("\"language\": \"de\""), std::string::npos);
  const std::string log = h.wait_for_log("landed later");
  EXPECT_NE(log.find(" settings: a save answered as timed out landed later\n"), std::string::npos) << log;
  // A late save ends in one of two ways, dropped or landed, and the log must not claim both.
  EXPECT_EQ(log.find("dropped before it replaced"), std::string::npos) << log;
  c.reset();
}

// A name is first trimmed at both ends and then checked; what is stored is the trimmed text. An
// empty result, more than 32 characters, a quote, a backslash or a control character refuses it,
// each with its own error word or shared BAD_CHARACTER.
TEST(SettingsCommands, ProfileNameRule) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  // With stored and error both empty, the call is accepted and the name is cleared.
  struct Case {
    json name;
    std::optional<std::string> stored;      // when accepted
    std::optional<std::string> error;       // when refused
  };
  const std::string thirty_two(32, 'x');
  std::string cyrillic_32;
  // Each of these letters takes two bytes in UTF-8, so the text is 64 bytes long. Its acceptance
  // shows that the limit of 32 counts characters and not bytes.
  for (int i = 0; i < 32; ++i) cyrillic_32 += "ж";
  // The bytes C2 85 are U+0085, a control character that also counts as white space: at the end it
  // is trimmed, in the middle it is refused. "B" stands in a literal of its own because the hex
  // escape would otherwise swallow it. The null comes last, after accepted names, so that there is
  // a stored name for it to clear.
  const Case cases[] = {
      {"  Ann  ", "Ann", std::nullopt},
      {"\tAnn\xc2\x85", "Ann", std::nullopt},
      {thirty_two, thirty_two, std::nullopt},
      {cyrillic_32, cyrillic_32, std::nullopt},
      {thirty_two + "y", std::nullopt, "TOO_LONG"},
      {"   ", std::nullopt, "EMPTY"},
      {"A\"B", std::nullopt, "BAD_CHARACTER"},
      {"A\\B", std::nullopt, "BAD_CHARACTER"},
      {"A\tB", std::nullopt, "BAD_CHARACTER"},
      {"A\xc2\x85" "B", std::nullopt, "BAD_CHARACTER"},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    auto a = call(context, "set_profile_name", json{{"name", k.name}});
    if (k.error) {
      EXPECT_FALSE(a.ok) << k.name.dump();
      EXPECT_EQ(a.value, (json{{"code", "BAD_PROFILE_NAME"}, {"error", *k.error}})) << k.name.dump();
    } else {
      EXPECT_TRUE(a.ok) << k.name.dump() << a.value;
      // A refused name leaves the previous one stored, so when the null arrives the Cyrillic name
      // is still held and has to become empty.
      EXPECT_EQ(held_settings(*c).profile_name, k.stored) << k.name.dump();
    }
  }
}

TEST(SettingsCommands, SelectServerResetsWhatDependsOnTheChoice) {
  CoordinatorHarness h;
  // Two servers, so that the choice can move to another one. Their names differ from their ids in
  // the capital letter alone.
  h.config.builtin_servers =
      R"([{"id": "main", "name": "Main", "host": "127.0.0.1", "port": 2302},)"
      R"( {"id": "second", "name": "Second", "host": "127.0.0.1", "port": 2402}])";
  auto c = h.start();
  CommandContext context{c, {}};

  // "Second" is the server's name, not its id. The lookup goes by id with its case, and an id that
  // is not in the list is refused before anything is saved.
  auto a = call(context, "select_server", json{{"id", "Second"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, problem_json(Problem::server_not_found("Second")));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));

  // Clears any wake-up left from the start, so the pending one checked at the end comes from the
  // selection.
  drain(h, c->wakes(LoopId::Tick));
  const auto generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
  a = call(context, "select_server", json{{"id", "second"}});
  ASSERT_TRUE(a.ok) << a.value;
  // All three are read in one visit to the strand, so they belong to the same moment: the new id,
  // no readiness verdict carried over from the old server, and a configuration generation exactly
  // one higher.
  testing::on_strand(c, [&](CoordinatorState& s) {
    EXPECT_EQ(s.settings.server_id, "second");
    EXPECT_EQ(s.readiness, std::nullopt);
    EXPECT_EQ(s.config_generation, generation + 1);
  });
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  EXPECT_EQ(c->snapshot().settings.server_id, "second");
}

// A server that answers its A2S queries, listed as the only built-in server.
struct AnsweringServer {
  testing::FakeA2sServer a2s{json{{"info", testing::to_hex(testing::a2s_bytes::info_payload({}))}}};
  // The query port is the one the fake server listens on, so queries get an answer, while the game
  // port is a fixed number nothing here connects to. The list is JSON text, the form
  // builtin_servers takes.
  std::string list() const {
    return json::array({json{{"id", "main"}, {"name", "Main"}, {"host", "127.0.0.1"}, {"port", 2302},
                             {"query_port", a2s.port()}}})
        .dump();
  }
};

TEST(NetworkCommands, RuRelaySavesResetsAndWakes) {
  // Declared before the harness and so destroyed after it: the server still answers for as long as
  // the harness can send queries.
  AnsweringServer server;
  CoordinatorHarness h;
  h.config.builtin_servers = server.list();
  auto c = h.start();
  CommandContext context{c, {}};
  // The server query loop's pass has filled the live state through the direct address.
  testing::run_task(h.threads, servers_pass(c));
  // There must be a live entry first, in the state and in the snapshot; otherwise finding none
  // after the command would prove nothing.
  ASSERT_EQ(testing::on_strand(c, [](CoordinatorState& s) { return s.live_servers.size(); }), 1u);
  ASSERT_TRUE(c->snapshot().servers.at(0).live.has_value());
  // The server pass and the start may have left wake-ups behind. With all three loops drained,
  // those found pending after the command are its own.
  for (const LoopId id : {LoopId::Tick, LoopId::Servers, LoopId::Steam}) drain(h, c->wakes(id));
  const auto generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
  auto a = call(context, "set_ru_relay", json{{"on", true}});
  ASSERT_TRUE(a.ok) << a.value;
  testing::on_strand(c, [&](CoordinatorState& s) {
    EXPECT_TRUE(s.settings.ru_relay);
    EXPECT_EQ(s.config_generation, generation + 1);
    // This is the coordinator's own finding and not the setting of the same name, which is read
    // from settings further down.
    EXPECT_EQ(s.vpn_bypass, std::nullopt);
    // Pings taken through the other address are not shown as this one's.
    EXPECT_TRUE(s.live_servers.empty());
  });
  // The server stays in the snapshot without live data, so the page keeps its entry and loses just
  // the outdated figures.
  EXPECT_FALSE(c->snapshot().servers.at(0).live.has_value());
  EXPECT_TRUE(c->snapshot().settings.ru_relay);
  EXPECT_NE(testing::read_file(h.dir / "settings.json").find("\"ru_relay\": true"), std::string::npos);
  EXPECT_TRUE(c->wake_pending(LoopId::Tick));
  EXPECT_TRUE(c->wake_pending(LoopId::Servers));
  EXPECT_TRUE(c->wake_pending(LoopId::Steam));
  EXPECT_NE(h.wait_for_log("ru relay: on").find("ru relay: on"), std::string::npos);

  a = call(context, "set_vpn_bypass", json{{"on", true}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(held_settings(*c).vpn_bypass);
}

// The counterpart to the successful change: the save comes first, so when it fails none of the
// later steps may have run, neither the reset nor the publication, the wake-ups or the log line.
TEST(NetworkCommands, RuRelayWhoseSaveFailsChangesNothing) {
  AnsweringServer server;
  CoordinatorHarness h;
  h.config.builtin_servers = server.list();
  auto c = h.start();
  testing::run_task(h.threads, servers_pass(c));
  for (const LoopId id : {LoopId::Tick, LoopId::Servers, LoopId::Steam}) drain(h, c->wakes(id));
  const auto generation = testing::on_strand(c, [](CoordinatorState& s) { return s.config_generation; });
  // The sequence number rises with a publication, so an equal number at the end means that the
  // page was sent nothing.
  const auto seq = c->snapshot().seq;
  // A file that cannot be replaced.
  std::filesystem::remove(h.dir / "settings.json");
  std::filesystem::create_directories(h.dir / "settings.json" / "blocker");

  auto a = call(CommandContext{c, {}}, "set_ru_relay", json{{"on", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["code"], "ACTION_FAILED");
  EXPECT_EQ(a.value["action"], "SAVE_SETTINGS");
  // The text comes from the system and may vary, so it is just required to be there.
  EXPECT_FALSE(a.value["detail"].get<std::string>().empty());
  testing::on_strand(c, [&](CoordinatorState& s) {
    EXPECT_FALSE(s.settings.ru_relay);
    EXPECT_EQ(s.config_generation, generation);
    // The pings were taken through the address that is still in use, so they stay valid and must
    // not be thrown away.
    EXPECT_EQ(s.live_servers.size(), 1u);
  });
  EXPECT_EQ(c->snapshot().seq, seq);
  EXPECT_FALSE(c->wake_pending(LoopId::Tick));
  EXPECT_FALSE(c->wake_pending(LoopId::Servers));
  EXPECT_FALSE(c->wake_pending(LoopId::Steam));
  const std::string log = h.wait_for_log("SaveSettings failed: ");
  EXPECT_NE(log.find("SaveSettings failed: "), std::string::npos) << log;
  // The line naming the new relay state belongs to a change that took effect; after a failed save
  // the log has the failure alone.
  EXPECT_EQ(log.find("ru relay:"), std::string::npos) << log;
}

TEST(NetworkCommands, BattleyeRelayIsNotChangedOnThisSystem) {
  struct Case {
    std::optional<std::string> relay;
    bool on;
    std::string detail;
  };
  // Switching on needs an IPv4 address: none at all, a host name and an IPv6 address are each
  // refused before the administrator step. Switching off needs none, so the last case gets as far
  // as the step itself, which this system does not have.
  const Case cases[] = {
      {std::nullopt, true, "invalid relay IP"},
      {"relay.example", true, "invalid relay IP"},
      {"2001:db8::7", true, "invalid relay IP"},  // the relay lines are IPv4 only
      {"203.0.113.7", true, "not on this system"},
      {std::nullopt, false, "not on this system"},
  };
  for (const auto& k : cases) {
    const bool refused = k.detail == "invalid relay IP";
    const std::string label = k.relay.value_or("none");
    // Flags the machine's hosts file cannot give, so that reading it again always publishes.
    const RelayFlags machine = battleye_relay_state(read_hosts_file(), k.relay);
    // Both flags are turned round, so they differ from the machine's in either case: if the hosts
    // file gives neither, the state starts with both set. Whether the file was read again can then
    // be seen from the result.
    const RelayFlags before{!machine.active, !machine.managed};
    // Atomic because the snapshot watcher may run on a harness thread, and declared before the
    // harness so that they outlive every call to it.
    std::atomic<int> publications{0};
    std::atomic<int> free_at_publication{0};
    std::atomic<bool> armed{false};
    CoordinatorHarness h;
    h.config.relay_address = k.relay;
    h.watch_snapshot = [&](const Snapshot&) {
      // Publications from the start and from the preparation below are not the command's and are
      // left out of the count.
      if (!armed) return;
      ++publications;
      // The slot is still the command's while it publishes what it read.
      if (take_admin_slot()) {
        // Getting the slot here would mean that the command had let go of it before publishing. It
        // is given back at once, as a slot kept by the watcher would block the cases that follow.
        ++free_at_publication;
        release_admin_slot();
      }
    };
    auto c = h.start();
    testing::on_strand(c, [&](CoordinatorState& s) {
      s.battleye_relay_active = before.active;
      s.battleye_relay_managed = before.managed;
    });
    // Puts the turned flags into the snapshot before counting begins. A refused address must leave
    // exactly these flags on show.
    testing::in_strand(c, [&] { return c->publish(); });
    armed = true;
    auto a = call(CommandContext{c, {}}, "set_battleye_relay", json{{"on", k.on}});
    armed = false;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::FixAsAdmin, k.detail))) << label;
    // A refused relay address touches nothing; after the administrator operation the flags are
    // read again from the machine's hosts file.
    const RelayFlags want = refused ? before : machine;
    const auto shown = c->snapshot().launcher;
    EXPECT_EQ((RelayFlags{shown.battleye_relay_active, shown.battleye_relay_managed}), want) << label;
    // One publication after the administrator step, for the flags read again; none when the
    // address was refused.
    EXPECT_EQ(publications.load(), refused ? 0 : 1) << label;
    EXPECT_EQ(free_at_publication.load(), 0) << label;
    // A marker written after the command. Once it is in the log, the command's own lines would be
    // there too, so a missing line is really missing and not just late.
    c->log("end of case");
    const std::string log = h.wait_for_log("end of case");
    if (refused) {
      EXPECT_EQ(log.find("battleye relay"), std::string::npos) << label << log;
      EXPECT_EQ(log.find("FixAsAdmin"), std::string::npos) << label << log;
    } else {
      const std::string line =
          fmt::format("battleye relay {}: Failed(\"not on this system\")", k.on ? "on" : "off");
      EXPECT_NE(log.find(line), std::string::npos) << label << log;
    }
  }
  // The slot is free again after each of them; a held slot refuses at once.
  ASSERT_TRUE(take_admin_slot());
  // The slot belongs to the whole process and not to a coordinator: it was taken before this
  // harness was made, and its command still finds it taken.
  CoordinatorHarness h;
  auto c = h.start();
  auto a = call(CommandContext{c, {}}, "set_battleye_relay", json{{"on", false}});
  // Released before the reply is checked, so that no later test in this process finds it held.
  release_admin_slot();
  EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::FixAsAdmin,
                                                         "another administrator action is still in progress")));
}

// The check is answered with null each time, also when repeated, and neither it nor a refused fix
// publishes anything.
TEST(CheckupCommands, TheCheckAnswersNullAndNoFixRunsHere) {
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  const auto before = c->snapshot().seq;
  for (int i = 0; i < 2; ++i) {
    auto a = call(context, "check_connection");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, nullptr);
  }
  EXPECT_EQ(c->snapshot().checkup, std::nullopt);
  auto a = call(context, "check_connection");
  // No fix runs on this system: said as the relay setting says it.
  for (const char* fix : {"FIREWALL", "BATTLEYE_SERVICE", "DISK_CLEANUP"}) {
    a = call(context, "fix_as_admin", json{{"fix", fix}});
    EXPECT_FALSE(a.ok) << fix;
    EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::FixAsAdmin, "not on this system"))) << fix;
  }
  // In lower case the name is no known fix, so this is refused while the argument is read and not
  // by the fix.
  EXPECT_FALSE(call(context, "fix_as_admin", json{{"fix", "firewall"}}).ok);
  // Covers everything above: after three checks and four refused fixes the snapshot is still the
  // one from the start.
  EXPECT_EQ(c->snapshot().seq, before);
}

TEST(SteamCommands, DownloadModsIsNotAvailableHere) {
  CoordinatorHarness h;
  auto c = h.start();
  auto a = call(CommandContext{c, {}}, "download_mods");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, problem_json(Problem::action_failed(Action::DownloadMods, "not available here")));
  // Asking for the download also stands for agreeing to it, so a refused download must not leave
  // that agreement behind.
  EXPECT_FALSE(held_settings(*c).mods_consent);
}

TEST(SteamCommands, WorkshopIdRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  // An id is 1 to 20 ASCII digits. The rule is about length and not value: twenty nines are
  // accepted although they exceed the largest 64-bit number. Signs, spaces, letters and digits
  // from other scripts are refused.
  const Case cases[] = {
      {"1", true},
      {"1559212036", true},
      {std::string(20, '9'), true},
      {std::string(21, '9'), false},
      {"", false},
      {"12a", false},
      {" 12", false},
      {"-1", false},
      {"１２", false},  // full-width digits
  };
  for (const auto& k : cases) EXPECT_EQ(valid_workshop_id(k.id), k.valid) << k.id;

  CoordinatorHarness h;
  auto c = h.start();
  // The same rule seen through the command: the id is checked first, and the refusal is a record
  // with nothing but its code.
  auto a = call(CommandContext{c, {}}, "open_workshop", json{{"modId", "12a"}});
  EXPECT_EQ(a.value, (json{{"code", "BAD_WORKSHOP_ID"}}));
}

TEST(SteamCommands, RestartSteamClosesThenStartsTheClient) {
  testing::FakeSteam steam;
  // The client must be running, so that there is something to close before the new start.
  steam.start_client();
  CoordinatorHarness h;
  auto c = h.start();
  auto a = call(CommandContext{c, {}}, "restart_steam");
  ASSERT_TRUE(a.ok) << a.value;
  // Each entry holds the arguments of one run: first the request to shut down, then a plain start
  // with no arguments. The other order would close the client that was just started.
  EXPECT_EQ(steam.wait_for_runs(2), (std::vector<std::string>{"-shutdown", ""}));
}

TEST(SteamCommands, StartSteamAndTheSteamLinks) {
  testing::FakeSteam steam;
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};
  auto a = call(context, "start_steam");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_NE(h.wait_for_log("started Steam").find("started Steam"), std::string::npos);
  // Each Steam run is detached: the next command waits until the last run is seen, so that the
  // runs are recorded in the order they were asked for.
  ASSERT_EQ(steam.wait_for_runs(1).size(), 1u);
  a = call(context, "validate_game");
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(steam.wait_for_runs(2).size(), 2u);
  a = call(context, "open_workshop", json{{"modId", "1559212036"}});
  ASSERT_TRUE(a.ok) << a.value;
  // The first entry is the plain start, without arguments; the other two are Steam links. The
  // workshop link ends in the id that was passed in.
  EXPECT_EQ(steam.wait_for_runs(3), (std::vector<std::string>{"", "steam://validate/221100",
                                                              "steam://url/CommunityFilePage/1559212036"}));
  EXPECT_NE(h.wait_for_log("asked Steam to verify DayZ").find("asked Steam to verify DayZ"), std::string::npos);
}

TEST(OpenerCommands, HandTheirPlacesToTheDesktop) {
  testing::FakePrograms programs;
  programs.add("xdg-open");
  programs.add("xdg-mime");  // names no handler: the web link is opened
  CoordinatorHarness h;
  auto c = h.start();
  CommandContext context{c, {}};

  // The log keeps what it holds; it is created when missing.
  const auto log = h.dir / "logs" / "launcher.log";
  // No log file has to exist before this: the command creates it, because the desktop could not
  // open a missing file.
  ASSERT_TRUE(call(context, "open_log").ok);
  ASSERT_TRUE(call(context, "open_config").ok);
  // Read after the first opening, which creates the file if needed. The second opening must leave
  // it byte for byte the same, or the player's edits would be lost whenever the file is opened.
  const std::string servers = testing::read_file(h.dir / "servers.json");
  ASSERT_TRUE(call(context, "open_config").ok);
  EXPECT_EQ(testing::read_file(h.dir / "servers.json"), servers);
  auto a = call(context, "open_community", json{{"place", json{{"SUPPORT", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.value;
  // Four runs: the log, the server list twice and the support link. The programs run detached, so
  // their number is waited for and their order is not relied on.
  const auto runs = programs.wait_for_runs("xdg-open", 4);
  ASSERT_EQ(runs.size(), 4u);
  // A set folds the two openings of servers.json into one, leaving three distinct places to look
  // for.
  std::set<std::string> opened;
  for (const auto& r : runs) opened.insert(r.args.at(0));
  EXPECT_TRUE(opened.contains(log.string()));
  EXPECT_TRUE(opened.contains((h.dir / "servers.json").string()));
  EXPECT_TRUE(opened.contains(community_links(Discord::Support).web));
  EXPECT_TRUE(std::filesystem::exists(log));

  // With a handler for the chat's own links, the app link is opened.
  programs.add("xdg-mime", "discord.desktop\n");
  a = call(context, "open_community", json{{"place", "INVITE"}});
  ASSERT_TRUE(a.ok) << a.value;
  // The count includes the four earlier runs, so the fifth is the invitation.
  const auto more = programs.wait_for_runs("xdg-open", 5);
  ASSERT_EQ(more.size(), 5u);
  bool app = false;
  // Looks through all the runs, as the place of the newest one is not fixed. An app link can only
  // come from this call, since the support link was opened in its web form.
  for (const auto& r : more) app = app || r.args.at(0) == community_links(Discord::Invite).app;
  EXPECT_TRUE(app);
}

TEST(OpenerCommands, AMissingOpenerIsAnActionFailure) {
  testing::FakePrograms programs;  // PATH first holds a folder without "xdg-open"
  // Reduces PATH to the fake folder alone, so that an xdg-open installed on the machine is not
  // found in its place.
  testing::ScopedEnv path("PATH", programs.dir().string());
  CoordinatorHarness h;
  auto c = h.start();
  auto a = call(CommandContext{c, {}}, "open_config");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["action"], "OPEN_CONFIG");
  // The file is created before the opener is looked for, so it is there for the player to open by
  // hand even though the command failed.
  EXPECT_TRUE(std::filesystem::exists(h.dir / "servers.json"));
}

}  // namespace
}  // namespace kelo
