// Fake Steam trees under a temporary home folder, and environment variables set for the length
// of one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

// Sets (or, given nothing, removes) one variable and puts the old value back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes a file, creating its folders.
inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  write_file(p, bytes);
}

// A temporary home folder that HOME points at while the object lives.
class FakeHome {
 public:
  FakeHome() : env_("HOME", dir_.path().string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
  // A Steam root with its steamapps folder at home/relative; returns the root.
  std::filesystem::path steam_root(std::string_view relative) const {
    const auto root = dir_ / relative;
    std::filesystem::create_directories(root / "steamapps");
    return root;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace kelo::testing
