// The tray on a session bus of the test's own (dbus-daemon), with a stand-in for the desktop's
// StatusNotifierWatcher: the icon registers where a watcher is, later when one appears, and its menu, read
// and clicked through the same D-Bus calls a panel makes, runs the overlay's commands.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/i18n/tr.h"
#include "ui/x11/sni_tray.h"
#include "x_server.h"

namespace veskar::overlay::ui {
namespace {

using namespace std::chrono_literals;

// Opens a private connection to the bus at this address rather than GLib's shared session one, so
// the test never touches the desktop's own bus. The flags make it authenticate as a client and say
// Hello to the daemon, which gives it a unique name. The error is dropped: null is the only sign
// of failure, and the caller owns the reference.
GDBusConnection *connect(const std::string &address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The desktop's side: owns org.kde.StatusNotifierWatcher and records who registered, on a thread of its own.
class Watcher {
 public:
  // Returns once the bus name is owned, or after 10 s without it. The timeout isn't reported here,
  // so a test that depends on the name asks owned().
  explicit Watcher(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return owned_; });
  }
  ~Watcher() {
    // The quit is run through the loop's own context, on the watcher's thread, and G_SOURCE_REMOVE
    // makes it run once. The join then waits until run() has finished its teardown, which still
    // uses the members.
    g_main_context_invoke(
        ctx_,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Gives the first name registered, or an empty string on timeout. The name stays in the list, so
  // a later call returns the same one at once.
  std::string wait_registered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return !registered_.empty(); });
    return registered_.empty() ? "" : registered_.front();
  }

 private:
  void run() {
    ctx_ = g_main_context_new();
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // when they are set up. This must therefore come before the registrations below, or they would
    // go to the global context, which nothing here iterates.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GDBusConnection *conn = connect(address_);
    // GDBus checks incoming arguments against this description, so the handler can unpack a single
    // string without testing the type itself.
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg name='service' type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *params,
           GDBusMethodInvocation *inv, gpointer self) {
          // The string is borrowed from params and copied into registered_ while params is still
          // alive.
          const gchar *service = nullptr;
          g_variant_get(params, "(&s)", &service);
          auto *me = static_cast<Watcher *>(self);
          {
            std::lock_guard lock(me->mutex_);
            me->registered_.push_back(service);
          }
          me->cv_.notify_all();
          // The method returns nothing, but the empty reply must still be sent, or the caller
          // would wait until its call times out.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is exported before the name is requested, so whoever reacts to the name appearing
    // already finds the method there. An id of 0 means nothing was registered, and the teardown
    // skips it.
    const guint reg =
        conn ? g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                 this, nullptr, nullptr)
             : 0;
    const guint own = conn ? g_bus_own_name_on_connection(
                                 conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection *, const gchar *, gpointer self) {
                                   auto *me = static_cast<Watcher *>(self);
                                   {
                                     std::lock_guard lock(me->mutex_);
                                     me->owned_ = true;
                                   }
                                   me->cv_.notify_all();
                                 },
                                 nullptr, this, nullptr)
                           : 0;
    g_main_loop_run(loop_);
    // Undone in reverse: the name goes first, then the object behind it, then the connection both
    // need.
    if (own) g_bus_unown_name(own);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_dbus_node_info_unref(info);
    // Runs whatever the teardown left queued on this context before the context is released.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  std::thread thread_;
  GMainContext *ctx_ = nullptr;
  GMainLoop *loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  // owned_ and registered_ are written on the watcher's thread and read on the test's, always
  // under mutex_.
  bool owned_ = false;
  std::vector<std::string> registered_;
};

