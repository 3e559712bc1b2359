// The Workshop helper: the launcher's own executable started with "--workshop-helper", the game
// folder and the mod ids. It reports on its standard output in status lines; the parent reads
// them on a thread that the helper's handle owns, and stops the helper when the job ends. In this system the helper
// mode downloads nothing: it answers that it is unsupported and ends with status 3.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/io_error.hpp"
#include "core/workshop_helper_line.hpp"
#include "platform/workshop_helper_output.hpp"

namespace kelo {

inline constexpr std::string_view workshop_helper_flag = "--workshop-helper";
// The exit status of the helper mode, whatever happened.
inline constexpr int workshop_helper_exit_status = 3;
// At most this many mod ids are passed to one helper.
inline constexpr std::size_t helper_ids_limit = 256;

// Runs the helper mode when `args` (the program's arguments, the program name first) ask for it:
// "--workshop-helper" followed by the game folder and any ids. Answers whether it ran; the
// caller then exits with workshop_helper_exit_status at once.
bool workshop_helper_dispatch(const std::vector<std::string>& args);

// The parent's handle to one running helper. Discarding it stops the helper.
struct WorkshopHelper {
  std::shared_ptr<HelperOutput> output;  // shared with the reader thread

  std::mutex child_mutex;
  pid_t pid = -1;
  bool ended = false;  // the child has been reaped (or can no longer be asked)

  std::mutex stdin_mutex;
  int stdin_fd = -1;  // write end of the child's standard input; -1 once closed

  // The thread that reads the child's output, and the write end of the pipe that tells it to
  // end: a process the helper left behind may hold that output open long after the helper.
  std::thread reader;
  int reader_stop_fd = -1;

  WorkshopHelper() = default;
  WorkshopHelper(const WorkshopHelper&) = delete;
  WorkshopHelper& operator=(const WorkshopHelper&) = delete;
  // Stops the helper, then ends and joins the reader.
  ~WorkshopHelper();
};

struct HelperProgress {
  std::vector<HelperLine> lines;  // the items first, then the events
  bool exited = false;
};

// Starts the running executable as a helper for the valid ids among `mod_ids` (at most 256),
// in `game_dir`. Fails with "no mods" when there is no valid id.
IoResult<std::unique_ptr<WorkshopHelper>> run_workshop_helper(const std::filesystem::path& game_dir,
                                                              const std::vector<std::string>& mod_ids);

// Takes what the reader collected since the last call; `exited` once the output has ended and
// the child is gone.
HelperProgress read_workshop_helper_progress(WorkshopHelper& helper);

// Closes the helper's standard input, gives it 20 checks 100 ms apart to end, then kills it.
void stop_workshop_helper(WorkshopHelper& helper);

namespace detail {

// Starts `body` on a detached thread; false when no thread could be started. For the helper
// mode's watcher of its own input, which ends with the helper's process.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

// Starts `body` on a thread the caller owns; a thread that is not joinable when none could be
// started.
using ReaderStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_reader_thread(std::function<void()> body);

// The helper mode writing its line to `out_fd`.
bool workshop_helper_dispatch_with(const std::vector<std::string>& args, int out_fd,
                                   const ThreadStarter& start_thread);

// run_workshop_helper with the program to start given.
IoResult<std::unique_ptr<WorkshopHelper>> start_workshop_helper(const std::string& program,
                                                                const std::filesystem::path& game_dir,
                                                                const std::vector<std::string>& mod_ids,
                                                                const ReaderStarter& start_reader);

}  // namespace detail

}  // namespace kelo
