/*
 * Offers a tray icon and its menu over D-Bus from a thread of its own. start() launches the thread
 * and waits until run() has connected or failed; run() then serves a main loop until the
 * destructor quits it. The desktop reads the icon and menu through property() and call(), and a
 * click passes through clicked() to command(), which uses the post callback when there is one. In
 * the other direction set_menu_state() stores the state under the mutex and has the tray thread
 * signal the change.
 */
#include "ui/x11/sni_tray.h"

#include <cairo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "veskar/thread_annotations.h"

namespace veskar::overlay::ui {
namespace {

constexpr const char *ITEM_PATH = "/StatusNotifierItem";
constexpr const char *MENU_PATH = "/MenuBar";
constexpr const char *WATCHER = "org.kde.StatusNotifierWatcher";
// Separators have no command, so they share this id. It must stay different from the number of
// each TrayCommand value, since the others are used as ids directly.
constexpr int SEPARATOR_ID = 100;

// GDBus checks incoming arguments against these signatures, so call() unpacks them without testing
// types; a signature changed here must change there too. The order of the interfaces also counts:
// run() registers the first as the item and the second as the menu.
constexpr const char *INTROSPECTION = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
  </interface>
</node>)xml";

int id_of(const TrayMenuItem &item) {
  return item.kind == TrayMenuItem::Kind::separator ? SEPARATOR_ID : static_cast<int>(item.command);
}

// The result is a floating reference: a container it is put into takes it over, and a caller that
// only reads it must sink and release it, as GetProperty does.
GVariant *item_properties(const TrayMenuItem &item) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (item.kind == TrayMenuItem::Kind::separator) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    // GVariant strings must be valid UTF-8, so the labels have to be.
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (item.kind == TrayMenuItem::Kind::toggle) {
      g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
    }
  }
  return g_variant_builder_end(&b);
}

// The icon as the item's own pictures, for desktops whose icon theme does not hold "veskar": a pill in
// the accent colour with a talking mark, as ARGB32 words in network byte order (what the item's protocol
// asks for).
GVariant *icon_pixmaps() {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The mark is laid out on a 32 by 32 grid and scaled to each size, so at 22 one grid unit is
  // 0.6875 pixels.
  for (int size : {22, 32, 48}) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t *cr = cairo_create(s);
    cairo_scale(cr, size / 32.0, size / 32.0);
    const double r = 8;
    // The corner centres put the pill at 2 to 30 across and 6 to 26 down. Its 2.5 wide outline
    // reaches 1.25 further, which still fits the grid.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 32 - r - 2, r + 6, r, -M_PI / 2, 0);
    cairo_arc(cr, 32 - r - 2, 32 - r - 6, r, 0, M_PI / 2);
    cairo_arc(cr, r + 2, 32 - r - 6, r, M_PI / 2, M_PI);
    cairo_arc(cr, r + 2, r + 6, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.08, 0.09, 0.12, 0.95);
    // The path is kept because the outline below strokes the same shape.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0.94, 1);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    cairo_arc(cr, 11, 16, 4.5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 18, 14, 9, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Cairo stores a pixel as one 32-bit word in the machine's byte order, so the channels are
        // taken by shifting, which works on either order. Rows start at multiples of the stride.
        const std::uint32_t v = reinterpret_cast<const std::uint32_t *>(data + y * stride)[x];
        const unsigned a = v >> 24;
        // Cairo's colours are multiplied by alpha; this divides it out again. With alpha 128 a
        // stored 64 becomes 64 * 255 / 128 = 127. Alpha 0 gives 0 instead of a division by zero,
        // and the result is held to 255.
        auto un = [a](std::uint32_t c) {
          return static_cast<guchar>(a ? std::min(255u, static_cast<unsigned>(c * 255 / a)) : 0);
        };
        // Writing alpha, red, green and blue byte by byte gives network order whatever the
        // machine's own order is.
        g_variant_builder_add(&bytes, "y", static_cast<guchar>(a));
        g_variant_builder_add(&bytes, "y", un((v >> 16) & 0xff));
        g_variant_builder_add(&bytes, "y", un((v >> 8) & 0xff));
        g_variant_builder_add(&bytes, "y", un(v & 0xff));
      }
    g_variant_builder_add(&list, "(ii@ay)", size, size, g_variant_builder_end(&bytes));
    cairo_surface_destroy(s);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// The state shared between the tray thread and the owner. The options and callbacks are set before
// the thread starts and only read afterwards; the GLib objects are made and released by the tray
// thread.
struct SniTray::Impl {
  Options options;
  TrayCallbacks cb;
  // Written before run() reports success and not changed later, so bus_name() can read it without
  // the lock.
  std::string name;
  std::thread thread;
  GMainContext *ctx = nullptr;
  GMainLoop *loop = nullptr;
  GDBusConnection *conn = nullptr;
  GDBusNodeInfo *info = nullptr;
  // Zero means not registered; cleanup() relies on that to undo only what was done.
  guint item_reg = 0, menu_reg = 0, own_id = 0, watch_id = 0;
  // Set by the tray thread and read by the owner, hence atomic. It turns true only when the
  // watcher has accepted the icon, so it is still false just after start().
  std::atomic<bool> shown{false};
  Mutex mutex;
  TrayMenuState state GUARDED_BY(mutex);
  std::uint32_t revision = 1;  // tray thread only

  void log(const std::string &line) const {
    if (cb.log) cb.log(line);
  }
  // Builds the list afresh from the current state and returns it by value, so the lock is not held
  // while replies are put together or commands run.
  std::vector<TrayMenuItem> menu() {
    MutexLock lock(mutex);
    return tray_menu(state);
  }
  // Runs on the tray thread. With a post callback the command is handed over, and the closure
  // holds its own copy of the function because it may run after this object is gone. Without one,
  // the command runs right here and must cope with this thread.
  void command(TrayCommand c) {
    if (!cb.command) return;
    if (cb.post) {
      auto fn = cb.command;
      cb.post([fn, c] { fn(c); });
    } else {
      cb.command(c);
    }
  }

  // Parent 0 stands for the root and gives the whole menu. Another id gives just that item, with
  // an empty list of children because the menu has one level.
  GVariant *layout(int parent) {
    const auto items = menu();
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    for (const TrayMenuItem &item : items) {
      if (parent != 0 && parent != id_of(item)) continue;
      GVariant *node = g_variant_new("(i@a{sv}@av)", id_of(item), item_properties(item),
                                     g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
      if (parent != 0) return node;
      g_variant_builder_add(&kids, "v", node);
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root), g_variant_builder_end(&kids));
  }

  // Each path must answer the invocation exactly once, since the returning call takes it over;
  // that is why the early answers return at once.
  void call(const gchar *iface, const gchar *method, GVariant *params, GDBusMethodInvocation *inv) {
    const std::string m = method;
    if (std::string_view(iface) == "org.kde.StatusNotifierItem") {
      if (m == "Activate") command(TrayCommand::edit);  // as a double click does on Windows
      // The other methods of the item, such as Scroll, are accepted with an empty reply and do
      // nothing.
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    if (m == "GetLayout") {
      gint parent = 0, depth = 0;
      // The null skips the wanted property names. The depth is read but not used: the menu is
      // flat, and the reply carries all the properties an item has.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout(parent)));
    } else if (m == "GetGroupProperties") {
      GVariantIter *ids = nullptr;
      g_variant_get(params, "(aias)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      const auto items = menu();
      gint id = 0;
      // The reply follows the order of the ids asked for; an id that no item has is left out
      // rather than reported.
      while (g_variant_iter_next(ids, "i", &id))
        for (const TrayMenuItem &item : items)
          if (id_of(item) == id) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(item));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint id = 0;
      const gchar *name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      for (const TrayMenuItem &item : menu()) {
        if (id_of(item) != id) continue;
        GVariant *props = item_properties(item);
        // The lookup returns a reference of its own, so the value outlives the dictionary released
        // on the next line.
        GVariant *v = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        // A property the item lacks, such as toggle-state on a plain entry, falls through to the
        // error after the loop.
        if (v) {
          g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
          g_variant_unref(v);
          return;
        }
      }
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error",
                                                 "no such item or property");
    } else if (m == "Event") {
      gint id = 0;
      const gchar *event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      clicked(id, event);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "EventGroup") {
      GVariantIter *events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      gint id = 0;
      const gchar *event = nullptr;
      GVariant *data = nullptr;
      guint32 ts = 0;
      // Each step hands over a new reference to the event's data, which is released unread; the
      // event name is only borrowed.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
        clicked(id, event);
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else if (m == "AboutToShow") {
      // No update is needed before showing, because set_menu_state() has already had each change
      // signalled.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant *none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant *none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", none, none2));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // Other events, such as hovering, are ignored. The id is looked up in the menu as it is now, so
  // a click on an entry that has gone since the desktop read the layout does nothing.
  void clicked(int id, std::string_view event) {
    if (event != "clicked") return;
    for (const TrayMenuItem &item : menu())
      if (item.kind != TrayMenuItem::Kind::separator && id_of(item) == id) command(item.command);
  }

  // GDBus asks only for properties listed in the introspection, and each of those has a branch
  // here. One added to the XML needs its branch too: a null without an error set breaks the
  // getter's contract.
  GVariant *property(const gchar *iface, const gchar *name) {
    const std::string n = name;
    if (std::string_view(iface) == "com.canonical.dbusmenu") {
      if (n == "Version") return g_variant_new_uint32(3);
      if (n == "TextDirection") return g_variant_new_string("ltr");
      if (n == "Status") return g_variant_new_string("normal");
      if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(options.id.c_str());
    if (n == "Title") return g_variant_new_string(options.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(options.icon_name.c_str());
    // The pictures are drawn again at each read; nothing is kept.
    if (n == "IconPixmap") return icon_pixmaps();
    if (n == "AttentionIconName") return g_variant_new_string("");
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", options.icon_name.c_str(),
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), options.title.c_str(),
                           "");
    // False tells the desktop that a plain click may call Activate instead of opening the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(MENU_PATH);
    return nullptr;
  }

  static void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                      const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer self) {
    static_cast<Impl *>(self)->call(iface, method, params, inv);
  }
  static GVariant *on_get(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                          const gchar *name, GError **, gpointer self) {
    return static_cast<Impl *>(self)->property(iface, name);
  }

  // The call does not block the tray thread: the answer, or a timeout after 5000 ms, arrives later
  // in the main loop. Finishing it gives either a result or an error, and only a result marks the
  // icon as shown.
  void register_with_watcher() {
    g_dbus_connection_call(
        conn, WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject *src, GAsyncResult *res, gpointer self) {
          auto *me = static_cast<Impl *>(self);
          GError *err = nullptr;
          GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (r) {
            g_variant_unref(r);
            me->shown = true;
          } else {
            me->log(std::string("tray: the desktop's watcher refused the icon: ") +
                    (err ? err->message : "?"));
            if (err) g_error_free(err);
          }
        },
        this);
  }

  // The tray thread: connect, offer the objects, follow the watcher until told to stop.
  void run(std::promise<std::string> &started) {
    // GDBus delivers calls and name changes to the context that was the thread's default when they
    // were set up, so this one is pushed before the connection is made.
    ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError *err = nullptr;
    // An address given in the options takes the place of the session bus.
    std::string address = options.bus_address;
    if (address.empty()) {
      gchar *a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
      if (a) address = a;
      g_free(a);
    }
    // This connection is private, not the one GLib shares within the process, so cleanup() can
    // close it without disturbing other users.
    if (!address.empty())
      conn = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    if (!conn || !info) {
      // A non-empty text means failure to start(), which then joins this thread before the object
      // is freed.
      started.set_value(std::string("no session bus: ") + (err ? err->message : "no address"));
      if (err) g_error_free(err);
      cleanup();
      return;
    }
    static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
    // Both objects are registered before the name is requested, so a desktop that hears of the
    // item can read it at once.
    item_reg = g_dbus_connection_register_object(conn, ITEM_PATH, info->interfaces[0], &vtable, this, nullptr,
                                                 nullptr);
    menu_reg = g_dbus_connection_register_object(conn, MENU_PATH, info->interfaces[1], &vtable, this, nullptr,
                                                 nullptr);
    static std::atomic<int> serial{0};
    // The process id and a counter keep names apart: in process 4321 the first tray ends in
    // -4321-1 and a second one in -4321-2.
    name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    own_id = g_bus_own_name_on_connection(
        conn, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *c, const gchar *, gpointer self) {
          // The watcher is followed only once the name is ours, because registering passes that
          // name on and the desktop looks the item up by it. A watcher already running is reported
          // as well, so this also does the first registration.
          auto *me = static_cast<Impl *>(self);
          // A panel that starts (or starts again) later gets the icon too.
          me->watch_id = g_bus_watch_name_on_connection(
              c, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
              [](GDBusConnection *, const gchar *, const gchar *, gpointer s) {
                static_cast<Impl *>(s)->register_with_watcher();
              },
              [](GDBusConnection *, const gchar *, gpointer s) { static_cast<Impl *>(s)->shown = false; }, me,
              nullptr);
        },
        [](GDBusConnection *, const gchar *n, gpointer self) {
          static_cast<Impl *>(self)->log(std::string("tray: the bus name ") + n + " was not given");
        },
        this, nullptr);
    // The loop exists before success is reported, since the destructor's queued quit uses it.
    loop = g_main_loop_new(ctx, FALSE);
    started.set_value({});
    g_main_loop_run(loop);
    cleanup();
  }

