#include "platform/settings_file.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const char* const defaults_text =
    "{\n"
    "  \"profile_name\": null,\n"
    "  \"language\": null,\n"
    "  \"server_id\": null,\n"
    "  \"auto_update\": false,\n"
    "  \"steam_restart_auto\": false,\n"
    "  \"auto_download_mods\": true,\n"
    "  \"mods_consent\": false,\n"
    "  \"ru_relay\": false,\n"
    "  \"vpn_bypass\": false\n"
    "}\n";

Settings with_consent() {
  Settings s;
  s.mods_consent = true;
  return s;
}

TEST(SettingsFile, SavesTheDefaultsInElevenLines) {
  TempDir dir;
  Platform p;
  p.data_dir = dir / "data";
  ASSERT_TRUE(save_settings(p, Settings{}));
  EXPECT_EQ(read_file(dir / "data" / "settings.json"), defaults_text);
}

TEST(SettingsFile, SavesEveryFieldAndReadsItBack) {
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  Settings s;
  s.profile_name = "\xc5\xbb\xc3\xb3\xc5\x82w/\x7f";
  s.language = Language::Uk;
  s.server_id = "q\"\\\t\x01\x1b";
  s.auto_update = s.steam_restart_auto = s.mods_consent = s.ru_relay = s.vpn_bypass = true;
  s.auto_download_mods = false;
  ASSERT_TRUE(save_settings(p, s));
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n"
            "  \"profile_name\": \"\xc5\xbb\xc3\xb3\xc5\x82w/\x7f\",\n"
            "  \"language\": \"uk\",\n"
            "  \"server_id\": \"q\\\"\\\\\\t\\u0001\\u001b\",\n"
            "  \"auto_update\": true,\n"
            "  \"steam_restart_auto\": true,\n"
            "  \"auto_download_mods\": false,\n"
            "  \"mods_consent\": true,\n"
            "  \"ru_relay\": true,\n"
            "  \"vpn_bypass\": true\n"
            "}\n");
  EXPECT_EQ(load_settings(p), s);
}

TEST(SettingsFile, ReadingUsableFiles) {
  Settings chosen = with_consent();
  chosen.language = Language::De;
  chosen.auto_update = true;
  Settings unknown_key = with_consent();
  unknown_key.server_id = "eu";
  const struct {
    const char* text;
    Settings expected;
  } cases[] = {
      {"{}", with_consent()},
      {"{}\n \t\r\n", with_consent()},
      {"{\"language\": \"de\", \"auto_update\": true}", chosen},
      {"{\"from_a_newer_launcher\": {\"x\": [1]}, \"server_id\": \"eu\"}", unknown_key},
      {"{\"profile_name\": null, \"language\": null, \"mods_consent\": false}", Settings{}},
  };
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  for (const auto& c : cases) {
    write_file(dir / "settings.json", c.text);
    EXPECT_EQ(load_settings(p), c.expected) << c.text;
  }
}

// An unusable file gives the defaults for every field, also for those that were valid.
TEST(SettingsFile, UnusableFilesGiveTheDefaultsAndAreKeptAside) {
  const char* const cases[] = {
      "{\"vpn_bypass\": true, \"auto_update\": \"yes\"}",
      "{\"vpn_bypass\": true, \"ru_relay\": null}",
      "{\"vpn_bypass\": true, \"language\": \"fr\"}",
      "{\"vpn_bypass\": true, \"language\": {\"en\": null}}",
      "{\"vpn_bypass\": true, \"vpn_bypass\": true}",
      "{\"vpn_bypass\": true} x",
      "[null, null, null, true]",
      "",
      "  \n",
      "\xef\xbb\xbf{}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      write_file(dir / "settings.json", text);
      EXPECT_EQ(load_settings(*p), Settings{});
    }
    EXPECT_EQ(read_file(dir / "settings.json"), text);
    EXPECT_EQ(read_file(dir / "settings.json.bad"), text);
    const std::string log = read_file(dir / "logs" / "launcher.log");
    EXPECT_NE(log.find(" settings: settings.json unusable ("), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  }
}

// A damaged file is copied aside once: a later start that finds the same bytes kept says so
// without writing them again.
TEST(SettingsFile, TheSameDamagedFileIsCopiedAsideOnce) {
  TempDir dir;
  const std::string damaged = std::string(3 << 20, ' ') + "{\"vpn_bypass\": tru";
  write_file(dir / "settings.json", damaged);
  for (int start = 0; start < 2; ++start) {
    std::optional<testing::InjectFault> inject;
    // A second copy would create a temporary file beside the kept one: make it fail.
    if (start == 1) inject.emplace(testing::Fault{testing::Step::Open, 0, "settings.json.bad.", EIO});
    auto p = start_platform(dir.path());
    ASSERT_TRUE(p);
    EXPECT_EQ(load_settings(*p), Settings{});
    if (inject) {
      EXPECT_EQ(inject->failures(), 0) << "copied again";
    }
  }
  EXPECT_EQ(read_file(dir / "settings.json.bad"), damaged);
  EXPECT_EQ(read_file(dir / "settings.json"), damaged);
  const std::string log = read_file(dir / "logs" / "launcher.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(log.find("), already kept as settings.json.bad, using defaults\n"),
            log.rfind("), already kept as settings.json.bad, using defaults\n"))
      << log;
}

