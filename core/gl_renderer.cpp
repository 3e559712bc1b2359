#include "core/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace kelo {

bool software_renderer(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> cpu_rasterisers{"llvmpipe", "swiftshader", "softpipe", "software"};
  return std::any_of(cpu_rasterisers.begin(), cpu_rasterisers.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::string renderer_log_line(const tl::expected<std::string, std::string>& renderer) {
  if (!renderer) return fmt::format("renderer: none found ({}); the page probes WebGL itself", renderer.error());
  if (software_renderer(*renderer))
    return fmt::format("renderer: {} draws in software; the window composites without it, the map draws as a canvas",
                       *renderer);
  return fmt::format("renderer: {}; the window keeps its accelerated compositing", *renderer);
}

}  // namespace kelo
