// The self-update's machine side: reading the release manifest, streaming a package into a
// private directory, checking its minisign signature there, and putting exactly the bytes that
// passed the check in place of the installed launcher (an AppImage by an atomic rename, a Debian
// or RPM package through the system's installer behind the graphical administrator prompt),
// then starting the new program. The check records the BLAKE2b-512 digest of the bytes it read;
// whatever is installed is compared with it first, so a file changed after its check is never
// installed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/minisign.hpp"
#include "core/release.hpp"
#include "platform/http_client.hpp"

namespace kelo {

// What the updater needs of this machine and this installation. Tests replace any part.
struct UpdaterMachine {
  PackageKind kind = PackageKind::AppImage;
  std::string arch;                            // "x86_64", "aarch64", ...
  std::optional<std::filesystem::path> appimage;  // the running AppImage ($APPIMAGE)
  std::filesystem::path program;               // the running program's file, started again after a package install
  std::filesystem::path work_root;             // where the private download directories are made
  std::uint64_t package_cap = 512ull << 20;    // largest package accepted
  std::chrono::milliseconds request_timeout = std::chrono::seconds(1800);
  // The administrator prompt and the system's package installer, by fixed path: what runs as root
  // is never found through the player's PATH, which a folder the player writes may lead.
  std::filesystem::path privilege_helper = "/usr/bin/pkexec";
  std::filesystem::path installer;  // "/usr/bin/dpkg" or "/usr/bin/rpm" for a package
  // The environment the prompt is started with (its display); the prompt gives root its own.
  std::vector<std::string> environment;
  // Starts the program at the path in place of this process: nothing when the restart is under
  // way (the process is replaced, or will be as it exits), else the failure's text.
  std::function<std::optional<std::string>(const std::filesystem::path&)> restart;
};

// This process's installation: an AppImage when $APPIMAGE names a file, else a Debian package
// when /usr/bin/dpkg is present, else RPM; downloads under $XDG_RUNTIME_DIR (or the temporary
// directory).
UpdaterMachine updater_machine_from_process();

// Largest manifest read.
inline constexpr std::uint64_t manifest_cap = 1u << 20;

// Fetches and reads the manifest: the release for this machine that is newer than `current`,
// none, or the failure's text. The placement rule is the caller's.
tl::expected<std::optional<Release>, std::string> fetch_release(const SharedHttpClient& client,
                                                                const std::string& manifest_url,
                                                                const std::string& current,
                                                                const UpdaterMachine& machine,
                                                                std::stop_token stop = {});

// A package on disk in a directory only this user can enter, open for as long as the value
// lives; the directory goes with it.
class DownloadedPackage {
 public:
  DownloadedPackage() = default;
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const std::filesystem::path& file() const { return file_; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // The BLAKE2b-512 digest of the bytes `verify_package` accepted; none before that.
  const std::optional<std::array<std::uint8_t, 64>>& verified_digest() const { return verified_; }

 private:
  friend tl::expected<DownloadedPackage, std::string> download_package(const SharedHttpClient&, const Release&,
                                                                       const UpdaterMachine&, std::stop_token);
  friend tl::expected<void, std::string> verify_package(DownloadedPackage&, const Release&, const MinisignKey&);
  void release();
  std::filesystem::path dir_;
  std::filesystem::path file_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::optional<std::array<std::uint8_t, 64>> verified_;
};

// Streams the release's package into a new private (0700) directory under the machine's work
// root, at most `package_cap` bytes. Failures: "Download request failed with status: {}", "the
// package is larger than {} bytes", the transfer's or the file system's text.
tl::expected<DownloadedPackage, std::string> download_package(const SharedHttpClient& client, const Release& release,
                                                              const UpdaterMachine& machine, std::stop_token stop = {});

// Checks the downloaded file's signature with `key`, and that the signature names the release's
// version; on success records the digest of the bytes it checked.
tl::expected<void, std::string> verify_package(DownloadedPackage& package, const Release& release,
                                               const MinisignKey& key);

// Puts the verified package in place; answers the path of the program to start. An AppImage is
// copied next to the running one and renamed over it once the copy's digest is the verified one.
// A package goes to "pkexec" with a fixed argument vector: "/bin/sh" runs a fixed script as the
// administrator that copies the package from its standard input (the open download) into a new
// directory of its own, compares the copy's digest with the verified one and only then hands the
// copy to "dpkg" "-i" or "rpm" "-U". A package that was not verified is refused.
tl::expected<std::filesystem::path, std::string> install_package(const DownloadedPackage& package,
                                                                 const UpdaterMachine& machine);

}  // namespace kelo
