// The machine, Steam and game facts of the diagnostics report, in the report's order. Every fact
// has a fallback ("unknown", "not found") or is left out; nothing here fails. The places read
// are parameters so that tests can hand in a fake home, process tree and system files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data_home.hpp"
#include "platform/system_facts.hpp"

namespace kelo {

struct ReportPlaces {
  std::filesystem::path proc_root = "/proc";
  // Where Steam is looked for; the HOME folder when not given.
  std::optional<std::filesystem::path> home;
  std::filesystem::path max_map_count = "/proc/sys/vm/max_map_count";
  SystemFiles system;
};

std::vector<std::pair<std::string, std::string>> diagnostics_facts(const DataHome& data,
                                                                   const ReportPlaces& places = {});

}  // namespace kelo
