/*
 * Gathers facts about the machine from system files, the environment and the `df` program.
 * `system_facts` builds labelled text for reports, while `host_resource_check` fills numbers and
 * lists for the checkup. Both lean on small readers that answer nothing when their source is
 * absent or malformed, so one failed reading leaves the others intact. No state is kept between
 * calls; each call reads afresh.
 */
#include "platform/system_facts.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "platform/child_env.hpp"
#include "platform/child_process.hpp"
#include "platform/network_facts.hpp"
#include "platform/system_file.hpp"

namespace kelo {

namespace {

// Lower case, because `foreign_dlls` lowers each file name before comparing.
constexpr std::string_view foreign_dll_names[] = {"d3d9.dll", "dxgi.dll", "d3d11.dll", "dsound.dll",
                                                  "dinput8.dll"};

std::optional<std::string> read_text(const std::filesystem::path& path) {
  const auto data = read_system_file(path);
  if (!data) return std::nullopt;
  return text::utf8_lossy(*data);
}

// A value that is not valid UTF-8 counts as unset, whereas `read_text` repairs file contents
// instead.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The first PRETTY_NAME line decides, even when its value is empty. PRETTY_NAME="Fedora Linux"
// gives Fedora Linux: 12 characters of key and equals sign go, then the quotes at both ends.
std::optional<std::string> distribution(const std::filesystem::path& os_release) {
  const auto data = read_text(os_release);
  if (!data) return std::nullopt;
  std::string_view rest = *data;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // At the last line `end` is npos and `end + 1` would wrap to 0, restarting the text forever,
    // so the rest is emptied explicitly.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view value = text::trim_unicode_space(line.substr(12));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> session() {
  std::vector<std::string> parts;
  const auto keep = [&](const std::optional<std::string>& v) {
    if (v && !text::trim_unicode_space(*v).empty()) parts.push_back(*v);
  };
  keep(env_text("XDG_SESSION_TYPE"));
  keep(env_text("XDG_CURRENT_DESKTOP"));
  // DISPLAY is consulted only when WAYLAND_DISPLAY is unset, since a Wayland session often sets
  // both for its X11 programs.
  if (const auto wayland = env_text("WAYLAND_DISPLAY")) {
    keep("wayland (" + *wayland + ")");
  } else if (const auto x11 = env_text("DISPLAY")) {
    keep("x11 (" + *x11 + ")");
  }
  if (parts.empty()) return std::nullopt;
  std::string joined = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) joined += " \u00b7 " + parts[i];
  return joined;
}

// Field `index` (0-based) of a line split at white space, as an unsigned number times 1024.
std::optional<std::uint64_t> kib_field(std::string_view line, std::size_t index) {
  std::istringstream fields{std::string(line)};
  std::string field;
  for (std::size_t i = 0; i <= index; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const auto value = parse_u64_text(field);
  // Checked before multiplying, as an unsigned product would wrap silently to a small, believable
  // number.
  if (!value || *value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *value * 1024;
}

std::optional<std::uint64_t> disk_free(const std::filesystem::path& game_dir) {
  ChildCommand command;
  command.program = "df";
  // -P keeps each file system on one line and -k fixes the unit at 1024 bytes. The -- stops a
  // folder name starting with a dash from being read as an option.
  command.args = {"-Pk", "--", game_dir.native()};
  scrub_child_env(command);
  const auto answer = run_captured(command);
  if (!answer || answer->exit_status != 0) return std::nullopt;
  const std::string out = text::utf8_lossy(answer->out);
  const auto first_end = out.find('\n');
  if (first_end == std::string::npos) return std::nullopt;
  std::string_view second = std::string_view(out).substr(first_end + 1);
  second = second.substr(0, second.find('\n'));
  // Field 3 is the available space: "/dev/sda2 100000 40000 60000 40% /" gives 60000 * 1024 =
  // 61440000 bytes.
  return kib_field(second, 3);
}

std::vector<std::string> foreign_dlls(const std::filesystem::path& game_dir) {
  std::vector<std::string> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(game_dir, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A listing error ends the search but keeps the names already found.
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = text::ascii_lower(text::utf8_lossy(it->path().filename().native()));
    if (std::find(std::begin(foreign_dll_names), std::end(foreign_dll_names), name) !=
        std::end(foreign_dll_names)) {
      found.push_back(name);
    }
  }
  // Names differing only in case, such as D3D9.dll and d3d9.dll, can lie side by side here and
  // become equal once lowered. `unique` drops only neighbours, so the sort must come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<std::uint64_t> memory_total(const std::filesystem::path& meminfo) {
  const auto data = read_text(meminfo);
  if (!data) return std::nullopt;
  std::istringstream lines(*data);
  std::string line;
  while (std::getline(lines, line)) {
    // "MemTotal: 16000000 kB" gives field 1 times 1024, 16384000000 bytes.
    if (line.size() > 8 && line.starts_with("MemTotal:")) return kib_field(line, 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gpu_line(const std::filesystem::path& entry) {
  const std::string name = entry.filename().native();
  // The folder also lists connectors such as card0-HDMI-A-1, which the dash rules out, and render
  // nodes such as renderD128, which lack the prefix.
  if (!text::is_valid_utf8(name) || name.size() < 4 || !name.starts_with("card") ||
      name.find('-') != std::string::npos) {
    return std::nullopt;
  }
  const auto vendor_text = read_text(entry / "device" / "vendor");
  if (!vendor_text) return std::nullopt;
  const auto device_text = read_text(entry / "device" / "device");
  if (!device_text) return std::nullopt;
  const std::string vendor(text::trim_unicode_space(*vendor_text));
  const std::string device(text::trim_unicode_space(*device_text));
  // An unlisted vendor keeps its id as its name. A listed one gives, for example, "card0: AMD
  // (0x1002:0x73bf)".
  std::string vendor_name = vendor;
  if (vendor == "0x10de") vendor_name = "NVIDIA";
  if (vendor == "0x1002") vendor_name = "AMD";
  if (vendor == "0x8086") vendor_name = "Intel";
  return name + ": " + vendor_name + " (" + vendor + ":" + device + ")";
}

SystemFacts system_facts(const SystemFiles& files) {
  SystemFacts facts;
  if (auto linux_name = distribution(files.os_release)) facts.emplace_back("linux", std::move(*linux_name));
  if (const auto kernel = read_text(files.kernel_release)) {
    const std::string trimmed(text::trim_unicode_space(*kernel));
    if (!trimmed.empty()) facts.emplace_back("kernel", trimmed);
  }
  if (auto s = session()) facts.emplace_back("session", std::move(*s));
  std::error_code ec;
  std::filesystem::directory_iterator it(files.drm, ec);
  if (!ec) {
    std::vector<std::string> lines;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto line = gpu_line(it->path())) lines.push_back(std::move(*line));
    }
    // Directory order is unspecified, so sorting keeps reports comparable. The order is textual:
    // card10 comes before card2.
    std::sort(lines.begin(), lines.end());
    for (std::string& line : lines) facts.emplace_back("graphics", std::move(line));
  }
  return facts;
}

HostResources host_resource_check(const std::optional<std::filesystem::path>& game_dir,
                                  bool report_missing_service, const SystemFiles& files) {
  HostResources resources;
  // Without a game folder the DLL list stays empty and the free space absent; memory is read
  // regardless.
  if (game_dir) {
    resources.foreign_dlls = foreign_dlls(*game_dir);
    resources.disk_free = disk_free(*game_dir);
  }
  resources.memory_total = memory_total(files.meminfo);
  resources.report_missing_service = report_missing_service;
  return resources;
}

}  // namespace kelo
