#include "platform/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/child_command.hpp"
#include "platform/child_process.hpp"

namespace kelo {
namespace {

std::string errno_text(std::string_view what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

// Reads `size` bytes at `offset` of `fd` into `out`; false on a read error or a short file.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t chunk = 1u << 20;

std::string_view file_suffix(PackageKind kind) {
  switch (kind) {
    case PackageKind::AppImage: return ".AppImage";
    case PackageKind::Deb: return ".deb";
    case PackageKind::Rpm: return ".rpm";
  }
  return "";
}

std::string hex(const std::array<std::uint8_t, 64>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

constexpr std::string_view changed_after_check = "the package changed after its check";

std::optional<std::string> exec_program(const std::filesystem::path& program) {
  const std::string file = program.string();
  char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
  ::execv(file.c_str(), argv);
  return errno_text(fmt::format("cannot start {}", file), errno);
}

tl::expected<std::filesystem::path, std::string> replace_appimage(const DownloadedPackage& package,
                                                                  const std::filesystem::path& target) {
  // Written next to the target so that the rename stays on one file system and is atomic: the
  // old program stays whole until the new one is complete on disk.
  std::string temp = (target.parent_path() / fmt::format(".{}.update-XXXXXX", target.filename().string())).string();
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return tl::unexpected(errno_text("cannot write next to the AppImage", errno));
  const auto fail = [&](std::string text) {
    ::close(out);
    ::unlink(temp.c_str());
    return tl::unexpected(std::move(text));
  };
  std::string buffer;
  Blake2b512 copied;
  for (std::uint64_t at = 0; at < package.size(); at += chunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, package.size() - at));
    if (!read_at(package.fd(), at, n, buffer)) return fail("cannot read the downloaded package");
    copied.update(buffer);
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(errno_text("cannot write the new AppImage", w < 0 ? errno : EIO));
      done += static_cast<std::size_t>(w);
    }
  }
  // The download is read again for the copy: only the bytes that passed the check may replace
  // the launcher.
  if (copied.finish() != *package.verified_digest()) return fail(std::string(changed_after_check));
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0) return fail(errno_text("cannot write the new AppImage", errno));
  if (::close(out) != 0) {
    ::unlink(temp.c_str());
    return tl::unexpected(errno_text("cannot write the new AppImage", errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(errno_text("cannot replace the AppImage", err));
  }
  return target;
}

// Run by the administrator prompt as root, with the PATH the prompt gives root: $1 the installer
// (an absolute path), $2 its install flag, $3 the verified digest, $4 the file name's suffix;
// standard input is the downloaded package. The download lies in a folder the user owns, so the
// installer must not read it there: the copy is root's own, and it is installed only when it
// holds exactly the bytes that passed the check. Its own ends are 90 to 94, so that the prompt's
// 126 and 127 (dismissed, refused) are never mistaken for the shell's (not runnable, not found).
constexpr std::string_view install_script =
    "umask 077\n"
    "command -v b2sum >/dev/null 2>&1 || exit 92\n"
    "dir=$(mktemp -d) || exit 90\n"
    "file=\"$dir/package$4\"\n"
    "if ! cat > \"$file\"; then rm -rf \"$dir\"; exit 90; fi\n"
    "if ! printf '%s  %s\\n' \"$3\" \"$file\" | b2sum --check --status; then rm -rf \"$dir\"; exit 91; fi\n"
    "\"$1\" \"$2\" \"$file\"\n"
    "status=$?\n"
    "rm -rf \"$dir\"\n"
    "case $status in 126) exit 93 ;; 127) exit 94 ;; esac\n"
    "exit $status\n";

tl::expected<std::filesystem::path, std::string> install_through_helper(const DownloadedPackage& package,
                                                                        const UpdaterMachine& machine) {
  // Only the graphical prompt is used: a password never passes through the launcher. It and the
  // installer are the system's own (fixed paths); none is looked for elsewhere when absent.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(machine.privilege_helper, ec))
    return tl::unexpected(std::string("no administrator prompt on this system"));
  const std::string installer_name = machine.installer.filename().string();
  // A reading descriptor of its own, at the start of the file, for the helper's standard input.
  const int input = ::open(fmt::format("/proc/self/fd/{}", package.fd()).c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return tl::unexpected(errno_text("cannot read the downloaded package", errno));
  ChildCommand command;
  command.program = machine.privilege_helper.string();
  command.args = {"/bin/sh",
                  "-c",
                  std::string(install_script),
                  "kelo-install",
                  machine.installer.string(),
                  machine.kind == PackageKind::Deb ? "-i" : "-U",
                  hex(*package.verified_digest()),
                  std::string(file_suffix(machine.kind))};
  command.input_fd = input;
  auto ran = run_captured(command);
  ::close(input);
  if (!ran) return tl::unexpected(fmt::format("the package installer could not start: {}", ran.error().text));
  switch (ran->exit_status) {
    case 0: return machine.program;
    case 90: return tl::unexpected(std::string("the package could not be copied for the installer"));
    case 91: return tl::unexpected(std::string(changed_after_check));
    case 92: return tl::unexpected(std::string("the package could not be checked: b2sum is not on this system"));
    case 93: return tl::unexpected(fmt::format("the package installer {} could not be run", installer_name));
    case 94: return tl::unexpected(fmt::format("the package installer {} is not on this system", installer_name));
    // The prompt's own: dismissed, and not authorised (or no agent to ask).
    case 126: return tl::unexpected(std::string("administrator rights were not given"));
    case 127: return tl::unexpected(std::string("administrator rights were refused"));
    default: return tl::unexpected(fmt::format("the package installer failed with status {}", ran->exit_status));
  }
}

}  // namespace

UpdaterMachine updater_machine_from_process() {
  UpdaterMachine machine;
  machine.environment = current_environment();
  struct utsname names {};
  machine.arch = ::uname(&names) == 0 ? names.machine : "x86_64";
  std::error_code ec;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage &&
                                                      std::filesystem::is_regular_file(appimage, ec)) {
    machine.kind = PackageKind::AppImage;
    machine.appimage = appimage;
  } else if (std::filesystem::exists("/usr/bin/dpkg", ec)) {
    machine.kind = PackageKind::Deb;
  } else {
    machine.kind = PackageKind::Rpm;
  }
  machine.installer = machine.kind == PackageKind::Rpm ? "/usr/bin/rpm" : "/usr/bin/dpkg";
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // After a package replaced the file, the link names the old, unlinked one.
  if (constexpr std::string_view deleted = " (deleted)"; self.ends_with(deleted)) self.resize(self.size() - deleted.size());
  machine.program = machine.appimage.value_or(std::filesystem::path(self));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  machine.work_root = runtime && *runtime && std::filesystem::is_directory(runtime, ec)
                          ? std::filesystem::path(runtime)
                          : std::filesystem::temp_directory_path(ec);
  machine.restart = exec_program;
  return machine;
}

tl::expected<std::optional<Release>, std::string> fetch_release(const SharedHttpClient& client,
                                                                const std::string& manifest_url,
                                                                const std::string& current,
                                                                const UpdaterMachine& machine,
                                                                std::stop_token stop) {
  auto body = http_get(client, manifest_url, manifest_cap, std::move(stop));
  if (!body) return tl::unexpected(fmt::format("release manifest: {}", http_failure_text(body.error())));
  if (!*body) return tl::unexpected(std::string("release manifest: not found"));
  return read_release_manifest(**body, current, machine.arch, machine.kind);
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept { *this = std::move(other); }

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::exchange(other.dir_, {});
    file_ = std::exchange(other.file_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    verified_ = std::exchange(other.verified_, std::nullopt);
  }
  return *this;
}

DownloadedPackage::~DownloadedPackage() { release(); }

void DownloadedPackage::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

tl::expected<DownloadedPackage, std::string> download_package(const SharedHttpClient& client, const Release& release,
                                                              const UpdaterMachine& machine, std::stop_token stop) {
  DownloadedPackage package;
  std::string dir = (machine.work_root / "kelo-update-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return tl::unexpected(errno_text("cannot make the download directory", errno));
  package.dir_ = dir;  // mkdtemp makes it 0700
  package.file_ = package.dir_ / fmt::format("package{}", file_suffix(machine.kind));
  package.fd_ = ::open(package.file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (package.fd_ < 0) return tl::unexpected(errno_text("cannot write the download", errno));
  auto got = http_download(client, release.url, package.fd_, machine.package_cap, machine.request_timeout,
                           std::move(stop));
  if (!got) {
    const HttpFailure& f = got.error();
    if (f.kind == HttpFailureKind::HttpStatus)
      return tl::unexpected(fmt::format("Download request failed with status: {}", f.status));
    if (f.kind == HttpFailureKind::TooLarge)
      return tl::unexpected(fmt::format("the package is larger than {} bytes", machine.package_cap));
    return tl::unexpected(fmt::format("download: {}", http_failure_text(f)));
  }
  package.size_ = *got;
  return package;
}

tl::expected<void, std::string> verify_package(DownloadedPackage& package, const Release& release,
                                               const MinisignKey& key) {
  package.verified_.reset();
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return tl::unexpected(signature.error());
  // One reading of the file gives both what the signature covers and the digest that the
  // install compares its own copy with.
  Blake2b512 hash;
  std::string whole;
  std::string buffer;
  for (std::uint64_t at = 0; at < package.size(); at += chunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, package.size() - at));
    if (!read_at(package.fd(), at, n, buffer)) return tl::unexpected(std::string("cannot read the downloaded package"));
    hash.update(buffer);
    if (!signature->prehashed) whole += buffer;
  }
  const auto digest = hash.finish();
  const std::string_view signed_bytes =
      signature->prehashed ? std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())
                           : std::string_view(whole);
  if (auto ok = verify_minisign(key, *signature, signed_bytes); !ok) return ok;
  const auto version = signed_version(*signature);
  if (!version) return tl::unexpected(std::string("the package's signature names no version"));
  if (*version != release.version)
    return tl::unexpected(fmt::format("the package was signed for version {}, not {}", *version, release.version));
  package.verified_ = digest;
  return {};
}

tl::expected<std::filesystem::path, std::string> install_package(const DownloadedPackage& package,
                                                                 const UpdaterMachine& machine) {
  if (!package.verified_digest()) return tl::unexpected(std::string("the package has not passed its check"));
  if (machine.kind == PackageKind::AppImage) {
    if (!machine.appimage) return tl::unexpected(std::string("no running AppImage to replace"));
    return replace_appimage(package, *machine.appimage);
  }
  return install_through_helper(package, machine);
}

}  // namespace kelo
