/*
 * Checks the facts gathered about the machine and the resources reported for a game folder. The
 * fixture points the inputs at paths in a temporary folder and clears the session variables; a
 * test then writes the files or sets the variables it needs and calls system_facts or
 * host_resource_check. Free disk space comes from a fake df whose output and exit status the test
 * chooses. A common rule runs through the cases: a value that cannot be read is left out, and the
 * others are still given.
 */
#include "platform/system_facts.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::FakePrograms;
using testing::TempDir;
using testing::write_file;

constexpr const char* session_variables[] = {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                             "WAYLAND_DISPLAY", "DISPLAY"};

// SetUp assigns the paths but creates none of the files, so a test starts from a machine on which
// nothing can be read.
class SystemFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests may run inside a real desktop session, whose variables would otherwise show up in
    // the session fact.
    for (const char* n : session_variables) ::unsetenv(n);
    files.os_release = dir / "os-release";
    files.kernel_release = dir / "osrelease";
    files.drm = dir / "drm";
    files.meminfo = dir / "meminfo";
  }
  void TearDown() override {
    // Cleared again because setenv changes the whole process and would reach tests that run later.
    for (const char* n : session_variables) ::unsetenv(n);
  }
  // Gives the first value under the key. A key can occur more than once, as "graphics" does with
  // several cards, so the graphics test walks the list itself.
  std::optional<std::string> fact(const std::string& key) {
    for (const auto& [k, v] : system_facts(files)) {
      if (k == key) return v;
    }
    return std::nullopt;
  }

  TempDir dir;
  SystemFiles files;
};

TEST_F(SystemFactsTest, DistributionFromPrettyName) {
  // The first PRETTY_NAME line decides: when it is empty the name is absent, and "Later" is not
  // used. Carriage returns, outer spaces and quotes are stripped even when the quotes do not pair
  // up, so three before Odd and one after it still give Odd.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch Linux\r\nID=arch\r\n", "Arch Linux"},
      {"PRETTY_NAME=\nPRETTY_NAME=Later\n", std::nullopt},
      {"PRETTY_NAME=  \"\"\"Odd\"  \n", "Odd"},
      {"NAME=x\n", std::nullopt},
  };
  for (const auto& [text, name] : cases) {
    write_file(files.os_release, text);
    EXPECT_EQ(fact("linux"), name) << text;
  }
  std::filesystem::remove(files.os_release);
  EXPECT_EQ(fact("linux"), std::nullopt);
  // Opened but unreadable (as a system file that answers its read with an error): left out,
  // and the facts that can be read are still given.
  std::filesystem::create_directory(files.os_release);
  write_file(files.kernel_release, "6.1.0-18-amd64\n");
  EXPECT_EQ(fact("linux"), std::nullopt);
  EXPECT_EQ(fact("kernel"), "6.1.0-18-amd64");
}

TEST_F(SystemFactsTest, KernelTrimmed) {
  write_file(files.kernel_release, "6.1.0-18-amd64\n");
  EXPECT_EQ(fact("kernel"), "6.1.0-18-amd64");
  // Text that trims to nothing gives no fact at all, not an empty one.
  write_file(files.kernel_release, " \n");
  EXPECT_EQ(fact("kernel"), std::nullopt);
}

TEST_F(SystemFactsTest, SessionJoinsTheKnownParts) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> session;
  };
  // Parts are joined by a middle dot in the order type, desktop, display. With both displays set
  // the Wayland one is named and DISPLAY is ignored. An empty WAYLAND_DISPLAY still counts as set,
  // while a blank session type is dropped; the desktop name keeps its outer spaces.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, "KDE"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       "wayland \u00b7 GNOME \u00b7 wayland (wayland-0)"},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}}, "x11 \u00b7 x11 (:1)"},
      {{{"WAYLAND_DISPLAY", ""}}, "wayland ()"},
      {{{"XDG_SESSION_TYPE", "   "}, {"XDG_CURRENT_DESKTOP", " sway "}}, " sway "},
  };
  for (const Case& c : cases) {
    // A case names just the variables it sets, so those of the case before must go first.
    for (const char* n : session_variables) ::unsetenv(n);
    for (const auto& [n, v] : c.set) ::setenv(n, v, 1);
    EXPECT_EQ(fact("session"), c.session);
  }
}

