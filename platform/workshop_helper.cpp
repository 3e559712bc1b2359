/*
 * Runs both ends of a child process: the parent spawns its own executable with pipes on standard
 * input and output, and the child recognises its arguments, writes one answer line and returns to
 * its caller. A reader thread moves the child's output into a shared record, which the progress
 * call empties under a lock. Closing the child's input is the request to stop; a kill follows if
 * it lingers. The handle owns the process, the input pipe and the thread, so destroying it
 * releases them in a fixed order.
 */
#include "platform/workshop_helper.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.hpp"
#include "core/vdf.hpp"
#include "platform/child_command.hpp"
#include "platform/file_ops.hpp"

namespace kelo {

namespace {

// Resets the caller's variable to -1, so a second call on it does nothing rather than close a
// number that has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace detail {

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::thread start_reader_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::thread();
  }
}

bool workshop_helper_dispatch_with(const std::vector<std::string>& args, int out_fd,
                                   const ThreadStarter& start_thread) {
  // The layout matches the argv built in start_workshop_helper: program, flag, folder, then ids
  // from index 3.
  if (args.size() < 3 || args[1] != workshop_helper_flag) return false;
  // A parent that stopped reading must not end the helper by a signal: the write below fails
  // instead, and the helper still exits with its own status.
  std::signal(SIGPIPE, SIG_IGN);
  // args[2] is the game folder; the ids after it are read but there is nothing to do with them.
  std::vector<std::string> ids;
  for (std::size_t i = 3; i < args.size() && ids.size() < helper_ids_limit; ++i) {
    if (text::is_valid_utf8(args[i]) && parse_u64_text(args[i])) ids.push_back(args[i]);
  }
  // Standard input ends when the parent closes it or goes away.
  auto parent_gone = std::make_shared<std::atomic<bool>>(false);
  // The flag is captured as a shared pointer because the detached thread can still be running
  // after this function has returned.
  const bool watching = start_thread([parent_gone] {
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    parent_gone->store(true);
  });
  // Without the watcher the answer is the same: the helper ends right after it.
  (void)watching;
  // Nobody is left to tell when the parent no longer reads.
  (void)write_all(out_fd, helper_line(helper::Fail{workshop::Unsupported{}}) + "\n");
  return true;
}

IoResult<std::unique_ptr<WorkshopHelper>> start_workshop_helper(const std::string& program,
                                                                const std::filesystem::path& game_dir,
                                                                const std::vector<std::string>& mod_ids,
                                                                const ReaderStarter& start_reader) {
  std::vector<std::string> argv{program, std::string(workshop_helper_flag), game_dir.string()};
  std::size_t ids = 0;
  for (const std::string& id : mod_ids) {
    // Only accepted ids count towards the limit: of 300 entries with 50 rejected, the remaining
    // 250 are all passed.
    if (ids == helper_ids_limit) break;
    if (parse_workshop_id(id)) {
      argv.push_back(id);
      ++ids;
    }
  }
  if (ids == 0) return tl::unexpected(io_error("no mods"));

  ChildCommand command;
  command.program = program;
  command.env_changes["SteamAppId"] = "221100";
  command.env_changes["SteamGameId"] = "221100";
  std::vector<std::string> env = child_environment(command, current_environment());

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; the copies that
  // adddup2 makes on 0 and 1 do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return tl::unexpected(io_error_from_errno(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first, since the close calls below may overwrite errno.
    const int err = errno;
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    return tl::unexpected(io_error_from_errno(err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so the pipe ends must be copied to 0 and 1
  // before the closing of everything from 3 up removes the originals.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, game_dir.c_str());
  // Nothing else of the launcher's (sockets, files) reaches the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  // A blocked-signal mask and ignored signals are inherited across exec; the child starts with
  // nothing blocked and SIGPIPE back at its default action.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  // These arrays only point into the strings of argv and env, which must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> c_argv;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  std::vector<char*> c_env;
  for (std::string& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies by now. Were the parent to keep the write end of the output pipe,
  // the reader would never see end of file.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  if (err != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    return tl::unexpected(io_error_from_errno(err));
  }

  // From here the handle owns the child and its input pipe, so an early return stops and reaps the
  // child through the destructor. The output pipe's read end is not part of the handle and has to
  // be closed separately.
  auto helper = std::make_unique<WorkshopHelper>();
  helper->output = std::make_shared<HelperOutput>();
  helper->pid = pid;
  helper->stdin_fd = in_pipe[1];
  const int out_fd = out_pipe[0];
  int stop_pipe[2] = {-1, -1};
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(out_fd);
    return tl::unexpected(io_error_from_errno(err));  // the handle stops the child
  }
  const int stop_fd = stop_pipe[0];
  // Once started, the thread closes out_fd and stop_fd itself, and its own reference keeps the
  // output record alive.
  helper->reader = start_reader([output = helper->output, out_fd, stop_fd] { read_helper_output(out_fd, *output, stop_fd); });
  if (!helper->reader.joinable()) {
    // Without a reader the helper cannot be followed: end it rather than the launcher.
    ::close(out_fd);
    close_fd(stop_pipe[0]);
    close_fd(stop_pipe[1]);
    return tl::unexpected(io_error("failed to spawn thread"));  // the handle stops the child
  }
  helper->reader_stop_fd = stop_pipe[1];
  return helper;
}

}  // namespace detail

