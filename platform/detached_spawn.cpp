#include "platform/detached_spawn.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "platform/child_env.hpp"
#include "platform/child_process.hpp"

namespace kelo {

namespace {

// Children whose waiter thread could not be started. They are reaped without blocking on the
// next spawn instead; the launcher carries on either way.
std::mutex stray_mutex;
std::vector<pid_t> stray_children;

bool start_waiter_thread(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

namespace detail {

std::size_t reap_stray_children() {
  std::lock_guard lock(stray_mutex);
  std::erase_if(stray_children, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
  return stray_children.size();
}

IoResult<void> spawn_detached_with(ChildCommand command, const WaiterStarter& start_waiter) {
  reap_stray_children();
  scrub_child_env(command);
  auto child = start_child(command, ChildStreams::Null, true);
  if (!child) return tl::unexpected(child.error());
  if (!start_waiter(child->pid)) {
    std::lock_guard lock(stray_mutex);
    stray_children.push_back(child->pid);
  }
  return {};
}

}  // namespace detail

IoResult<void> spawn_detached(ChildCommand command) {
  return detail::spawn_detached_with(std::move(command), start_waiter_thread);
}

}  // namespace kelo
