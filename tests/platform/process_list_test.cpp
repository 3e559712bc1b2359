#include "platform/process_list.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;

TEST(ProgramBaseName, WindowsAndUnixPathsAndCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\DayZ\\DayZ_x64.exe", "dayz_x64.exe"},
      {"/usr/bin/Steam", "steam"},
      {"Z:\\games/mixed\\Tool.EXE", "tool.exe"},
      {"/opt/app/", ""},
      {"plain", "plain"},
      {"\xc3\x89QUIPE", "\xc3\xa9quipe"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [arg, name] : cases) EXPECT_EQ(program_base_name(arg), name) << arg;
}

TEST(IsWrapperProgram, NamesAndPrefixes) {
  const std::pair<const char*, bool> cases[] = {
      {"sh", true},        {"env", true},          {"bash", true},
      {"reaper", true},    {"mangohud", true},     {"gamemoderun", true},
      {"shx", false},      {"bashful", false},     {"environment", false},
      {"wine64", true},    {"python3.11", true},   {"proton", true},
      {"steam.sh", true},  {"steamwebhelper", true}, {"umu", true},
      {"umu-run", true},   {"srt-bwrap", true},    {"srt", false},
      {"pressure-vessel-wrap", true}, {"", false},  {"dayz_x64.exe", false},
  };
  for (const auto& [name, wrapper] : cases) EXPECT_EQ(is_wrapper_program(name), wrapper) << name;
}

TEST(SplitCmdline, OnlyExeNamesAfterTheFirstArgument) {
  using namespace std::string_literals;
  EXPECT_THAT(split_cmdline("proton\0run\0Z:\\a\\DayZ_x64.exe\0x.EXE\0.exe\0exe\0a.exe.txt\0"s),
              ::testing::ElementsAre("dayz_x64.exe", "x.exe", ".exe"));
  EXPECT_THAT(split_cmdline("game.exe\0"s), ::testing::IsEmpty());
}

// A real process whose command line is `name` followed by `args`: bash renamed with `exec -a`,
// kept alive by a compound command so that it does not replace itself with `sleep`.
struct NamedChild {
  pid_t pid = -1;
  NamedChild(const std::string& name, const std::vector<std::string>& args) {
    std::string script = "exec -a '" + name + "' bash -c 'sleep 30; true' x";
    for (const auto& a : args) script += " '" + a + "'";
    ChildCommand command;
    command.program = "bash";
    command.args = {"-c", script};
    auto started = start_child(command, ChildStreams::Null, true);
    if (started) pid = started->pid;
  }
  ~NamedChild() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The run of names that `first` begins in the current process list, once it shows up.
std::vector<std::string> names_from(const std::string& first, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto list = list_processes()) {
      auto it = std::find(list->begin(), list->end(), first);
      if (it != list->end()) {
        const auto n = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(count), list->end() - it);
        return {it, it + n};
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(ListProcesses, NamesOfRealProcesses) {
  const std::string tag = std::to_string(::getpid());
  const std::string game = "KeloGame" + tag + "_x64.EXE";
  NamedChild windows_path("C:\\Games\\DayZ\\" + game, {"Other" + tag + ".exe"});
  NamedChild proton("proton" + tag, {"waitforexitandrun", "Z:\\steam\\DayZ\\" + game});
  NamedChild plain("kelotool" + tag, {"Third" + tag + ".exe"});
  ASSERT_GT(windows_path.pid, 0);

  const std::string game_name = "kelogame" + tag + "_x64.exe";
  // Not a wrapper: only its first name, even with an ".exe" argument.
  const auto tool = names_from("kelotool" + tag, 2);
  ASSERT_FALSE(tool.empty());
  EXPECT_THAT(tool, ::testing::Not(::testing::Contains("third" + tag + ".exe")));
  // A wrapper: its name, then the Windows program among its arguments; the plain word is left out.
  EXPECT_THAT(names_from("proton" + tag, 2), ::testing::ElementsAre("proton" + tag, game_name));
  // A Windows path as the program: the text after the last backslash, lower-cased. Its child
  // may still be starting (or a shell may be between fork and exec, briefly listed twice), so
  // wait for the settled list: once as a program, once among the wrapper's arguments.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto list = list_processes();
  while (std::chrono::steady_clock::now() < deadline &&
         (!list || std::count(list->begin(), list->end(), game_name) != 2)) {
    std::this_thread::sleep_for(10ms);
    list = list_processes();
  }
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(std::count(list->begin(), list->end(), game_name), 2);
  EXPECT_THAT(*list, ::testing::Not(::testing::Contains("other" + tag + ".exe")));
  EXPECT_THAT(*list, ::testing::Not(::testing::Contains("waitforexitandrun")));
}

TEST(ListProcesses, FakeProcessFolderWithoutNames) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc / "self");
  testing::write_file(proc / "self" / "cmdline", std::string("bash\0", 5));
  std::filesystem::create_directories(proc / "12");  // kernel thread: empty command line
  testing::write_file(proc / "12" / "cmdline", "");
  std::filesystem::create_directories(proc / "13");  // ended between listing and reading
  std::filesystem::create_directories(proc / "1x");
  testing::write_file(proc / "1x" / "cmdline", std::string("bash\0", 5));
  EXPECT_EQ(list_processes(proc.path()), std::nullopt);

  // Ended while its command line was being read: the open worked, the read fails (the kernel
  // answers "No such process"; a folder in its place fails the same way). Only that one is
  // left out, the list is still read.
  std::filesystem::create_directories(proc / "15" / "cmdline");
  std::filesystem::create_directories(proc / "14");
  testing::write_file(proc / "14" / "cmdline", std::string("/usr/bin/Steam\0\0-silent\0", 24));
  EXPECT_THAT(list_processes(proc.path()), ::testing::Optional(::testing::ElementsAre("steam")));
  EXPECT_EQ(list_processes(proc / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kelo