// A file that is there but cannot be read may hold every choice the player made: it is never
// replaced unseen. The first save moves it aside; when it cannot be moved, the save is refused.
TEST(SettingsFile, AFileThatCannotBeReadIsMovedAsideBeforeTheFirstSave) {
  const std::string text = "{\"vpn_bypass\": true, \"language\": \"de\"}";
  TempDir dir;
  write_file(dir / "settings.json", text);
  {
    auto p = start_platform(dir.path());
    ASSERT_TRUE(p);
    SettingsRead read;
    {
      testing::InjectFault inject({testing::Step::Open, 0, "settings.json", EACCES});
      read = read_settings(*p);
    }
    EXPECT_EQ(read.settings, Settings{});
    EXPECT_EQ(read.aside, SettingsAside::Unread);
    EXPECT_EQ(read_file(dir / "settings.json"), text);
    EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));

    Settings changed;
    changed.ru_relay = true;
    ASSERT_TRUE(set_aside_settings(*p, SettingsAside::Unread));
    ASSERT_TRUE(save_settings(*p, changed));
  }
  EXPECT_EQ(read_file(dir / "settings.json.bad"), text);
  EXPECT_NE(read_file(dir / "settings.json").find("\"ru_relay\": true"), std::string::npos);
  const std::string log = read_file(dir / "logs" / "launcher.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(" settings: settings.json not read, using defaults: Permission denied (os error 13)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" settings: settings.json, not read at start, moved to settings.json.bad before the first save\n"),
            std::string::npos)
      << log;
}

// A copy kept earlier is never replaced by a later set-aside: the later file takes the next free
// name, and when every name is taken the move (and so the save) is refused.
TEST(SettingsFile, ASetAsideNeverReplacesACopyKeptEarlier) {
  const std::string text = "{\"language\": \"cs\"}";
  struct Case {
    int kept;                          // earlier copies: .bad, then .bad.2, .bad.3, ...
    std::optional<std::string> moved;  // the name the file gets; none: refused
  };
  const Case cases[] = {
      {0, "settings.json.bad"},
      {1, "settings.json.bad.2"},
      {2, "settings.json.bad.3"},
      {8, "settings.json.bad.9"},
      {9, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kept);
    TempDir dir;
    write_file(dir / "settings.json", text);
    std::vector<std::string> kept;
    for (int i = 0; i < k.kept; ++i) {
      kept.push_back(i == 0 ? "settings.json.bad" : "settings.json.bad." + std::to_string(i + 1));
      write_file(dir / kept.back(), "kept " + std::to_string(i));
    }
    IoResult<void> moved;
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      moved = set_aside_settings(*p, SettingsAside::Unread);
    }
    for (int i = 0; i < k.kept; ++i) EXPECT_EQ(read_file(dir / kept[i]), "kept " + std::to_string(i)) << kept[i];
    if (k.moved) {
      ASSERT_TRUE(moved) << moved.error().text;
      const std::string log = read_file(dir / "logs" / "launcher.log");
      EXPECT_FALSE(fs::exists(dir / "settings.json"));
      EXPECT_EQ(read_file(dir / *k.moved), text);
      EXPECT_NE(log.find(" settings: settings.json, not read at start, moved to " + *k.moved + " before the first save\n"),
                std::string::npos)
          << log;
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().text, "settings.json.bad to settings.json.bad.9 are all taken");
      EXPECT_EQ(read_file(dir / "settings.json"), text);
      EXPECT_FALSE(fs::exists(dir / "settings.json.bad.10"));
      EXPECT_FALSE(fs::exists(dir / "logs" / "launcher.log"));
    }
  }
}

