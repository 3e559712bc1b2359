// The display's GL renderer as the window sees it: a renderer that draws on the CPU makes the
// webview's accelerated compositing a cost rather than a help, and the page's map a plain canvas.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo {

// A renderer name of a CPU rasteriser: it contains "llvmpipe", "swiftshader", "softpipe" or
// "software", in any case.
bool software_renderer(std::string_view name);

// The one log line of the start: the renderer found (or why none was) and what the window does
// about it.
std::string renderer_log_line(const tl::expected<std::string, std::string>& renderer);

}  // namespace kelo