bool workshop_helper_dispatch(const std::vector<std::string>& args) {
  return detail::workshop_helper_dispatch_with(args, STDOUT_FILENO, detail::start_detached_thread);
}

IoResult<std::unique_ptr<WorkshopHelper>> run_workshop_helper(const std::filesystem::path& game_dir,
                                                              const std::vector<std::string>& mod_ids) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::unexpected(io_error_from_errno(ec.value()));
  return detail::start_workshop_helper(self.string(), game_dir, mod_ids, detail::start_reader_thread);
}

// Lines and the finished flag are taken under one lock, so when the flag is seen set, no later
// line can arrive. The child is asked about only after that, which means an answer with exited set
// also carries the last lines.
HelperProgress read_workshop_helper_progress(WorkshopHelper& helper) {
  HelperProgress progress;
  bool finished = false;
  {
    std::lock_guard lock(helper.output->mutex);
    // Leaving empty lists behind gives the reader its full limits again until the next call.
    std::vector<helper::Item> items = std::exchange(helper.output->items, {});
    std::vector<HelperLine> events = std::exchange(helper.output->events, {});
    finished = helper.output->finished;
    progress.lines.reserve(items.size() + events.size());
    for (helper::Item& i : items) progress.lines.emplace_back(std::move(i));
    for (HelperLine& e : events) progress.lines.push_back(std::move(e));
  }
  if (!finished) return progress;
  std::lock_guard lock(helper.child_mutex);
  // A reaped pid may be given to another process, so it is never waited for or killed once ended
  // is set.
  if (!helper.ended) {
    int status = 0;
    const pid_t r = ::waitpid(helper.pid, &status, WNOHANG);
    // A child that cannot be asked about counts as ended, so it never keeps a job alive.
    if (r != 0) helper.ended = true;
  }
  progress.exited = helper.ended;
  return progress;
}

// The wait lasts about 2 s (20 times 100 ms) before the kill. A second call is harmless: the input
// is already -1 and ended makes it return.
void stop_workshop_helper(WorkshopHelper& helper) {
  {
    std::lock_guard lock(helper.stdin_mutex);
    close_fd(helper.stdin_fd);
  }
  for (int check = 0; check < 20; ++check) {
    {
      // The lock is held for one check and not through the sleep, so the progress call can run in
      // between and may reap the child first.
      std::lock_guard lock(helper.child_mutex);
      // A pid of -1 has to stop here: waitpid would take it as any child, and kill as every
      // process it may signal.
      if (helper.ended || helper.pid <= 0) return;
      int status = 0;
      if (::waitpid(helper.pid, &status, WNOHANG) != 0) {
        helper.ended = true;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard lock(helper.child_mutex);
  // Another thread may have reaped the child during the last sleep.
  if (helper.ended) return;
  ::kill(helper.pid, SIGKILL);
  int status = 0;
  // This wait blocks until the killed child is reaped, and starts over when a signal interrupts
  // it.
  while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
  }
  helper.ended = true;
}

WorkshopHelper::~WorkshopHelper() {
  stop_workshop_helper(*this);
  // Closing the write end wakes the reader's poll. It must come before the join, which could
  // otherwise wait for as long as some process holds the output open.
  close_fd(reader_stop_fd);
  if (reader.joinable()) reader.join();
}

}  // namespace kelo
