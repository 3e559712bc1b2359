// A bare WebKitGTK window showing an HTML file, the reference of the window benchmarks: prints
// "painted" once the page has drawn its first frame after loading, then exits.
//
//     bare_webview HTML_FILE [--stay] [--no-acceleration]
//
// --stay keeps the window open after "painted" until the process is ended (the reference of the
// benchmarks that measure a page at rest); --no-acceleration sets WebKit's hardware acceleration
// policy to never, as the launcher does on a software renderer.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The same signal the launcher's page gives: two animation frames after the document loaded.
constexpr const char* painted_script =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.bench.postMessage('painted'))));";

bool stay = false;

// Prints each message of the page on a line of its own: "painted" first, then whatever the page
// reports (the rest reference's frame intervals).
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const bool painted = text && std::strcmp(text, "painted") == 0;
  std::printf("%s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
  if (painted && !stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: bare_webview HTML_FILE [--stay] [--no-acceleration] (with a display)\n");
    return 2;
  }
  bool accelerate = true;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) stay = true;
    else if (std::strcmp(argv[i], "--no-acceleration") == 0) accelerate = false;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(painted_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1600, 900);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (!accelerate)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  GFile* file = g_file_new_for_commandline_arg(argv[1]);
  gchar* uri = g_file_get_uri(file);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(file);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
