// Makes one system call of the file primitives fail, for the failures a root-run test cannot
// provoke for real. While an `InjectFault` lives, one matching call fails with `err`: the first
// one after `skip` matching calls have been let through. `rearm` and `disarm` change the fault
// while the launcher's threads run (the calls are not swapped then, only the fault they look at).
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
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
inline std::mutex mutex;
inline Fault active{Step::Open};
inline int seen = 0;
inline int failed = 0;

inline bool hit(Step step, const char* path) {
  std::lock_guard lock(mutex);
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

namespace hold_detail {
inline std::mutex mutex;
inline std::condition_variable changed;
inline bool holding = false;
inline Step step = Step::Fsync;
inline int held = 0;
inline std::string filter;

inline void wait_here(Step s, const char* path) {
  std::unique_lock lock(mutex);
  if (!holding || s != step) return;
  if (path && !filter.empty() && std::string(path).find(filter) == std::string::npos) return;
  ++held;
  changed.notify_all();
  changed.wait(lock, [] { return !holding; });
}

// The waiting calls go into the primitives once, before any test starts a thread, and let every
// call through while nothing is held: a table changed while the launcher's threads (the log
// writer, the pool) call through it would be a data race of the test's own making.
inline const bool installed = [] {
  auto& ops = kelo::file_ops();
  ops.fsync = [](int fd) {
    wait_here(Step::Fsync, nullptr);
    return kelo::real_file_ops().fsync(fd);
  };
  ops.unlink = [](const char* p) {
    wait_here(Step::Unlink, p);
    return kelo::real_file_ops().unlink(p);
  };
  ops.rename = [](const char* a, const char* b) {
    wait_here(Step::Rename, b);
    return kelo::real_file_ops().rename(a, b);
  };
  return true;
}();
}  // namespace hold_detail

class InjectFault {
 public:
  explicit InjectFault(Fault f) : saved_(kelo::file_ops()) {
    using namespace fault_detail;
    rearm(std::move(f));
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
    // Calls let through still wait where a `HoldCalls` holds them.
    ops.fsync = [](int fd) {
      if (hit(Step::Fsync, nullptr)) return -1;
      hold_detail::wait_here(Step::Fsync, nullptr);
      return kelo::real_file_ops().fsync(fd);
    };
    ops.close = [](int fd) {
      if (hit(Step::Close, nullptr)) {
        const int err = errno;
        kelo::real_file_ops().close(fd);  // the descriptor is gone either way
        errno = err;
        return -1;
      }
      return kelo::real_file_ops().close(fd);
    };
    ops.rename = [](const char* a, const char* b) {
      if (hit(Step::Rename, b)) return -1;
      hold_detail::wait_here(Step::Rename, b);
      return kelo::real_file_ops().rename(a, b);
    };
    ops.link = [](const char* a, const char* b) {
      return hit(Step::Link, b) ? -1 : kelo::real_file_ops().link(a, b);
    };
    ops.unlink = [](const char* p) {
      if (hit(Step::Unlink, p)) return -1;
      hold_detail::wait_here(Step::Unlink, p);
      return kelo::real_file_ops().unlink(p);
    };
    ops.mkdir = [](const char* p, mode_t m) {
      return hit(Step::Mkdir, p) ? -1 : kelo::real_file_ops().mkdir(p, m);
    };
  }
  ~InjectFault() { kelo::file_ops() = saved_; }
  InjectFault(const InjectFault&) = delete;
  InjectFault& operator=(const InjectFault&) = delete;

  // How many calls were made to fail (since the last `rearm`).
  int failures() const {
    std::lock_guard lock(fault_detail::mutex);
    return fault_detail::failed;
  }
  // From now on `f` is the fault, counted afresh.
  void rearm(Fault f) {
    std::lock_guard lock(fault_detail::mutex);
    fault_detail::active = std::move(f);
    fault_detail::seen = 0;
    fault_detail::failed = 0;
  }
  // From now on no call fails.
  void disarm() { rearm(Fault{Step::Open, std::numeric_limits<int>::max()}); }

 private:
  kelo::FileOps saved_;
};


// Makes the calls of one system call of the file primitives wait, as on a share that stopped
// answering, until `release` (or the end of the object): for work that must outlive its time
// limit without a stand-in library. Only calls whose path contains `path_contains` wait; a call
// without a path (fsync) always matches; a rename matches by the name it gives. Fsync, Unlink
// and Rename can be held.
class HoldCalls {
 public:
  explicit HoldCalls(Step step, std::string path_contains = {}) {
    std::lock_guard lock(hold_detail::mutex);
    hold_detail::holding = true;
    hold_detail::step = step;
    hold_detail::held = 0;
    hold_detail::filter = std::move(path_contains);
  }
  ~HoldCalls() { release(); }
  HoldCalls(const HoldCalls&) = delete;
  HoldCalls& operator=(const HoldCalls&) = delete;

  // True once `n` calls have come to wait (counting those already let go), false after `within`.
  bool wait_held(int n, std::chrono::milliseconds within) {
    std::unique_lock lock(hold_detail::mutex);
    return hold_detail::changed.wait_for(lock, within, [n] { return hold_detail::held >= n; });
  }
  // Lets every waiting call go; later calls no longer wait.
  void release() {
    std::lock_guard lock(hold_detail::mutex);
    hold_detail::holding = false;
    hold_detail::changed.notify_all();
  }
};

}  // namespace kelo::testing
