#include "shell/shell.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/gl_renderer.hpp"
#include "core/snapshot.hpp"
#include "core/window_policy.hpp"
#include "platform/data_dir.hpp"
#include "platform/platform.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/news_covers.hpp"
#include "runtime/shutdown.hpp"
#include "runtime/snapshot_forwarding.hpp"
#include "shell/gl_probe.hpp"
#include "shell/page.hpp"
#include "shell/icon.hpp"
#include "shell/tray.hpp"
#include "shell/window_control.hpp"

namespace kelo {
namespace {

using nlohmann::json;

constexpr const char* application_id = "com.tamsu.kelolauncher";
constexpr const char* bridge_name = "kelo";
constexpr int start_failure_status = 101;
// How long the page waits for the display's renderer before it loads without knowing it (then
// WebGL's own name decides). A software renderer takes a second or two to start on a busy machine;
// a usual one answers within a few hundred milliseconds, while the window is being built.
constexpr std::chrono::milliseconds renderer_deadline{5000};

// The page's only way to the launcher. Calls answer a reply record and never throw, so that a
// rejection value (often a problem record) reaches the page unchanged. `renderer` is the display's
// GL renderer (null when none was found): WebGL hides it from the page behind a generic name.
constexpr const char* bridge_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.kelo;
  const post = (message) => handler.postMessage(message).then(
      (reply) => JSON.parse(reply), (error) => ({ ok: false, error: String(error) }));
  const listeners = new Map();
  let nextId = 1;
  const shell = Object.freeze({
    invoke: (name, args) => post({ kind: 'invoke', name: String(name), args: args ?? {} }),
    listen: async (event, target, callback) => {
      const id = nextId++;
      listeners.set(id, { event: String(event), callback });
      return { ok: true, value: id };
    },
    unlisten: async (event, id) => { listeners.delete(id); return { ok: true, value: null }; },
    window: (op, args) => post({ kind: 'window', op: String(op), args: args ?? {} }),
    renderer: __RENDERER__,
  });
  const emit = (event, payload) => {
    for (const [id, entry] of [...listeners]) {
      if (entry.event !== event) continue;
      try { entry.callback({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__KELO_SHELL__', { value: shell });
  Object.defineProperty(window, '__KELO_EMIT__', { value: emit });
})();)JS";

// What the program is built with: fixed when it starts, shared by every request.
struct ShellContext {
  std::string policy;
};

struct Shell {
  ShellContext context;
  ShellOptions options;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximized = false;
  bool fullscreen = false;
  int reloads = 0;
  // Declared before what runs on it: at exit the coordinator goes first, and its snapshot
  // channel, closing, hands its waiting receivers to this (stopped) pool, which must still exist.
  std::unique_ptr<boost::asio::thread_pool> workers;
  std::shared_ptr<Coordinator> coordinator;
  std::future<void> loops;
  CommandContext commands;
  std::optional<TrayTexts> tray;
  GdkPixbuf* icon = nullptr;
  // Whether the view waits for the display's renderer to load the page.
  bool page_waits = false;
  // Set when an installed update asked for a restart: started once the event loop has ended.
  std::optional<std::filesystem::path> restart_into;
  int exit_status = 0;
};

Shell* the_shell = nullptr;

// The tray's Quit: the event loop ends and the exit runs (`on_shutdown`), with status 0.
void quit_launcher() {
  the_shell->exit_status = 0;
  g_application_quit(G_APPLICATION(the_shell->app));
}

// SIGTERM (a session's logout), SIGINT and SIGHUP (the terminal that started it was closed) end
// the launcher as its Quit does, so the log and the voice room get their orderly end. GLib turns
// the signal into a source of the main loop: the quit runs on the GTK thread, never inside the
// handler.
void quit_on_signals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          quit_launcher();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
}

// The display's renderer once the probe answered (or gave up); main thread only.
std::optional<RendererFound> the_renderer;

// GTK is single-threaded: everything that touches it from another thread goes through here.
// Idle sources of one priority run in the order they were added, so events keep their order.
void on_main_thread(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Sends an event to the page; `payload` is JSON text. Main thread only.
void emit_event(std::string_view event, const std::string& payload) {
  if (!the_shell || !the_shell->view) return;
  if (!is_app_uri(webkit_web_view_get_uri(the_shell->view) ? webkit_web_view_get_uri(the_shell->view) : ""))
    return;
  const auto script = fmt::format("window.__KELO_EMIT__ && window.__KELO_EMIT__({}, {});",
                                  kelo::json::to_compact_text(json(event)), payload);
  webkit_web_view_evaluate_javascript(the_shell->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void finish_reply(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& value_json) {
  const auto text = fmt::format("{{\"ok\":{},\"{}\":{}}}", ok ? "true" : "false", ok ? "value" : "error", value_json);
  // Handed over as text: an object crossing to the page's process loses its key order, and the
  // page relies on the order of the records it reads.
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(js);
}

GdkWindowEdge edge_of(std::string_view direction, bool* known) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> edges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  for (const auto& [name, edge] : edges)
    if (name == direction) {
      *known = true;
      return edge;
    }
  *known = false;
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

bool pointer_position(gint* x, gint* y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(the_shell->window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

// The window operations the page's title bar uses; nothing else of the window is reachable.
tl::expected<json, std::string> window_operation(const std::string& op, const json& args) {
  GtkWindow* w = the_shell->window;
  if (op == "minimize") {
    gtk_window_iconify(w);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (op == "set_fullscreen") {
    const bool on = args.is_object() && args.contains("on") && args["on"].is_boolean() && args["on"].get<bool>();
    if (on) gtk_window_fullscreen(w);
    else gtk_window_unfullscreen(w);
  } else if (op == "is_maximized") {
    return json(static_cast<bool>(gtk_window_is_maximized(w)));
  } else if (op == "is_fullscreen") {
    return json(the_shell->fullscreen);
  } else if (op == "close") {
    gtk_window_close(w);
  } else if (op == "start_dragging" || op == "start_resize_dragging") {
    gint x = 0, y = 0;
    if (!pointer_position(&x, &y)) return tl::unexpected(std::string("no pointer"));
    if (op == "start_dragging") {
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else {
      bool known = false;
      const std::string direction =
          args.is_object() && args.contains("direction") && args["direction"].is_string() ? args["direction"].get<std::string>() : "";
      const auto edge = edge_of(direction, &known);
      if (!known) return tl::unexpected(fmt::format("unknown resize direction {}", direction));
      gtk_window_begin_resize_drag(w, edge, 1, x, y, GDK_CURRENT_TIME);
    }
  } else {
    return tl::unexpected(fmt::format("window operation {} is not allowed", op));
  }
  return json(nullptr);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // Only the page of our own origin may drive the launcher: a page that navigated elsewhere
  // (or a frame of another origin) gets nothing.
  const char* uri = webkit_web_view_get_uri(the_shell->view);
  if (!uri || !is_app_uri(uri)) {
    finish_reply(reply, js, false, kelo::json::to_compact_text(json("this page may not call the launcher")));
    return TRUE;
  }
  json request;
  if (gchar* text = jsc_value_to_json(message, 0)) {
    // The strict reader bounds the nesting first: the copies and walks of the tree below follow
    // it by recursion, and a call nested deep enough would overflow the GTK thread's stack.
    if (kelo::json::parse(text)) request = json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!request.is_object() || !request.contains("kind") || !request["kind"].is_string()) {
    finish_reply(reply, js, false, kelo::json::to_compact_text(json("malformed call")));
    return TRUE;
  }
  // Arguments that are not an object are passed on as they are, for the command to refuse: read as
  // none they would clear a setting.
  const json args = request.contains("args") ? request["args"] : json::object();
  if (request["kind"] == "window") {
    const std::string op = request.contains("op") && request["op"].is_string() ? request["op"].get<std::string>() : "";
    auto result = window_operation(op, args);
    if (result) finish_reply(reply, js, true, kelo::json::to_compact_text(*result));
    else finish_reply(reply, js, false, kelo::json::to_compact_text(json(result.error())));
    return TRUE;
  }
  CommandCall call;
  call.name = request.contains("name") && request["name"].is_string() ? request["name"].get<std::string>() : "";
  call.args = args;
  call.resolve = [reply, js](CommandReply answer) {
    on_main_thread([reply, js, answer = std::move(answer)] { finish_reply(reply, js, answer.ok, answer.json); });
  };
  if (the_shell->options.extra_command && the_shell->options.extra_command(call)) return TRUE;
  if (!the_shell->coordinator || !invoke_dispatcher(the_shell->commands, call))
    finish_reply(reply, js, false, kelo::json::to_compact_text(json(command_not_found(call.name))));
  return TRUE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path != "/index.html" && path != "/" && !path.empty()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto document = page_document();
  if (!document) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, document.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = g_bytes_new(document->data(), document->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(document->size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", the_shell->context.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Leaving our own origin (a link, a script, a dropped file) is refused.
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool ours = uri && is_app_uri(uri);
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = ours && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = ours;
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::string name;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: name = "Crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: name = "ExceededMemoryLimit"; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: name = "TerminatedByApi"; break;
    default: name = fmt::format("__Unknown({})", static_cast<int>(reason));
  }
  std::fprintf(stderr, "webkit web process terminated: %s\n", name.c_str());
  std::fflush(stderr);
  if (the_shell->reloads < 2) {
    ++the_shell->reloads;
    webkit_web_view_load_uri(view, std::string(app_page).c_str());
  }
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  the_shell->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  if (maximized != the_shell->maximized) {
    the_shell->maximized = maximized;
    emit_event("window-state",
               kelo::json::to_compact_text(json({{"maximized", maximized}, {"fullscreen", the_shell->fullscreen}})));
  }
  return FALSE;
}

void on_focus_changed(GObject* window, GParamSpec*, gpointer) {
  if (the_shell->coordinator) the_shell->coordinator->set_window_focused(gtk_window_is_active(GTK_WINDOW(window)));
}

void finish_cover(WebKitURISchemeRequest* request, const CoverResponse& answer) {
  auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    // Only the launcher's own page may read the pictures.
    const std::string sent = name == "Access-Control-Allow-Origin" ? std::string(app_origin) : value;
    soup_message_headers_append(headers, name.c_str(), sent.c_str());
  }
  if (!answer.headers.empty() && answer.status != 200 &&
      soup_message_headers_get_one(headers, "Access-Control-Allow-Origin") == nullptr)
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// News covers come from the launcher's own cache; the answer is made off the main thread and
// handed back to it.
void serve_cover(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw && *raw ? raw : "/";
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  } else {
    path = "/";
  }
  if (!the_shell->coordinator) {
    finish_cover(request, CoverResponse{404, {{"X-Content-Type-Options", "nosniff"}}, {}});
    return;
  }
  g_object_ref(request);
  boost::asio::co_spawn(
      the_shell->coordinator->executor(), news_image_handler(the_shell->coordinator, path),
      [request](std::exception_ptr failure, CoverResponse answer) {
        if (failure) answer = CoverResponse{404, {{"X-Content-Type-Options", "nosniff"}}, {}};
        on_main_thread([request, answer = std::move(answer)] {
          finish_cover(request, answer);
          g_object_unref(request);
        });
      });
}

// Puts the main window away while a game started from the launcher runs: hidden when a tray can
// bring it back, else minimized.
void put_window_away(bool hide) {
  on_main_thread([hide] {
    if (!the_shell->window) return;
    if (hide) gtk_widget_hide(GTK_WIDGET(the_shell->window));
    else gtk_window_iconify(the_shell->window);
  });
}

void raise_main_window() {
  on_main_thread([] { show_main_window(the_shell->window); });
}

void follow_snapshot(WindowPolicyState& policy, const Snapshot& snapshot) {
  switch (apply_window_policy(policy, window_policy_flags(snapshot))) {
    case WindowEffect::None: break;
    case WindowEffect::Show: raise_main_window(); break;
    case WindowEffect::PutAway: {
      if (the_shell->coordinator) the_shell->coordinator->set_window_focused(false);
      // Checked in this order, each failure meaning "minimize": the bus is asked only when the
      // rest holds.
      const bool hide = hide_instead_of_minimize(HideConditions{
          the_shell->tray.has_value(), wayland_session(),
          the_shell->tray.has_value() && wayland_session() && status_notifier_host_confirmed()});
      put_window_away(hide);
      break;
    }
  }
}

// Keeps the window in step with the game and raises it for the sign-in's outcome, then sends
// each new snapshot to the page as the event "snapshot"; the page reads the first one with
// `get_snapshot` once it listens. Events are posted to the main thread in the order taken, so the
// page sees them in publication order.
SnapshotForwarding window_and_page() {
  struct Seen {
    WindowPolicyState policy;
    std::optional<SignInStatus> sign_in;
  };
  auto seen = std::make_shared<Seen>();
  return SnapshotForwarding{[seen](const Snapshot& s) {
                              follow_snapshot(seen->policy, s);
                              if (seen->sign_in && sign_in_raises_window(*seen->sign_in, s.sign_in))
                                raise_main_window();
                              seen->sign_in = s.sign_in;
                            },
                            [](std::string text) {
                              on_main_thread([text = std::move(text)] { emit_event("snapshot", text); });
                            }};
}

// A smaller screen than the window's size: fit the window to it, within the minimum size. Only
// when no primary monitor is reported; with one the window keeps its size.
void fit_to_screen(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display || gdk_display_get_primary_monitor(display)) return;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const auto size = fitted_window_size(area.width * scale, area.height * scale, scale);
  if (size) gtk_window_resize(window, size->first, size->second);
}

tl::expected<void, std::string> start_coordinator(Shell& shell, const std::filesystem::path& data_dir) {
  auto platform = start_platform(data_dir, shell.options.http);
  if (!platform) return tl::unexpected(platform.error());
  shell.workers = std::make_unique<boost::asio::thread_pool>(std::max(2u, std::thread::hardware_concurrency()));
  CoordinatorServices services;
  services.platform = std::make_shared<Platform>(std::move(*platform));
  services.pool = std::make_shared<async::BlockingPool>();
  services.executor = shell.workers->get_executor();
  // An installed update restarts the program once the event loop has ended: the exit path
  // (stop signal, voice) runs first.
  services.updater_machine.restart = [](const std::filesystem::path& program) -> std::optional<std::string> {
    on_main_thread([program] {
      the_shell->restart_into = program;
      g_application_quit(G_APPLICATION(the_shell->app));
    });
    return std::nullopt;
  };
  ModuleServices module_services{shell.workers->get_executor(), services.pool,
                                 [](std::string event, std::string payload) {
                                   on_main_thread([event = std::move(event), payload = std::move(payload)] {
                                     emit_event(event, payload);
                                   });
                                 }};
  shell.coordinator =
      Coordinator::create(std::move(services), shell.options.runtime_config.value_or(build_runtime_config()));
  shell.commands = CommandContext{shell.coordinator, {}};
  for (const auto& make : shell.options.command_modules) shell.commands.modules.push_back(make(module_services));
  // Every command name is served by exactly one module; a name given twice stops the start.
  if (auto merged = program_commands(shell.commands); !merged) return tl::unexpected(merged.error());
  shell.commands.set_tray_language = [](Language language) { set_tray_language(the_shell->tray, language); };
  boost::asio::co_spawn(boost::asio::make_strand(shell.workers->get_executor()),
                        forward_snapshots(shell.coordinator->subscribe(), window_and_page()), boost::asio::detached);
  if (shell.options.on_coordinator) shell.options.on_coordinator(shell.coordinator);
  shell.loops = coordinator_runner(shell.coordinator);
  return {};
}

WebKitWebView* make_web_view(const std::filesystem::path& data_dir) {
  // The page's storage persists, readable by this user alone.
  const auto web_dir = data_dir / "webview";
  std::error_code ec;
  std::filesystem::create_directories(web_dir, ec);
  ::chmod(web_dir.c_str(), 0700);
  const auto data = (web_dir / "data").string();
  const auto cache = (web_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web, std::string(app_scheme).c_str(), serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web, "cover", serve_cover, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, "cover");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "cover");
  webkit_web_context_set_preferred_languages(web, g_get_language_names());

  // The page's scripts are added once the display's renderer is known (`load_page`).
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::kelo", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_name, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content, nullptr));
  g_object_unref(web);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const GdkRGBA background{5.0 / 255, 5.0 / 255, 6.0 / 255, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

void add_start_script(WebKitUserContentManager* content, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Loads the page once the view exists and the renderer probe has answered (or given up). On a
// software renderer WebKit's accelerated compositing runs through that same CPU renderer and
// costs several times the plain software path, so it is turned off before anything draws.
void load_page() {
  if (!the_shell || !the_renderer) return;
  Shell& shell = *the_shell;
  if (!shell.page_waits || !shell.view) return;
  shell.page_waits = false;
  const RendererFound& found = *the_renderer;
  if (shell.coordinator) shell.coordinator->log(renderer_log_line(found));
  if (found && software_renderer(*found))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(shell.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  std::string bridge = bridge_script;
  const std::string token = "__RENDERER__";
  // A driver's name is not bound to be UTF-8: bytes that are not are replaced, never thrown on.
  bridge.replace(bridge.find(token), token.size(),
                 found ? json(*found).dump(-1, ' ', false, json::error_handler_t::replace) : "null");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell.view);
  add_start_script(content, bridge);
  if (!shell.options.extra_script.empty()) add_start_script(content, shell.options.extra_script);
  webkit_web_view_load_uri(shell.view, (std::string(app_page) + shell.options.page_query).c_str());
}

// Only the first instance starts: a second start hands its arguments over and exits at once, and
// a probe thread still inside the GL driver at that exit can bring the process down on its way out.
// Started before the window is built, so the driver's start overlaps the window's.
void on_startup(GApplication*, gpointer) {
  if (the_renderer) return;
  probe_gl_renderer_async(renderer_deadline, [](RendererFound found) {
    the_renderer = std::move(found);
    load_page();
  });
}

void on_activate(GtkApplication* app, gpointer) {
  Shell& shell = *the_shell;
  if (shell.window) {
    show_main_window(shell.window);
    return;
  }
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "Failed to setup app: %s\n", data_dir.error().c_str());
    shell.exit_status = 1;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  // Before the forwarding task starts, which reads whether there is a tray.
  shell.icon = make_window_icon();
  shell.tray = build_tray(TrayActions{[] { show_main_window(the_shell->window); }, quit_launcher}, shell.icon, "KELO");
  if (auto started = start_coordinator(shell, *data_dir); !started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().c_str());
    shell.exit_status = 1;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  shell.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(shell.window, "KELO");
  gtk_window_set_decorated(shell.window, FALSE);
  gtk_window_set_default_size(shell.window, 1600, 900);
  GdkGeometry minimum{};
  minimum.min_width = 1280;
  minimum.min_height = 720;
  gtk_window_set_geometry_hints(shell.window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
  if (shell.icon) gtk_window_set_icon(shell.window, shell.icon);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(shell.window, "notify::is-active", G_CALLBACK(on_focus_changed), nullptr);
  shell.view = make_web_view(*data_dir);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  shell.page_waits = true;
  load_page();
  gtk_widget_realize(GTK_WIDGET(shell.window));
  fit_to_screen(shell.window);
  gtk_widget_show_all(GTK_WIDGET(shell.window));
}

// A second start hands its command line over here and ends; this instance comes forward.
int on_command_line(GApplication* app, GApplicationCommandLine*, gpointer) {
  if (the_shell->window) show_main_window(the_shell->window);
  else g_application_activate(app);
  return 0;
}

void on_shutdown(GApplication*, gpointer) {
  Shell& shell = *the_shell;
  if (!shell.coordinator) return;
  const auto deadline = std::chrono::steady_clock::now() + kExitBound;
  // Each module ends its own work (the voice room is left) while the runtime still runs.
  const auto module_exits = [&shell] {
    for (const auto& module : shell.commands.modules)
      if (module.at_exit) module.at_exit();
  };
  const ExitLeftovers left = shut_down(*shell.coordinator, shell.loops, *shell.workers, module_exits, deadline);
  // What overstayed still holds threads that the orderly exit would wait for without end. A
  // restart replaces the process anyway, once the log is written out.
  if (left.empty()) return;
  if (!shell.restart_into) end_now(*shell.coordinator, shell.exit_status);
  finish_log(shell.coordinator->platform->log);
}

// The context is built on a thread of its own with a large stack, as the page's policy and
// digest are fixed data that nothing else should wait on.
tl::expected<ShellContext, std::string> build_context(const std::string& voice_authority) {
  struct Job {
    ShellContext context;
    std::string voice_authority;
  } job{{}, voice_authority};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->context.policy = page_policy(page_data::script_hash, job->voice_authority);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return tl::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

int run_shell(const std::vector<std::string>& args, ShellOptions options) {
  (void)args;
  if (options.renderer) the_renderer = RendererFound(*options.renderer);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "KELO: the window could not start: no display could be opened\n");
    return start_failure_status;
  }
  auto context = build_context(options.voice_authority);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return start_failure_status;
  }
  static Shell shell;
  shell.context = std::move(*context);
  shell.options = std::move(options);
  the_shell = &shell;
  shell.app = gtk_application_new(application_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(shell.app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  quit_on_signals();
  // The launcher's own arguments are not files for GTK to open.
  char program[] = "kelo-launcher";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(shell.app), 1, argv);
  g_object_unref(shell.app);
  if (shell.restart_into) {
    const std::string program = shell.restart_into->string();
    char* restart_argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), restart_argv);
    std::fprintf(stderr, "KELO: could not start %s after the update\n", program.c_str());
    return 1;
  }
  return status != 0 ? status : shell.exit_status;
}

}  // namespace kelo