  // Runs on the tray thread, which pushed the context and must pop it, both after a normal end and
  // after a failed connection. The watch, the name and the objects go before the connection they
  // belong to.
  void cleanup() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (conn && item_reg) g_dbus_connection_unregister_object(conn, item_reg);
    if (conn && menu_reg) g_dbus_connection_unregister_object(conn, menu_reg);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (info) g_dbus_node_info_unref(info);
    // What the calls above left queued (the name's release, finished calls) runs before the context goes.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    if (loop) g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    conn = nullptr;
    shown = false;
  }
};

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Blocks until the thread has connected or given up. On failure it returns null with the reason in
// error, if the caller passed one.
std::unique_ptr<SniTray> SniTray::start(const Options &options, TrayCallbacks callbacks, std::string *error) {
  auto m = std::make_unique<Impl>();
  m->options = options;
  m->cb = std::move(callbacks);
  std::promise<std::string> started;
  auto result = started.get_future();
  Impl *raw = m.get();
  m->thread = std::thread([raw, &started] { raw->run(started); });
  const std::string why = result.get();
  if (!why.empty()) {
    // After a failure run() returns by itself, so no quit is needed; the join is, because
    // destroying a std::thread that is still joinable ends the program.
    m->thread.join();
    if (error) *error = why;
    return nullptr;
  }
  return std::unique_ptr<SniTray>(new SniTray(std::move(m)));
}

SniTray::~SniTray() {
  // Through the loop itself: a quit sent before the loop began to run would be lost.
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer self) -> gboolean {
        g_main_loop_quit(static_cast<Impl *>(self)->loop);
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  // The thread uses impl_ through a plain pointer until cleanup() is done, so it must end before
  // the members are freed. The destructor must not run on the tray thread, for instance inside a
  // command called without post, as a thread cannot join itself.
  impl_->thread.join();
}

bool SniTray::shown() const {
  return impl_->shown;
}

std::string SniTray::bus_name() const {
  return impl_->name;
}

void SniTray::set_menu_state(const TrayMenuState &state) {
  {
    MutexLock lock(impl_->mutex);
    // An unchanged state returns without a signal, so the owner can call this as often as it likes
    // without making the desktop read the menu again.
    if (impl_->state == state) return;
    impl_->state = state;
  }
  // The desktop reads the menu again once told its layout changed; the signal goes from the tray thread.
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer self) -> gboolean {
        auto *me = static_cast<Impl *>(self);
        // GetLayout reports this same number, which lets the desktop match a layout to the signal.
        // Parent 0 in the signal means the whole menu is to be read again. If two changes come
        // quickly, menu() already gives the newer state for both signals.
        ++me->revision;
        g_dbus_connection_emit_signal(me->conn, nullptr, MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated",
                                      g_variant_new("(ui)", me->revision, 0), nullptr);
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

}  // namespace veskar::overlay::ui
