// A failed game start through Steam, as the launch receives it: one text, which is also its
// text form (the failure's own text, or "\"{program}\": {system error}").
#pragma once

#include <string>

namespace kelo {

struct GameStartError {
  std::string text;
  friend bool operator==(const GameStartError&, const GameStartError&) = default;
};

inline const std::string& to_string(const GameStartError& e) { return e.text; }

}  // namespace kelo