TEST_F(SystemFactsTest, GraphicsCardsSortedByBytesWithoutConnectors) {
  // A null vendor or device leaves that file out, which makes a card with an incomplete identity.
  const auto card = [&](const char* name, const char* vendor, const char* device) {
    std::filesystem::create_directories(files.drm / name / "device");
    if (vendor) write_file(files.drm / name / "device" / "vendor", vendor);
    if (device) write_file(files.drm / name / "device" / "device", device);
  };
  card("card0", "0x10de\n", "0x2484\n");
  card("card0-HDMI-A-1", "0x10de\n", "0x2484\n");
  card("card2", "0x1234\n", "0xabcd\n");
  card("card10", "0x8086\n", "0x46a6\n");
  card("card3", "0x1002\n", nullptr);
  card("renderD128", "0x10de\n", "0x2484\n");
  card("card4", "0x10DE\n", "0x1\n");
  const auto facts = system_facts(files);
  std::vector<std::string> graphics;
  for (const auto& [k, v] : facts) {
    if (k == "graphics") graphics.push_back(v);
  }
  // Byte order puts card10 before card2, since '1' sorts below '2'. The connector, the render node
  // and card3, which has no device file, are left out. Vendor names are matched in lower case:
  // 0x10DE on card4 is not taken for NVIDIA, and the raw number stands in for the name.
  EXPECT_THAT(graphics, ElementsAre("card0: NVIDIA (0x10de:0x2484)", "card10: Intel (0x8086:0x46a6)",
                                    "card2: 0x1234 (0x1234:0xabcd)", "card4: 0x10DE (0x10DE:0x1)"));
}

TEST_F(SystemFactsTest, FactsInTheirOrder) {
  write_file(files.os_release, "PRETTY_NAME=Debian\n");
  write_file(files.kernel_release, "6.1\n");
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  std::filesystem::create_directories(files.drm / "card0" / "device");
  write_file(files.drm / "card0" / "device" / "vendor", "0x1002");
  write_file(files.drm / "card0" / "device" / "device", "0x73bf");
  // ElementsAre also fails on an extra fact. The ids are written without a line end here, and must
  // read the same as with one.
  EXPECT_THAT(system_facts(files),
              ElementsAre(Pair("linux", "Debian"), Pair("kernel", "6.1"), Pair("session", "KDE"),
                          Pair("graphics", "card0: AMD (0x1002:0x73bf)")));
}

