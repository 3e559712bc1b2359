/*
 * Checks how a renderer name is classed as software or hardware, and the log line built from a
 * name or from an error. Names are passed in as plain text, so no graphics context is needed. The
 * llvmpipe and Intel names occur in both tests, which ties the wording to the classification.
 */
#include "core/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(GlRenderer, CpuRasterisersAreSoftwareWhateverTheCase) {
  struct Case {
    const char* name;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE", true},
      {"Google SwiftShader", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      // Hardware drivers built with LLVM name it too; only the rasteriser counts.
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  // Streaming the name identifies the failing row; an empty name must not count as software.
  for (const auto& c : cases) EXPECT_EQ(software_renderer(c.name), c.software) << c.name;
}

TEST(GlRenderer, LogLineSaysWhatTheWindowDoes) {
  EXPECT_EQ(renderer_log_line(std::string("llvmpipe (LLVM 15.0.6, 256 bits)")),
            "renderer: llvmpipe (LLVM 15.0.6, 256 bits) draws in software; the window composites without it, "
            "the map draws as a canvas");
  EXPECT_EQ(renderer_log_line(std::string("Mesa Intel(R) UHD Graphics 620 (KBL GT2)")),
            "renderer: Mesa Intel(R) UHD Graphics 620 (KBL GT2); the window keeps its accelerated compositing");
  // The error's text goes into the parentheses in place of a renderer name.
  EXPECT_EQ(renderer_log_line(tl::unexpected(std::string("no EGL display"))),
            "renderer: none found (no EGL display); the page probes WebGL itself");
}

}  // namespace
}  // namespace kelo
