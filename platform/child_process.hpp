// Starting child processes with posix_spawn: an argument vector and a prepared environment,
// never a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/child_command.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct ChildOutput {
  int exit_status = -1;  // the exit status; -1 when the child was ended by a signal
  std::string out;       // everything it wrote to its standard output
};

// Runs the command as it stands (the caller scrubs its environment first) with standard input
// on the command's input file or the null device and standard error on the null device, waits
// for it and returns its output. Fails when it cannot be started.
IoResult<ChildOutput> run_captured(const ChildCommand& command);

// As `run_captured`, but a child still running after `limit`, or one that writes more than
// `output_limit` bytes, is killed with its process group and the answer is none.
std::optional<IoResult<ChildOutput>> run_captured_within(
    const ChildCommand& command, std::chrono::milliseconds limit,
    std::size_t output_limit = std::numeric_limits<std::size_t>::max());

// How a started child's standard streams are connected.
enum class ChildStreams { Null, PipedOutput };

struct StartedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the standard output pipe with PipedOutput, else -1
};

// Starts the command as it stands. With `own_group` the child leads a new process group.
IoResult<StartedChild> start_child(const ChildCommand& command, ChildStreams streams,
                                   bool own_group);

}  // namespace kelo
