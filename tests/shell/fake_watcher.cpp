// A stand-in for the desktop's status-notifier watcher on a private session bus, for the tray
// tests. Usage: kelo_fake_watcher MODE, where MODE is what the host property answers: "true",
// "false" or "hang" (never answers). It prints "ready" once it owns its name and "item NAME PATH"
// for each registered item; on stdin it takes "menu" (prints "labels A|B|...") and
// "click N" (sends a click to the Nth item of the menu).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace {

// Set in main before the message filter is added, because GDBus runs filters on its own worker
// thread and this string has no lock.
std::string mode;
// Address of the item registered last: a later registration overwrites both strings, and the stdin
// commands then go to the newer item.
std::string item_service;
std::string item_path;
GDBusConnection* bus = nullptr;

// GDBus checks incoming calls against this description before it runs on_call, so the handler can
// unpack the single string argument without testing its type.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Flushes after each line, because output to a pipe is otherwise held in a buffer and the reading
// test would wait for it.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The "&s" format lends a pointer into parameters, so the text is copied into the strings
    // above before the call is answered.
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (on the caller's connection) or a bus name.
    if (service[0] == '/') {
      item_service = sender;
      item_path = service;
    } else {
      item_service = service;
      item_path = "/StatusNotifierItem";
    }
    say("item " + item_service + " " + item_path);
  }
  // Both registration methods return nothing, so one empty reply serves them. It also releases the
  // invocation, which must not be used afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any mode other than "true" reports that there is no host. The last line answers
// RegisteredStatusNotifierItems with an empty list, even after an item has registered.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(mode == "true");
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// The "hang" mode must leave property reads unanswered, which the generated property handler
// cannot do: the Properties interface is answered here by hand.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Only incoming messages in "hang" mode are candidates for dropping. Calls on other interfaces
  // still pass, so an item can register while its property reads stay unanswered.
  if (!incoming || mode != "hang") return message;
  if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") == 0 &&
      g_strcmp0(g_dbus_message_get_path(message), "/StatusNotifierWatcher") == 0) {
    // A filter owns the message it is given: it either hands it on by returning it or must release
    // it here.
    g_object_unref(message);
    return nullptr;  // dropped: the caller waits until its own time limit
  }
  return message;
}

// Calls the registered item and blocks the main loop for at most 5 s. On failure it prints an
// "error" line and returns null, so callers only need to stop; otherwise the caller must unref the
// reply. A null type accepts a reply of any type.
GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args, const char* type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item_service.c_str(), path.c_str(), iface, method, args,
                                                type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &error);
  if (!reply) {
    say(std::string("error ") + error->message);
    g_error_free(error);
  }
  return reply;
}

// Asks the item for its Menu property, which arrives boxed in a variant. The path is copied before
// the variants are released, and an empty string means that the call failed.
std::string menu_path() {
  GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return path;
}

// The ids and labels of the menu's top items, in order.
std::vector<std::pair<gint32, std::string>> menu_items(const std::string& path) {
  std::vector<std::pair<gint32, std::string>> items;
  // An empty name list asks for all properties. The 0 and 1 in the call select the root and a
  // depth of one level, so submenu entries are not fetched.
  const gchar* names[] = {nullptr};
  GVariant* reply = call(path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, names),
                         "(u(ia{sv}av))");
  if (!reply) return items;
  // The reply is a revision followed by the root item, and the root's third field is the list of
  // its children, each boxed in a variant of its own.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    std::string text;
    // An item without a label, such as a separator, stays in the list with empty text, so it still
    // takes up a position for "click N".
    if (g_variant_lookup(props, "label", "&s", &label)) text = label;
    items.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

// Handles one line per call. End of input or a read error quits the main loop, so closing stdin
// ends the process.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // g_strstrip trims in place and returns the same buffer, so the text is copied before the buffer
  // is freed.
  std::string command = g_strstrip(line);
  g_free(line);
  // The menu is read afresh for each command, so positions refer to the menu as it is now. If the
  // path cannot be read, the item list is empty.
  const std::string path = menu_path();
  const auto items = path.empty() ? decltype(menu_items("")){} : menu_items(path);
  if (command == "menu") {
    std::string labels;
    for (const auto& [id, label] : items) labels += (labels.empty() ? "" : "|") + label;
    say("labels " + labels);
  } else if (command.rfind("click ", 0) == 0) {
    // Positions count from zero: "click 0" means the first item. The event carries the item's own
    // id, which need not equal its position.
    const std::size_t n = std::stoul(command.substr(6));
    if (n < items.size()) {
      GVariant* reply = call(path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", items[n].first, "clicked", g_variant_new_int32(0), 0u), nullptr);
      if (reply) g_variant_unref(reply);
    }
    // Printed for a position past the end as well, so it tells that the command was handled, not
    // that an item was found.
    say("clicked");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "true";
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // can call it at once.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const gchar*, gpointer) { say("ready"); }, nullptr, nullptr,
                               nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP is watched as well, so that a closed stdin also runs on_stdin and lets it quit the
  // loop.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
