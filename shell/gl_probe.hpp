// The display's GL renderer, found with a throwaway EGL context on a thread of its own, so that a
// driver that takes its time never holds the window up.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace kelo {

using RendererFound = tl::expected<std::string, std::string>;

// Asks EGL for the renderer's name: the display's default platform first, then Mesa's
// surfaceless one. Blocks for as long as the driver takes; run it off the GTK thread.
RendererFound probe_gl_renderer();

// Runs the probe on a detached thread and calls `done` once on the GTK thread: with the name, or
// with an error when the probe failed or did not answer within `deadline`.
void probe_gl_renderer_async(std::chrono::milliseconds deadline, std::function<void(RendererFound)> done);

}  // namespace kelo
