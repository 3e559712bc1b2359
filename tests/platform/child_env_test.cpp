/*
 * Checks which of the launcher's variables a child process inherits when the launcher runs from an
 * AppImage. scrub_child_env notes its removals and rewrites in the command, and child_environment
 * applies them to the launcher's list; the table test compares the outcome of both steps. The last
 * test uses the real process environment to show that scrubbing changes the command alone.
 */
#include "platform/child_env.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"

namespace kelo {
namespace {

using Env = std::vector<std::string>;

// The environment a child would start with, given the launcher's environment.
Env child_env_for(const Env& launcher) {
  ChildCommand command;
  // Only the environment is worked out; the program is not started.
  command.program = "true";
  scrub_child_env(command, launcher);
  auto env = child_environment(command, launcher);
  // Sorted here and in the test, so the order of the variables does not matter.
  std::sort(env.begin(), env.end());
  return env;
}

struct ScrubCase {
  const char* name;
  Env launcher;
  Env child;
};

TEST(ScrubChildEnv, RemovesTheAppImageTracesOnly) {
  // List variables are judged piece by piece: PATH loses its pieces inside the mount folder and
  // keeps the rest, and empty pieces go too, so "share::/usr/share" becomes "share:/usr/share". A
  // variable left with no piece is removed instead of being set empty. The match must end at a
  // folder boundary: with APPDIR /tmp/.mount_Kelo1, ROOT naming that very folder goes, but
  // /tmp/.mount_Kelo1x/bin stays.
  const ScrubCase cases[] = {
      {"no APPDIR: everything inherited",
       {"GTK_THEME=Adwaita:dark", "APPIMAGE=/home/u/k.AppImage", "ARGV0=k", "OWD=/home/u",
        "PATH=/usr/bin"},
       {"APPIMAGE=/home/u/k.AppImage", "ARGV0=k", "GTK_THEME=Adwaita:dark", "OWD=/home/u",
        "PATH=/usr/bin"}},
      {"mount folder with trailing slash; PATH keeps the system folders",
       {"APPDIR=/tmp/.mount_k/", "PATH=/tmp/.mount_k/usr/bin:/usr/bin:/bin"},
       {"PATH=/usr/bin:/bin"}},
      {"a value only inside the mount is removed; a longer piece mentioning it stays",
       {"APPDIR=/tmp/.mount_k", "LD_LIBRARY_PATH=/tmp/.mount_k/usr/lib",
        "XDG_DATA_DIRS=/opt/x/tmp/.mount_k/share::/usr/share", "HOME=/home/u"},
       {"HOME=/home/u", "XDG_DATA_DIRS=/opt/x/tmp/.mount_k/share:/usr/share"}},
      {"AppImage variables and the dark theme go; other themes stay",
       {"APPDIR=/tmp/.mount_k", "APPIMAGE=/a", "ARGV0=k", "OWD=/o", "GTK_THEME=Adwaita:dark"},
       {}},
      {"theme name alone is inherited", {"APPDIR=/tmp/.mount_k", "GTK_THEME=Adwaita"},
       {"GTK_THEME=Adwaita"}},
      {"capital D is inherited", {"APPDIR=/tmp/.mount_k", "GTK_THEME=Adwaita:Dark"},
       {"GTK_THEME=Adwaita:Dark"}},
      {"APPDIR that is not UTF-8 changes nothing", {"APPDIR=/tmp/\xff", "ARGV0=k"},
       {"APPDIR=/tmp/\xff", "ARGV0=k"}},
      {"a variable that is not UTF-8 is inherited unchanged",
       {"APPDIR=/m", "BIN=/m/\xff", "PATH=/m/bin:/usr/bin"}, {"BIN=/m/\xff", "PATH=/usr/bin"}},
      {"only paths inside the mount folder go, not those of a folder sharing its name's start",
       {"APPDIR=/tmp/.mount_Kelo1", "BIN=/tmp/.mount_Kelo1x/bin", "ROOT=/tmp/.mount_Kelo1",
        "PATH=/tmp/.mount_Kelo1/usr/bin:/tmp/.mount_Kelo1x/bin:/tmp/.mount_Kelo10:/usr/bin"},
       {"BIN=/tmp/.mount_Kelo1x/bin", "PATH=/tmp/.mount_Kelo1x/bin:/tmp/.mount_Kelo10:/usr/bin"}},
      {"APPDIR of only '/' strips no ordinary variable",
       {"APPDIR=/", "PATH=/usr/bin", "APPIMAGE=/a"}, {"APPDIR=/", "PATH=/usr/bin"}},
  };
  for (const ScrubCase& c : cases) {
    SCOPED_TRACE(c.name);
    Env expected = c.child;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(child_env_for(c.launcher), expected);
  }
}

TEST(ScrubChildEnv, LeavesTheLauncherEnvironmentAlone) {
  ::setenv("APPDIR", "/tmp/.mount_scrubtest", 1);
  ::setenv("APPIMAGE", "/x.AppImage", 1);
  ChildCommand command;
  scrub_child_env(command);
  EXPECT_STREQ(::getenv("APPIMAGE"), "/x.AppImage");
  EXPECT_STREQ(::getenv("APPDIR"), "/tmp/.mount_scrubtest");
  // An entry holding nullopt means the variable is removed for the child; at() throws if scrubbing
  // recorded no entry.
  EXPECT_EQ(command.env_changes.at("APPIMAGE"), std::nullopt);
  EXPECT_EQ(command.env_changes.at("APPDIR"), std::nullopt);
  ::unsetenv("APPDIR");
  ::unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace kelo
