#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/child_command.hpp"
#include "platform/updater.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FixtureAnswer;
using testing::HttpsFixture;
using testing::MinisignKeys;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

void executable(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// A downloaded package on a loopback server, a machine whose administrator prompt runs the
// command it is given (as pkexec does, with a system PATH of its own) and whose installers
// record what they were handed.
struct InstallRig {
  HttpsFixture server;
  MinisignKeys keys;
  TempDir place;
  SharedHttpClient client;
  UpdaterMachine machine;
  Release release;
  std::string package = "package bytes " + std::string(3 << 20, 'p');  // more than one read

  explicit InstallRig(PackageKind kind) {
    HttpClientOptions options;
    options.ca_file = server.ca_file();
    client = *build_http_client(options);
    // The system's own programs, at fixed places of their own; the player's PATH names a folder
    // whose programs must never run as root.
    const fs::path system = place / "system";
    fs::create_directories(system);
    executable(system / "pkexec", "#!/bin/sh\nPATH=/usr/bin:/bin exec \"$@\"\n");
    for (const char* installer : {"dpkg", "rpm"}) {
      executable(system / installer, "#!/bin/sh\necho \"$1 $2\" > '" + (place / "installer-args").string() +
                                          "'\ncat \"$2\" > '" + (place / "installer-file").string() + "'\n");
    }
    const fs::path player_bin = place / "player-bin";
    fs::create_directories(player_bin);
    for (const char* program : {"pkexec", "dpkg", "rpm", "sh", "b2sum", "cat", "mktemp"})
      executable(player_bin / program, "#!/bin/sh\necho \"$0\" >> '" + (place / "player-programs-ran").string() + "'\n");
    machine.kind = kind;
    machine.arch = "x86_64";
    machine.work_root = place / "work";
    fs::create_directories(machine.work_root);
    machine.environment = {"PATH=" + player_bin.string() + ":/usr/bin:/bin"};
    machine.privilege_helper = system / "pkexec";
    machine.installer = system / (kind == PackageKind::Rpm ? "rpm" : "dpkg");
    machine.program = "/usr/bin/kelo-launcher";
    if (kind == PackageKind::AppImage) {
      machine.appimage = place / "KELO.AppImage";
      machine.program = *machine.appimage;
      write_file(*machine.appimage, "old launcher");
    }
    server.on("/pkg", FixtureAnswer::text(200, package));
    release = Release{"0.1.6", server.url("/pkg"), keys.sign(package, "timestamp:1 version:0.1.6")};
  }

  DownloadedPackage download() {
    auto got = download_package(client, release, machine);
    EXPECT_TRUE(got) << got.error();
    return std::move(*got);
  }

  // What ended up installed: the AppImage, or what the system installer was handed.
  std::string installed() {
    if (machine.kind == PackageKind::AppImage) return read_file(*machine.appimage);
    return fs::exists(place / "installer-file") ? read_file(place / "installer-file") : "";
  }
};

// Changes the downloaded file in place, as another program of the same user could.
void tamper(const DownloadedPackage& package) {
  const int fd = ::open(package.file().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "EVIL", 4, 1000), 4);
  ::close(fd);
}

const PackageKind kinds[] = {PackageKind::AppImage, PackageKind::Deb, PackageKind::Rpm};

TEST(InstallPackage, InstallsExactlyTheVerifiedBytes) {
  for (const PackageKind kind : kinds) {
    SCOPED_TRACE(std::string(package_kind_name(kind)));
    InstallRig rig(kind);
    DownloadedPackage package = rig.download();
    ASSERT_TRUE(verify_package(package, rig.release, *parse_minisign_key(rig.keys.public_key_file())));
    const auto installed = install_package(package, rig.machine);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, rig.machine.program);
    EXPECT_TRUE(rig.installed() == rig.package);  // not EXPECT_EQ: megabytes in a failure message
    // Nothing that the player's PATH names ran, with root's rights or without.
    EXPECT_FALSE(fs::exists(rig.place / "player-programs-ran")) << read_file(rig.place / "player-programs-ran");
    if (kind == PackageKind::AppImage) continue;
    // The installer read a copy of its own, not the download in the user's folder, and the
    // copy is gone afterwards.
    const std::string args = read_file(rig.place / "installer-args");
    const std::string flag = kind == PackageKind::Deb ? "-i " : "-U ";
    ASSERT_EQ(args.substr(0, 3), flag);
    const fs::path handed = args.substr(3, args.size() - 4);
    EXPECT_NE(handed, package.file());
    EXPECT_FALSE(handed.string().starts_with(rig.place.path().string()));
    EXPECT_FALSE(fs::exists(handed));
  }
}

