/*
 * Starts child processes with `posix_spawn` and collects their output. `start_child` builds the
 * child's environment, finds the program in it and wires up the standard streams; the two
 * capturing functions call it, read the pipe until its end and then reap the process. Reading
 * comes before waiting, since a child that fills the pipe would otherwise block and never exit.
 * Whoever calls `start_child` directly takes over the process id and the pipe's read end, and has
 * to reap the one and close the other.
 */
#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo {

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

// A changed name is first left out of the inherited entries and then added at the end if it has a
// value. With PATH=/a and HOME=/h inherited and PATH changed to /b, the result is HOME=/h,
// PATH=/b.
std::vector<std::string> child_environment(const ChildCommand& command,
                                           const std::vector<std::string>& inherited) {
  std::vector<std::string> result;
  result.reserve(inherited.size() + command.env_changes.size());
  for (const std::string& entry : inherited) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq == std::string::npos ? entry.size() : eq);
    if (command.env_changes.count(name) != 0) continue;
    result.push_back(entry);
  }
  for (const auto& [name, value] : command.env_changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& child_env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = "/bin:/usr/bin";
  for (const std::string& entry : child_env) {
    if (entry.starts_with("PATH=")) {
      path = std::string_view(entry).substr(5);
      break;
    }
  }
  std::size_t start = 0;
  // The `<=` lets an empty last piece count. An empty piece means the current directory, by PATH's
  // usual rule: "/opt/bin::/usr/bin" is tried as /opt/bin, "." and /usr/bin.
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// C views of the argument and environment vectors, alive as long as the strings they show.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

IoResult<StartedChild> start_child(const ChildCommand& command, ChildStreams streams,
                                   bool own_group) {
  std::vector<std::string> env = child_environment(command, current_environment());
  // Searched here, with the child's PATH, because `posix_spawn` itself does no search.
  const auto file = find_program(command.program, env);
  if (!file) return tl::unexpected(io_error_from_errno(ENOENT));

  std::vector<std::string> argv;
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of other programs started at the same time; one holding the
  // write end would delay the end of file.
  if (streams == ChildStreams::PipedOutput && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return tl::unexpected(io_error_from_errno(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, command.input_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (streams == ChildStreams::PipedOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A child gets its three standard streams and nothing else: without this it would hold on to
  // whatever the launcher has open without close-on-exec at that moment (a request's socket, the
  // HTTP library's wake-up pair), keeping connections alive after the launcher lets go of them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    // Group 0 means a new group with the child's own id, which is what lets `run_captured_within`
    // kill by the negative id.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A launcher that ignores SIGPIPE must not hand that to its children.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, file->c_str(), &actions, &attr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The launcher's copy of the write end has to go, or reading would never reach the end of the
  // output.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (err != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return tl::unexpected(io_error_from_errno(err));
  }
  return StartedChild{pid, pipe_fds[0]};
}

IoResult<ChildOutput> run_captured(const ChildCommand& command) {
  auto child = start_child(command, ChildStreams::PipedOutput, false);
  if (!child) return tl::unexpected(child.error());
  ChildOutput result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child->out_fd, buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(child->out_fd);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Three outcomes: an IoResult error if the child did not start, its output if it ended in time,
// and nothing if it was killed for passing the deadline or `output_limit`, or because `poll`
// failed. Output over the limit is dropped, not cut.
std::optional<IoResult<ChildOutput>> run_captured_within(const ChildCommand& command,
                                                         std::chrono::milliseconds limit,
                                                         std::size_t output_limit) {
  // Its own process group, so that whatever it started goes with it when it is killed.
  auto child = start_child(command, ChildStreams::PipedOutput, true);
  if (!child) return IoResult<ChildOutput>(tl::unexpected(child.error()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never below 0, because `poll` takes a negative time as no limit.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  // The negative id sends the signal to the whole group. The wait afterwards leaves no zombie
  // behind.
  const auto kill_child = [&] {
    ::kill(-child->pid, SIGKILL);
    ::close(child->out_fd);
    while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  ChildOutput result;
  char buffer[4096];
  for (;;) {
    pollfd p{child->out_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill_child();
      return std::nullopt;
    }
    const ssize_t n = ::read(child->out_fd, buffer, sizeof buffer);
    if (n > 0) {
      // The output held never exceeds the limit, so the subtraction cannot wrap. With a limit of
      // 10000 and 8192 bytes held, 1808 more are accepted and 1809 kill the child.
      if (static_cast<std::size_t>(n) > output_limit - result.out.size()) {
        kill_child();
        return std::nullopt;
      }
      result.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Its output is closed; it still has to end before the deadline.
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so that the deadline can be checked every 2 ms or
    // so; a child may close its output and keep running.
    const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) break;
    if (done < 0 && errno != EINTR) break;
    if (remaining_ms() == 0) {
      kill_child();
      return std::nullopt;
    }
    ::usleep(2000);
  }
  ::close(child->out_fd);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return IoResult<ChildOutput>(std::move(result));
}

}  // namespace kelo
