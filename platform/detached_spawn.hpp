// Starting programs that live on by themselves (the browser, Steam, the game): the launcher
// does not wait for them, but it still reaps each one when it ends, so no defunct process is
// left behind.
#pragma once

#include <cstddef>
#include <functional>

#include <sys/types.h>

#include "platform/child_command.hpp"
#include "platform/io_error.hpp"

namespace kelo {

// Cleans the command's environment, starts it in a process group of its own with its standard
// streams on the null device, and hands it to a detached thread that waits for its end.
// Returns at once; the error is the system's error from starting it.
IoResult<void> spawn_detached(ChildCommand command);

namespace detail {

// Starts the thread that waits for `pid`; false when no thread could be started.
using WaiterStarter = std::function<bool(pid_t)>;

IoResult<void> spawn_detached_with(ChildCommand command, const WaiterStarter& start_waiter);

// Reaps the children whose waiter thread could not be started and that have ended since.
// Every spawn does this as well. Returns how many such children are still running.
std::size_t reap_stray_children();

}  // namespace detail

}  // namespace kelo