// A damaged file found at start is copied aside beside what is kept already: a copy kept earlier
// (the player's choices set aside at an earlier start) is never replaced by it, and the same
// bytes kept under any of the names are not copied again.
TEST(SettingsFile, ADamagedFileIsCopiedAsideWithoutReplacingACopyKeptEarlier) {
  const std::string damaged = "{\"vpn_bypass\": tru";
  struct Case {
    std::vector<std::string> kept;  // .bad, .bad.2, ... in order, before the start
    std::string copy;               // where the damaged bytes are found after it
    bool copied;                    // written at this start (else already kept)
  };
  const Case cases[] = {
      {{}, "settings.json.bad", true},
      {{"{\"language\": \"cs\"}"}, "settings.json.bad.2", true},
      {{"{\"language\": \"cs\"}", damaged}, "settings.json.bad.2", false},
      {{damaged}, "settings.json.bad", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.copy + (k.copied ? " copied" : " kept") + " after " + std::to_string(k.kept.size()));
    TempDir dir;
    write_file(dir / "settings.json", damaged);
    auto name = [](std::size_t i) { return i == 0 ? std::string("settings.json.bad") : "settings.json.bad." + std::to_string(i + 1); };
    for (std::size_t i = 0; i < k.kept.size(); ++i) write_file(dir / name(i), k.kept[i]);
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      EXPECT_EQ(load_settings(*p), Settings{});
    }
    for (std::size_t i = 0; i < k.kept.size(); ++i) EXPECT_EQ(read_file(dir / name(i)), k.kept[i]) << name(i);
    EXPECT_EQ(read_file(dir / k.copy), damaged);
    EXPECT_FALSE(fs::exists(dir / name(k.kept.size() + (k.copied ? 1 : 0)))) << "copied twice";
    const std::string log = read_file(dir / "logs" / "launcher.log");
    const std::string said = k.copied ? "), kept as " + k.copy + ", using defaults\n" : "), already kept as " + k.copy + ", using defaults\n";
    EXPECT_NE(log.find(said), std::string::npos) << log;
  }
}

// Only a damaged file that no name holds (every kept name taken by other bytes, or the copy
// refused by a full or read-only folder) must go aside before the first save; one copied or
// already kept may be replaced.
TEST(SettingsFile, ADamagedFileNotKeptAnywhereMustGoAsideBeforeTheFirstSave) {
  const std::string damaged = "{\"vpn_bypass\": tru";
  struct Case {
    int taken;                          // .bad, .bad.2, ... holding other bytes
    std::optional<int> same;            // the name (by index) holding the damaged bytes already
    int copy_refused;                   // the error of the copy's new file; 0: none
    bool unkept;
  };
  const Case cases[] = {{0, std::nullopt, 0, false}, {8, std::nullopt, 0, false}, {9, std::nullopt, 0, true},
                        {9, 5, 0, false},           {0, std::nullopt, ENOSPC, true}, {3, std::nullopt, EROFS, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.taken) + " taken" + (k.same ? ", one the same" : "") +
                 (k.copy_refused ? ", the copy refused" : ""));
    std::optional<testing::InjectFault> inject;
    if (k.copy_refused) inject.emplace(testing::Fault{testing::Step::Open, 0, ".tmp", k.copy_refused});
    TempDir dir;
    write_file(dir / "settings.json", damaged);
    auto name = [](int i) { return i == 0 ? std::string("settings.json.bad") : "settings.json.bad." + std::to_string(i + 1); };
    for (int i = 0; i < k.taken; ++i) write_file(dir / name(i), k.same == i ? damaged : "kept " + std::to_string(i));
    SettingsRead read;
    {
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      read = read_settings(*p);
    }
    EXPECT_EQ(read.aside, k.unkept ? std::optional(SettingsAside::Unkept) : std::nullopt);
    EXPECT_EQ(read_file(dir / "settings.json"), damaged);
    if (inject) {
      EXPECT_EQ(inject->failures(), 1);
    }
  }
}

TEST(SettingsFile, MissingFileGivesTheDefaultsSilently) {
  TempDir dir;
  {
    auto p = start_platform(dir.path());
    ASSERT_TRUE(p);
    EXPECT_EQ(load_settings(*p), Settings{});
  }
  EXPECT_FALSE(fs::exists(dir / "logs"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

TEST(SettingsFile, AFailedSaveKeepsTheOldFile) {
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  ASSERT_TRUE(save_settings(p, Settings{}));
  Settings changed;
  changed.ru_relay = true;
  {
    testing::InjectFault inject({testing::Step::Fsync});
    EXPECT_FALSE(save_settings(p, changed));
  }
  EXPECT_EQ(read_file(dir / "settings.json"), defaults_text);
}

TEST(CheckProfileName, TrimsThenChecksLengthThenCharacters) {
  const std::string thirty_two_wide = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "\xd0\x96";  // Ж
    return s;
  }();
  const struct {
    std::string in;
    tl::expected<std::string, ProfileNameError> out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"a  b", "a  b"},
      {thirty_two_wide, thirty_two_wide},
      {thirty_two_wide + "x", tl::unexpected(ProfileNameError::TooLong)},
      {"    ", tl::unexpected(ProfileNameError::Empty)},
      {"\xe3\x80\x80", tl::unexpected(ProfileNameError::Empty)},
      {"a\tb", tl::unexpected(ProfileNameError::BadCharacter)},
      {"a\"b", tl::unexpected(ProfileNameError::BadCharacter)},
      {"a\\b", tl::unexpected(ProfileNameError::BadCharacter)},
      {"a\xc2\x85" "b", tl::unexpected(ProfileNameError::BadCharacter)},
      {"a\x7f", tl::unexpected(ProfileNameError::BadCharacter)},
      {"\tab\xc2\x85", "ab"},
      {std::string(39, 'a') + "\"", tl::unexpected(ProfileNameError::TooLong)},
  };
  for (const auto& c : cases) EXPECT_EQ(check_profile_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelo
