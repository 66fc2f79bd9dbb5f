// kiv-fake-notifications: owns org.freedesktop.Notifications on the session bus of its
// environment and prints one line per notification shown ("notify SUMMARY\tBODY"), flushed at
// once, so a test can see what the program under test raised. It answers what the desktop
// notification protocol asks of a server (Notify, CloseNotification, GetCapabilities,
// GetServerInformation) and nothing else. For tests only: it shows nothing on a screen.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description before on_call sees them, so a handler can
// rely on the argument types and positions given here. A method added here needs its own branch in
// on_call, or it falls into the last one.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// Starts at 1 because 0 in a Notify request means that nothing is replaced.
guint32 next_id = 1;

// Runs on the main loop's thread, so next_id needs no lock. Each branch answers exactly once,
// which also gives up the invocation.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // "&s" borrows the string from params, so these pointers are not freed and must not outlive
    // the call.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("notify %s\t%s\n", summary, body);
    std::fflush(stdout);
    // A replacement keeps its id and uses up no new one: requests replacing 0, 0 and 1 get 1, 2
    // and 1.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : next_id++));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // "^as" reads up to the null entry, so the list must keep it.
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "kiv-fake-notifications", "kiv", "1", "1.2"));
  }
}

// The interface declares no properties, so it needs no get or set handler.
const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  GDBusConnection* bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  // Reached for a failed parse as well as a failed connection; both report through the same error.
  if (!bus) {
    std::fprintf(stderr, "kiv-fake-notifications: %s\n", error ? error->message : "no session bus");
    return 1;
  }
  // Registered before the name is requested, so a client that finds the name owned also finds the
  // object.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVTable, nullptr,
                                    nullptr, &error);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // "ready" is printed once the name is held, so a test can wait for it before starting its
  // program. Losing the name, or failing to get it, quits the loop and the process ends with
  // status 0.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
