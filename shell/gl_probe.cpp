/*
 * Finds the renderer's name by bringing up EGL on a display, making a 1 x 1 off-screen surface
 * current just long enough to ask for the name, and taking everything down again. The asynchronous
 * form does this on a detached thread and passes the answer to the main loop through an idle
 * callback, while a timeout races it. Both callbacks share one record whose once-flag lets the
 * first of them through, so `done` runs in the main loop and not on the probing thread.
 */
#include "shell/gl_probe.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

namespace kelo {
namespace {

constexpr EGLint gl_renderer = 0x1F01;  // GL_RENDERER

RendererFound renderer_of(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return tl::unexpected(std::string("no EGL display"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return tl::unexpected(std::string("EGL did not initialise"));
  // Holds an error until a name has been read, and each handle below keeps its EGL_NO_ value until
  // it is created, so a single teardown path serves success and failure alike.
  RendererFound found = tl::unexpected(std::string("no GLES 2 context"));
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                      EGL_NONE};
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // eglChooseConfig also succeeds when no config matches, so the count is checked before `config`
  // is used.
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attributes, &config, 1, &configs) &&
      configs > 0) {
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context != EGL_NO_CONTEXT) surface = eglCreatePbufferSurface(display, config, surface_attributes);
    if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
      using GetString = const unsigned char* (*)(unsigned int);
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      const unsigned char* name = get_string ? get_string(gl_renderer) : nullptr;
      // The string belongs to the driver, so it is copied while the context still exists.
      if (name && *name) found = std::string(reinterpret_cast<const char*>(name));
      else found = tl::unexpected(std::string("the context named no renderer"));
      // A current context or surface is not really destroyed until it is released, so this comes
      // before the destroy calls.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglTerminate(display);
  eglReleaseThread();
  return found;
}

}  // namespace

RendererFound probe_gl_renderer() {
  auto found = renderer_of(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (found) return found;
  // Where the default platform has no display (no X server reachable from EGL), the surfaceless
  // platform still names the renderer that off-screen drawing would use.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return found;
  auto surfaceless = renderer_of(get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
  // When both attempts fail, the error of the default platform is the one reported.
  return surfaceless ? surfaceless : found;
}

void probe_gl_renderer_async(std::chrono::milliseconds deadline, std::function<void(RendererFound)> done) {
  // Whichever comes first, the answer or the deadline, calls `done`; the other finds it taken.
  struct Pending {
    std::once_flag once;
    std::function<void(RendererFound)> done;
    void settle(RendererFound found) {
      std::call_once(once, [&] { done(std::move(found)); });
    }
  };
  // The thread and both callbacks hold shares, so the record lasts until the last of them is done:
  // a driver that answers after the deadline still finds it, and its answer is dropped.
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  struct Answer {
    std::shared_ptr<Pending> pending;
    RendererFound found;
  };
  std::thread([pending] {
    auto* answer = new Answer{pending, probe_gl_renderer()};
    // The destroy notify, not the callback, deletes the answer, so it is also freed when the
    // source is removed without having run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          a->pending->settle(std::move(a->found));
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) { delete static_cast<Answer*>(data); });
  }).detach();
  // The timeout is not cancelled by an early answer: it still fires at the deadline, finds the
  // flag taken and gives up its share, and `done` is kept alive until then.
  auto* timeout = new std::shared_ptr<Pending>(pending);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(deadline.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<Pending>*>(data))
            ->settle(tl::unexpected(std::string("the driver did not answer in time")));
        return G_SOURCE_REMOVE;
      },
      timeout, [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
}

}  // namespace kelo
