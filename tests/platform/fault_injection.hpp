// Makes one system call of the file primitives fail, for the failures a root-run test cannot
// provoke for real. While an `InjectFault` lives, one matching call fails with `err`: the first
// one after `skip` matching calls have been let through.
#pragma once

#include <cerrno>
#include <string>

#include "platform/file_ops.hpp"

namespace kelo::testing {

enum class Step { Mkdir, Open, Read, Write, Fsync, Close, Rename, Link, Unlink };

struct Fault {
  Step step;
  // Matching calls let through before the failing one.
  int skip = 0;
  // For calls that take a path: only paths containing this text match (empty: every path).
  std::string path_contains{};
  int err = EIO;
};

namespace fault_detail {
inline Fault active{Step::Open};
inline int seen = 0;
inline int failed = 0;

inline bool hit(Step step, const char* path) {
  if (active.step != step) return false;
  if (path && !active.path_contains.empty() &&
      std::string(path).find(active.path_contains) == std::string::npos)
    return false;
  if (seen++ != active.skip) return false;
  ++failed;
  errno = active.err;
  return true;
}
}  // namespace fault_detail

class InjectFault {
 public:
  explicit InjectFault(Fault f) : saved_(kelo::file_ops()) {
    using namespace fault_detail;
    active = std::move(f);
    seen = 0;
    failed = 0;
    auto& ops = kelo::file_ops();
    ops.open = [](const char* p, int fl, mode_t m) {
      return hit(Step::Open, p) ? -1 : kelo::real_file_ops().open(p, fl, m);
    };
    ops.read = [](int fd, void* b, std::size_t n) -> ssize_t {
      return hit(Step::Read, nullptr) ? -1 : kelo::real_file_ops().read(fd, b, n);
    };
    ops.write = [](int fd, const void* b, std::size_t n) -> ssize_t {
      return hit(Step::Write, nullptr) ? -1 : kelo::real_file_ops().write(fd, b, n);
    };
    ops.fsync = [](int fd) { return hit(Step::Fsync, nullptr) ? -1 : kelo::real_file_ops().fsync(fd); };
    ops.close = [](int fd) {
      if (hit(Step::Close, nullptr)) {
        kelo::real_file_ops().close(fd);  // the descriptor is gone either way
        errno = active.err;
        return -1;
      }
      return kelo::real_file_ops().close(fd);
    };
    ops.rename = [](const char* a, const char* b) {
      return hit(Step::Rename, b) ? -1 : kelo::real_file_ops().rename(a, b);
    };
    ops.link = [](const char* a, const char* b) {
      return hit(Step::Link, b) ? -1 : kelo::real_file_ops().link(a, b);
    };
    ops.unlink = [](const char* p) { return hit(Step::Unlink, p) ? -1 : kelo::real_file_ops().unlink(p); };
    ops.mkdir = [](const char* p, mode_t m) {
      return hit(Step::Mkdir, p) ? -1 : kelo::real_file_ops().mkdir(p, m);
    };
  }
  ~InjectFault() { kelo::file_ops() = saved_; }
  InjectFault(const InjectFault&) = delete;
  InjectFault& operator=(const InjectFault&) = delete;

  // How many calls were made to fail.
  int failures() const { return fault_detail::failed; }

 private:
  kelo::FileOps saved_;
};

}  // namespace kelo::testing