TEST_F(SystemFactsTest, HostResourcesFromTheGameFolderDfAndMeminfo) {
  const auto game = dir / "DayZ";
  std::filesystem::create_directories(game / "d3d11.dll");  // a folder, not a DLL
  // Found whatever its case, and reported in lower case below.
  write_file(game / "D3D9.DLL", "x");
  write_file(game / "dxgi.dll", "x");
  write_file(game / "DayZ_x64.exe", "x");
  // The first line that starts with MemTotal counts, neither the line before it nor the repeat
  // after it.
  write_file(files.meminfo, "MemFree: 1 kB\nMemTotal:       16318480 kB\nMemTotal: 1 kB\n");
  FakePrograms fakes;
  fakes.add("df", "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                  "/dev/sda1 100 50 1000 5% /\n");

  const HostResources r = host_resource_check(game, true, files);
  // The fourth column of df's row is the available space in blocks of 1024 bytes: 1000 blocks are
  // 1024000 bytes.
  EXPECT_EQ(r.disk_free, 1000u * 1024);
  // The product, 16710123520, does not fit in 32 bits, hence the ull.
  EXPECT_EQ(r.memory_total, 16318480ull * 1024);
  EXPECT_THAT(r.foreign_dlls, ElementsAre("d3d9.dll", "dxgi.dll"));
  EXPECT_TRUE(r.report_missing_service);
  EXPECT_EQ(r.battleye_service, std::nullopt);
  EXPECT_EQ(r.game_state, std::nullopt);
  EXPECT_EQ(r.page_file, std::nullopt);
  EXPECT_EQ(r.documents_in_cloud, std::nullopt);
  EXPECT_TRUE(r.firewall_blocks.empty() && r.damaged_mods.empty() && r.defender_threats.empty() &&
              r.folder_access_blocked.empty());
  const auto runs = fakes.runs("df");
  ASSERT_EQ(runs.size(), 1u);
  // -P keeps a file system on one line and -k sets 1024-byte blocks, which the parsing relies on.
  // The -- stops a path that starts with a dash from being read as an option.
  EXPECT_THAT(runs[0].args, ElementsAre("-Pk", "--", game.string()));
}

TEST_F(SystemFactsTest, DfAndMeminfoFailuresLeaveValuesAbsent) {
  const auto game = dir / "DayZ";
  std::filesystem::create_directories(game);
  write_file(files.meminfo, "MemTotal: 2048 kB\n");
  struct Case {
    const char* output;
    int status;
  };
  // In turn: a good row with a failing status, a word for a number, a number too large, and no
  // row. 18014398509481984 is 2^54, and times 1024 that is 2^64, one more than 64 bits can hold.
  for (const Case& c : {Case{"h\n/dev/sda1 100 50 1000 5% /\n", 1}, Case{"h\n/dev/sda1 1 2 many 5% /\n", 0},
                        Case{"h\n/dev/sda1 1 2 18014398509481984 5% /\n", 0}, Case{"only header\n", 0}}) {
    FakePrograms fakes;
    fakes.add("df", c.output, c.status);
    const HostResources r = host_resource_check(game, false, files);
    EXPECT_EQ(r.disk_free, std::nullopt) << c.output;
    // A failed df must not take the memory figure with it.
    EXPECT_EQ(r.memory_total, 2048u * 1024);
  }
  // The same 2^54 limit as for df: the value is dropped, not wrapped round to 0.
  write_file(files.meminfo, "MemTotal: 18014398509481984 kB\n");
  EXPECT_EQ(host_resource_check(std::nullopt, false, files).memory_total, std::nullopt);
  // The first MemTotal line decides, even without a number.
  write_file(files.meminfo, "MemTotal:\nMemTotal: 5 kB\n");
  EXPECT_EQ(host_resource_check(std::nullopt, false, files).memory_total, std::nullopt);
}

TEST_F(SystemFactsTest, WithoutAGameOnlyMemoryIsRead) {
  write_file(files.meminfo, "MemTotal: 4 kB\n");
  FakePrograms fakes;
  // This output is valid, so an absent disk_free together with no recorded run shows that df was
  // not started, not that it failed.
  fakes.add("df", "h\n/dev/sda1 1 2 3 5% /\n");
  const HostResources r = host_resource_check(std::nullopt, false, files);
  EXPECT_EQ(r.disk_free, std::nullopt);
  EXPECT_TRUE(r.foreign_dlls.empty());
  EXPECT_EQ(r.memory_total, 4096u);
  EXPECT_TRUE(fakes.runs("df").empty());
}

// Uses the default places instead of the fixture's, so it needs a machine whose own system files
// are readable. Just the presence of the values is checked, as they differ between machines.
TEST(SystemFactsOnThisMachine, RealFilesGiveAKernel) {
  const auto facts = system_facts();
  EXPECT_TRUE(std::any_of(facts.begin(), facts.end(), [](const auto& f) { return f.first == "kernel"; }));
  EXPECT_TRUE(host_resource_check(std::nullopt, false).memory_total.has_value());
}

}  // namespace
}  // namespace kelo
