// Short descriptions of the machine for the diagnostics report and the checkup's log line, and
// the numbers and lists the checkup turns into findings. Readers only: every value that cannot
// be read is left out. The system files are parameters so that tests can hand in fake ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/job_records.hpp"

namespace kelo {

// (key, value) pairs: "linux", "kernel", "session", then one "graphics" per card.
using SystemFacts = std::vector<std::pair<std::string, std::string>>;

struct SystemFiles {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path kernel_release = "/proc/sys/kernel/osrelease";
  std::filesystem::path drm = "/sys/class/drm";
  std::filesystem::path meminfo = "/proc/meminfo";
};

SystemFacts system_facts(const SystemFiles& files = {});

// The line of one entry of the graphics folder: "{card}: {vendor} ({vendor id}:{device id})".
std::optional<std::string> gpu_line(const std::filesystem::path& entry);

// The game's own state report, where the system has one.
struct GameState {
  std::uint8_t state = 0;
  std::uint64_t counter = 0;
  friend bool operator==(const GameState&, const GameState&) = default;
};

struct HostResources {
  std::optional<std::uint64_t> disk_free;     // bytes free where the game folder lies
  std::optional<std::uint64_t> memory_total;  // bytes
  std::vector<std::string> foreign_dlls;      // injectable DLLs found in the game folder
  std::vector<std::string> firewall_blocks;   // no source on this system
  std::vector<std::pair<std::string, std::string>> damaged_mods;  // filled by the checkup
  std::vector<std::string> defender_threats;                      // no source on this system
  std::vector<std::string> folder_access_blocked;                 // no source on this system
  std::optional<GameState> game_state;  // no source on this system
  bool report_missing_service = false;
  std::optional<bool> page_file;
  std::optional<bool> documents_in_cloud;
  std::optional<ServiceState> battleye_service;  // no source on this system
};

// `game_dir` is the game folder of the installed game, when there is one.
HostResources host_resource_check(const std::optional<std::filesystem::path>& game_dir,
                                  bool report_missing_service, const SystemFiles& files = {});

}  // namespace kelo