TEST(InstallPackage, APackageChangedAfterItsCheckIsNeverInstalled) {
  for (const PackageKind kind : kinds) {
    SCOPED_TRACE(std::string(package_kind_name(kind)));
    InstallRig rig(kind);
    DownloadedPackage package = rig.download();
    ASSERT_TRUE(verify_package(package, rig.release, *parse_minisign_key(rig.keys.public_key_file())));
    tamper(package);
    const auto installed = install_package(package, rig.machine);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the package changed after its check");
    // Compared as a truth: a megabyte package would fill the failure message.
    EXPECT_TRUE(rig.installed() == (kind == PackageKind::AppImage ? "old launcher" : ""));
  }
}

TEST(InstallPackage, APackageThatFailedOrSkippedItsCheckIsRefused) {
  for (const PackageKind kind : kinds) {
    SCOPED_TRACE(std::string(package_kind_name(kind)));
    InstallRig rig(kind);
    DownloadedPackage package = rig.download();
    EXPECT_EQ(install_package(package, rig.machine).error(), "the package has not passed its check");
    tamper(package);
    EXPECT_FALSE(verify_package(package, rig.release, *parse_minisign_key(rig.keys.public_key_file())));
    EXPECT_EQ(install_package(package, rig.machine).error(), "the package has not passed its check");
    // Compared as a truth: a megabyte package would fill the failure message.
    EXPECT_TRUE(rig.installed() == (kind == PackageKind::AppImage ? "old launcher" : ""));
  }
}

// The machine as the launcher finds it: the administrator prompt and the installers are the
// system's own, by fixed path, whatever the player's PATH puts first.
TEST(InstallPackage, TheMachinesPromptAndInstallerAreTheSystemsOwn) {
  const UpdaterMachine machine = updater_machine_from_process();
  EXPECT_EQ(machine.privilege_helper, "/usr/bin/pkexec");
  EXPECT_EQ(machine.installer, machine.kind == PackageKind::Rpm ? "/usr/bin/rpm" : "/usr/bin/dpkg");
}

// Each way the administrator prompt and its script can end, told apart.
TEST(InstallPackage, EachOutcomeOfThePromptHasItsOwnText) {
  struct Case {
    const char* what;
    std::string prompt;     // the stand-in prompt's script; empty: no prompt at that place
    std::string installer;  // the stand-in installer's script; empty: no installer at that place
    std::string want;
  };
  const std::string runs = "#!/bin/sh\nPATH=/usr/bin:/bin exec \"$@\"\n";
  const std::string without_b2sum = "#!/bin/sh\nmkdir -p \"$0.bin\"\n"
                                    "for p in mktemp cat rm printf; do ln -sf \"$(command -v $p)\" \"$0.bin/$p\"; done\n"
                                    "PATH=\"$0.bin\" exec \"$@\"\n";
  const std::string installs = "#!/bin/sh\nexit 0\n";
  const Case cases[] = {
      {"no prompt on the system", "", installs, "no administrator prompt on this system"},
      {"the player dismissed the prompt", "#!/bin/sh\nexit 126\n", installs, "administrator rights were not given"},
      {"not authorised, or the prompt failed", "#!/bin/sh\nexit 127\n", installs, "administrator rights were refused"},
      {"no b2sum for the check", without_b2sum, installs, "the package could not be checked: b2sum is not on this system"},
      {"the installer is not there", runs, "", "the package installer dpkg is not on this system"},
      {"the installer cannot be run", runs, "not executable", "the package installer dpkg could not be run"},
      {"the installer failed", runs, "#!/bin/sh\nexit 2\n", "the package installer failed with status 2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    InstallRig rig(PackageKind::Deb);
    const fs::path system = rig.place / "system";
    fs::remove(system / "pkexec");
    if (!k.prompt.empty()) executable(system / "pkexec", k.prompt);
    fs::remove(system / "dpkg");
    if (k.installer == "not executable") write_file(system / "dpkg", "#!/bin/sh\nexit 0\n");
    else if (!k.installer.empty()) executable(system / "dpkg", k.installer);
    DownloadedPackage package = rig.download();
    ASSERT_TRUE(verify_package(package, rig.release, *parse_minisign_key(rig.keys.public_key_file())));
    const auto installed = install_package(package, rig.machine);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), k.want);
    EXPECT_FALSE(fs::exists(rig.place / "player-programs-ran"));
  }
}

}  // namespace
}  // namespace kelo
