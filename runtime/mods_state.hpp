// The mods part of the coordinator's state: the Workshop job that asks Steam for the chosen
// server's mods, the progress of each item, and the check of one mod's files. Pure data: read and
// changed on the strand that owns the state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/job_records.hpp"
#include "core/launch_watch.hpp"
#include "core/mods_request.hpp"
#include "core/workshop_problem.hpp"

namespace kelo {

// One Workshop item of a running or finished mods job.
struct ItemProgress {
  std::uint32_t bits = 0;  // Steam's item state bits
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool failed = false;
  friend bool operator==(const ItemProgress&, const ItemProgress&) = default;
};

struct WorkshopHelper;

// The helper job that asks Steam for mods right now.
struct RunningModsJob {
  std::string server_id;
  ModSet mods;
  std::optional<WorkshopProblem> problem;  // the helper's problems so far, the stronger kept
  MonotonicTime last_activity{};
  std::shared_ptr<WorkshopHelper> helper;  // the watch takes a share for each read
  std::uint64_t generation = 0;
  bool done = false;
  friend bool operator==(const RunningModsJob&, const RunningModsJob&) = default;
};

struct ModsJobState {
  std::optional<RunningModsJob> running;
  std::map<std::string, ItemProgress> items;
  std::optional<WorkshopProblem> problem;
  friend bool operator==(const ModsJobState&, const ModsJobState&) = default;
};

struct ModCheckState {
  std::string server_id;
  std::string mod_id;
  std::optional<std::string> local;  // the installed version when the check began
  ModCheckPhase phase = ModCheckPhase::Checking;
  std::vector<ModFault> faults;
  friend bool operator==(const ModCheckState&, const ModCheckState&) = default;
};

struct ModsState {
  ModsJobState job;
  std::optional<std::string> job_server;  // the server the job's items and problem belong to
  std::uint64_t job_generation = 0;       // raised by each job started, so a stale watch ends
  bool available = false;                 // the Workshop can be asked here (the readiness refresh)
  ModsRequest request;                    // what was asked of Steam, and when to ask again
  std::uint32_t requests = 0;             // requests to Steam under way
  bool removing = false;                  // a re-download runs (sent, not ended): it closes and starts Steam
  std::optional<ModCheckState> check;     // the last check of one mod's files
};

}  // namespace kelo
