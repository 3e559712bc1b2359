// The launcher's window showing a page at a chosen address, with a test script added to it.
//
//     page_fixture QUERY [SCRIPT_FILE [CONFIG_FILE]]
//
// CONFIG_FILE configures the launcher's core as the headless driver's file does
// (tests/tools/driver_config.hpp); without it the core runs on this build's configuration.
//
// Every line on stdout is one JSON object {"step", "value"}:
// - the command "test_report" {step, value} writes its arguments;
// - the command "test_pause" {step} writes them too once the window has painted after it came
//   (what the page drew before it is then on the display), and answers only when a line arrives
//   on stdin, so that the test can look at a page that holds still;
// - the page's own "probe" report is written as the step "probe", then answered as the
//   launcher does (null);
// - every other call of the page is written as the step "call" with the command's name before
//   the launcher answers it, so that a test sees what the page asked of the launcher, and the
//   launcher's answer as the step "answer" {name, ok, value} once it comes;
// - the command "test_window_focus" {focused} tells the launcher's core that the window gained or
//   lost the focus, as the window's own focus handler does (a virtual display without a window
//   manager never takes it away).
// KELO_FIXTURE_RENDERER, when set, stands in for the display's GL renderer.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/data_dir.hpp"
#include "platform/workshop_helper.hpp"
#include "runtime/coordinator.hpp"
#include "shell/shell.hpp"
#include "tests/tools/driver_config.hpp"

namespace {

void write_line(const nlohmann::json& line) {
  const auto text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Writes a line once the window has painted after now, or after 5 s without a paint. The page
// asks for a pause once what it drew has reached the window (tests/shell scripts wait for that);
// the window shows it on the display from its next paint on.
struct PaintWait {
  nlohmann::json line;
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  guint overdue = 0;

  static void finish(PaintWait* wait) {
    g_signal_handler_disconnect(wait->clock, wait->painted);
    if (wait->overdue) g_source_remove(wait->overdue);
    g_object_unref(wait->clock);
    write_line(wait->line);
    delete wait;
  }
  static void on_painted(GdkFrameClock*, gpointer data) { finish(static_cast<PaintWait*>(data)); }
  static gboolean on_overdue(gpointer data) {
    auto* wait = static_cast<PaintWait*>(data);
    wait->overdue = 0;
    finish(wait);
    return G_SOURCE_REMOVE;
  }
};

void write_after_paint(nlohmann::json line) {
  GtkWidget* window = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w && !window; w = w->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(w->data))) window = GTK_WIDGET(w->data);
  g_list_free(all);
  GdkFrameClock* clock = window ? gtk_widget_get_frame_clock(window) : nullptr;
  if (!clock) {
    write_line(line);
    return;
  }
  auto* wait = new PaintWait{std::move(line), GDK_FRAME_CLOCK(g_object_ref(clock))};
  wait->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(PaintWait::on_painted), wait);
  wait->overdue = g_timeout_add(5000, PaintWait::on_overdue, wait);
  gtk_widget_queue_draw(window);
}

// Pauses waiting for a line on stdin; a line that comes first is kept for the next pause.
struct Pauses {
  std::mutex mutex;
  std::deque<std::function<void(kelo::CommandReply)>> waiting;
  int lines = 0;

  void add(std::function<void(kelo::CommandReply)> resolve) {
    std::unique_lock lock(mutex);
    if (lines > 0) {
      --lines;
      lock.unlock();
      resolve(kelo::CommandReply{});
      return;
    }
    waiting.push_back(std::move(resolve));
  }

  void line() {
    std::unique_lock lock(mutex);
    if (waiting.empty()) {
      ++lines;
      return;
    }
    auto resolve = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();
    resolve(kelo::CommandReply{});
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  kelo::ShellOptions options;
  if (args.size() > 1) options.page_query = args[1];
  // A renderer name that stands in for the display's, to show the page a hardware GPU (or a
  // software one) whatever this machine has.
  if (const char* renderer = std::getenv("KELO_FIXTURE_RENDERER")) options.renderer = renderer;
  if (args.size() > 2) {
    std::ifstream file(args[2]);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "page_fixture: cannot read %s\n", args[2].c_str());
      return 2;
    }
    options.extra_script = text.str();
  }
  if (args.size() > 3) {
    auto config = kelo::read_driver_config(args[3]);
    if (!config) {
      std::fprintf(stderr, "page_fixture: %s\n", config.error().c_str());
      return 2;
    }
    auto data_dir = kelo::resolve_data_dir();
    if (!data_dir) {
      std::fprintf(stderr, "page_fixture: %s\n", data_dir.error().c_str());
      return 2;
    }
    auto http = kelo::driver_http_options(*config, *data_dir);
    if (!http) {
      std::fprintf(stderr, "page_fixture: %s\n", http.error().c_str());
      return 2;
    }
    options.runtime_config = std::move(config->runtime);
    options.http = std::move(*http);
  }
  static Pauses pauses;
  static std::weak_ptr<kelo::Coordinator> coordinator;
  options.on_coordinator = [](const std::shared_ptr<kelo::Coordinator>& c) { coordinator = c; };
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) pauses.line();
  }).detach();
  options.extra_command = [](kelo::CommandCall& call) {
    if (call.name == "test_report") {
      write_line(call.args);
      call.resolve(kelo::CommandReply{});
      return true;
    }
    if (call.name == "test_pause") {
      write_after_paint(call.args);
      pauses.add(call.resolve);
      return true;
    }
    if (call.name == "test_window_focus") {
      if (auto c = coordinator.lock())
        c->set_window_focused(call.args.contains("focused") && call.args["focused"].is_boolean() &&
                              call.args["focused"].get<bool>());
      call.resolve(kelo::CommandReply{});
      return true;
    }
    if (call.name == "probe") {
      const auto report = call.args.contains("report") && call.args["report"].is_string()
                              ? nlohmann::json::parse(call.args["report"].get<std::string>(), nullptr, false)
                              : nlohmann::json();
      write_line({{"step", "probe"}, {"value", report}});
      call.resolve(kelo::CommandReply{});
      return true;
    }
    write_line({{"step", "call"}, {"value", call.name}});
    call.resolve = [name = call.name, resolve = std::move(call.resolve)](kelo::CommandReply reply) {
      write_line({{"step", "answer"},
                  {"value", {{"name", name}, {"ok", reply.ok}, {"value", nlohmann::json::parse(reply.json, nullptr, false)}}}});
      resolve(std::move(reply));
    };
    return false;
  };
  return kelo::run_shell(args, std::move(options));
}