// Gives each test its own bus and a client connection that plays the panel. The tray's callbacks
// may come from another thread, so commands, posted, log and ui_thread_ok are touched under mutex
// while the tray runs.
class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon writes its address to standard output, where line() picks it up. With --nofork
    // the child started here is the daemon itself and not a parent that exits.
    bus = test::Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "");
    ASSERT_TRUE(bus);
    address = bus->line(10s);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    client = connect(address);
    ASSERT_TRUE(client);
  }
  void TearDown() override {
    // The tray goes first, while the bus and the members its callbacks write to still exist.
    tray.reset();
    if (client) g_object_unref(client);
  }
  // Not part of SetUp, so that a test can choose whether the watcher is there before the tray or
  // comes later.
  void start_tray() {
    TrayCallbacks cb;
    cb.command = [this](TrayCommand c) {
      std::lock_guard lock(mutex);
      commands.push_back(c);
      // Stays false once a single command has run on a thread other than the test's.
      ui_thread_ok = ui_thread_ok && std::this_thread::get_id() == ui;
    };
    // Stands for the window's post: queued here, run by the test's thread as the loop would.
    cb.post = [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(fn));
      cv.notify_all();
    };
    cb.log = [this](const std::string &line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    std::string error;
    tray = SniTray::start({address, "veskar", "Veskar", "veskar"}, cb, &error);
    ASSERT_TRUE(tray) << error;
  }
  // Runs what the tray posted, waiting up to `timeout` for the first of it.
  void run_posted(std::chrono::milliseconds timeout) {
    std::deque<std::function<void()>> work;
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, timeout, [this] { return !posted.empty(); });
      // The work is taken out under the lock and run without it: a posted function may call
      // cb.command, which locks the same mutex and would deadlock. Anything posted meanwhile waits
      // for the next call.
      work.swap(posted);
    }
    for (auto &fn : work) fn();
  }
  // Blocks for up to 5 s. A failed call fails the test and returns null; otherwise the caller must
  // unref the reply.
  GVariant *call(const char *iface, const char *method, GVariant *params) {
    GError *err = nullptr;
    GVariant *r =
        g_dbus_connection_call_sync(client, tray->bus_name().c_str(), path_for(iface), iface, method, params,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    EXPECT_TRUE(r) << method << ": " << (err ? err->message : "");
    if (err) g_error_free(err);
    return r;
  }
  static const char *path_for(const char *iface) {
    // Everything but the menu goes to the item's object, including
    // org.freedesktop.DBus.Properties, so item_property reads the item's properties and not the
    // menu's.
    return std::string_view(iface) == "com.canonical.dbusmenu" ? "/MenuBar" : "/StatusNotifierItem";
  }
  std::string item_property(const char *name) {
    GVariant *r = call("org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return {};
    GVariant *v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out;
    // Strings and paths come back bare. Other types are printed as GVariant text, so a 22x22
    // picture shows up as "(22, 22," followed by its bytes.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
      out = g_variant_get_string(v, nullptr);
    } else {
      gchar *text = g_variant_print(v, FALSE);
      out = text;
      g_free(text);
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
  // The menu as a panel reads it: revision, and "label[=toggle-state]" per item ("-" for a separator).
  std::pair<guint32, std::vector<std::string>> read_menu(std::vector<int> *ids = nullptr) {
    // Asks from the root item 0, at unlimited depth (-1), with an empty name list for all
    // properties.
    GVariant *r = call("com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::pair<guint32, std::vector<std::string>> out;
    if (!r) return out;
    GVariant *layout = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &out.first, &layout);
    GVariant *kids = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
      GVariant *boxed = g_variant_get_child_value(kids, i);
      // Children arrive as an array of variants, so each must be unboxed before its id and
      // properties can be read. Their own children are skipped.
      GVariant *node = g_variant_get_variant(boxed);
      gint id = 0;
      GVariant *props = nullptr;
      g_variant_get(node, "(i@a{sv}@av)", &id, &props, nullptr);
      const gchar *label = nullptr, *type = nullptr;
      // A lookup leaves its variable alone when the key is missing, so -1 survives for items
      // without a toggle and only real toggles get "=0" or "=1".
      gint toggle = -1;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "toggle-state", "i", &toggle);
      std::string text = type && std::string_view(type) == "separator" ? "-" : (label ? label : "?");
      if (toggle >= 0) text += "=" + std::to_string(toggle);
      out.second.push_back(text);
      // Separators are counted too, so an index into the texts is also the index of the item's id.
      if (ids) ids->push_back(id);
      g_variant_unref(props);
      g_variant_unref(node);
      g_variant_unref(boxed);
    }
    g_variant_unref(kids);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  std::unique_ptr<test::Child> bus;
  std::string address;
  GDBusConnection *client = nullptr;
  std::unique_ptr<SniTray> tray;
  std::thread::id ui = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  std::vector<TrayCommand> commands;
  bool ui_thread_ok = true;
  std::vector<std::string> log;
};

TEST_F(SniTrayTest, RegistersWithTheDesktopsWatcherAndItsMenuRunsTheCommands) {
  Watcher watcher(address);
  ASSERT_TRUE(watcher.owned());
  start_tray();
  EXPECT_EQ(watcher.wait_registered(5s), tray->bus_name());
  // The watcher notes the name before it replies to the tray, so shown() may lag behind; it is
  // polled for up to 50 x 20 ms = 1 s.
  for (int i = 0; i < 50 && !tray->shown(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(tray->shown());
  EXPECT_EQ(item_property("Id"), "veskar");
  EXPECT_EQ(item_property("Title"), "Veskar");
  EXPECT_EQ(item_property("Status"), "Active");
  EXPECT_EQ(item_property("Menu"), "/MenuBar");
  EXPECT_NE(item_property("IconPixmap").find("(22, 22,"), std::string::npos)
      << "a picture for themes without the icon";

  std::vector<int> ids;
  auto [rev, items] = read_menu(&ids);
  EXPECT_EQ(items, (std::vector<std::string>{"Edit mode=0", "Settings", "Statistics", "Clan channels=0",
                                             "Check for updates", "-", "Quit"}));

  tray->set_menu_state({true, true, 0, true});
  // The ids are read again because the new entry shifts the positions: index 4 was "Check for
  // updates" and is now "Open the plugin folder".
  std::vector<int> ids2;
  auto [rev2, items2] = read_menu(&ids2);
  EXPECT_GT(rev2, rev) << "the layout's revision moves so the panel reads it again";
  EXPECT_EQ(items2, (std::vector<std::string>{"Edit mode=1", "Settings", "Statistics", "Clan channels=1",
                                              "Open the plugin folder", "Check for updates", "-", "Quit"}));

  // A click on "Statistics", "Clan channels" and "Open the plugin folder", then the icon itself (edit
  // mode).
  for (const int i : {2, 3, 4})
    g_variant_unref(call("com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", ids2[i], "clicked", g_variant_new_int32(0), 0u)));
  // Sent to the edit item, so a hover taken for a click would show up as a second edit command.
  g_variant_unref(call("com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", ids2[0], "hovered", g_variant_new_int32(0), 0u)));
  g_variant_unref(call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    // Called before the lock is taken, since run_posted and the commands it runs lock the same
    // mutex.
    run_posted(100ms);
    std::lock_guard lock(mutex);
    if (commands.size() >= 4) break;
  }
  run_posted(100ms);  // nothing more comes: the hover ran no command
  std::lock_guard lock(mutex);
  EXPECT_EQ(commands, (std::vector<TrayCommand>{TrayCommand::stats, TrayCommand::clan_tree,
                                                TrayCommand::open_folder, TrayCommand::edit}));
  EXPECT_TRUE(ui_thread_ok) << "commands run where the window's post runs them";
  // The message is evaluated only when the check fails, and then log has a front.
  EXPECT_TRUE(log.empty()) << log.front();
}

// A new language reaches the panel at once: the state names the texts' generation, so the layout moves.
TEST_F(SniTrayTest, ItsMenuFollowsTheLanguageAtOnce) {
  Watcher watcher(address);
  start_tray();
  ASSERT_EQ(watcher.wait_registered(5s), tray->bus_name());
  const guint32 before = read_menu().first;
  std::string error;
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  ASSERT_TRUE(i18n::set_ui_language("de", error)) << error;
  // Both ticks stay off as before, so the text generation is what differs in this state.
  tray->set_menu_state({false, false, i18n::text_generation()});
  auto [rev, items] = read_menu();
  // The language is global to the process, so English is restored before the checks; the German
  // texts are already copied into items.
  ASSERT_TRUE(i18n::set_ui_language("en", error)) << error;
  EXPECT_GT(rev, before) << "the panel is told to read the menu again";
  EXPECT_EQ(items, (std::vector<std::string>{"Bearbeitungsmodus=0", "Einstellungen", "Statistik",
                                             "Clan-Kan\u00e4le=0", "Nach Updates suchen", "-", "Beenden"}));
  tray->set_menu_state({false, false, i18n::text_generation()});
  EXPECT_EQ(read_menu().second.front(), "Edit mode=0");
}

TEST_F(SniTrayTest, WithoutAWatcherItWaitsAndRegistersWhenThePanelComes) {
  start_tray();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(tray->shown()) << "no panel: edit mode's toolbar serves";
  Watcher watcher(address);
  // The tray isn't started again: the registration must come from its noticing the watcher's
  // arrival.
  EXPECT_EQ(watcher.wait_registered(5s), tray->bus_name());
  for (int i = 0; i < 50 && !tray->shown(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(tray->shown());
}

// Needs no fixture, as no daemon is involved: start() must return null and fill in the error.
TEST(SniTray, NoBusIsAnErrorNotAHang) {
  std::string error;
  auto tray = SniTray::start({"unix:path=/nonexistent/bus", "veskar", "Veskar", "veskar"}, {}, &error);
  EXPECT_FALSE(tray);
  EXPECT_NE(error.find("no session bus"), std::string::npos) << error;
}

}  // namespace
}  // namespace veskar::overlay::ui
