// Why a mods job (a Workshop download through the helper process) failed, and how the problems
// rank: a final problem is one that asking Steam again for the same mods cannot mend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelo {

namespace workshop {

struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct SteamUnavailable {
  friend bool operator==(const SteamUnavailable&, const SteamUnavailable&) = default;
};
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
// Steam refused one item with its result code.
struct ItemFailed {
  std::string id;
  std::int32_t result = 0;
  friend bool operator==(const ItemFailed&, const ItemFailed&) = default;
};
struct Stalled {
  friend bool operator==(const Stalled&, const Stalled&) = default;
};
struct HelperFailed {
  friend bool operator==(const HelperFailed&, const HelperFailed&) = default;
};

}  // namespace workshop

using WorkshopProblem = std::variant<workshop::Unsupported, workshop::SteamUnavailable,
                                     workshop::SignedOut, workshop::ItemFailed, workshop::Stalled,
                                     workshop::HelperFailed>;

// Steam's result codes for file not found, access denied and disk full.
inline bool is_final_item_result(std::int32_t result) {
  return result == 9 || result == 15 || result == 54;
}

// Unsupported, or an item refused for a reason that does not pass by itself.
inline bool is_final_problem(const WorkshopProblem& p) {
  if (std::holds_alternative<workshop::Unsupported>(p)) return true;
  if (const auto* item = std::get_if<workshop::ItemFailed>(&p)) return is_final_item_result(item->result);
  return false;
}

// Steam was not there to ask (not running, nobody signed in): worth asking again soon.
inline bool is_transient_problem(const WorkshopProblem& p) {
  return std::holds_alternative<workshop::SteamUnavailable>(p) ||
         std::holds_alternative<workshop::SignedOut>(p);
}

// Which of two problems of one job to keep: the first, unless only the second is final.
inline std::optional<WorkshopProblem> prefer_result(std::optional<WorkshopProblem> first,
                                                    std::optional<WorkshopProblem> second) {
  if (!first) return second;
  if (is_final_problem(*first)) return first;
  if (second && is_final_problem(*second)) return second;
  return first;
}

}  // namespace kelo
