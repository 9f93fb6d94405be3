// The program's frontend on Linux: the overlay window (the layer-shell surface or the X11 window, as
// create_linux_surface chooses) fed with the application's rows, settings and notices, its clicks and
// hotkeys turned into the application's commands, the nickname prompt and the settings form as windows
// of its own, and the tray beside it. Without a display (no $DISPLAY and no $WAYLAND_DISPLAY: a service,
// a package test) it logs one line and runs the headless loop, so the plugin link, the deployment and the
// statistics go on. When the display cannot be reached or goes away (the session ends, the X server
// restarts) it logs it, runs headless and tries again every RECONNECT_MS (at once when the program is
// started again), so the window comes back with the display. Everything but post() and request_stop()
// runs on the interface thread; mutex_ guards where posts go.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/window_feed.h"
#include "core/application.h"
#include "core/frontend.h"
#include "core/i18n/tr.h"
#include "core/logger.h"
#include "core/platform.h"
#include "core/talk_stats.h"
#include "ui/core/clan_form.h"
#include "ui/core/clan_tree_panel.h"
#include "ui/core/form_dialogs.h"
#include "ui/core/hotkey_sync.h"
#include "ui/core/look.h"
#include "ui/core/music_input.h"
#include "ui/core/placement.h"
#include "ui/core/scene.h"
#include "ui/core/stacking.h"
#include "ui/core/stats_card.h"
#include "ui/wayland/linux_surface.h"
#include "ui/x11/sni_tray.h"

extern char **environ;

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;
using ui::InputMode;
using ui::LinuxSurface;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr auto RECONNECT_MS = 3000ms;

// One of the frontend's own windows: a DrawnForm shown in a dialog of the surface, fed with its keys and
// clicks. What a button means is the owner's; a close by the window manager presses the cancel button.
class FormDialog {
 public:
  using Button = std::function<void(const std::string &key)>;

  bool open(ui::OverlaySurface &surface, const std::string &title, ui::Point at, ui::DrawnForm form,
            std::string cancel, Button on_button, std::string *error) {
    close();
    surface_ = &surface;
    form_ = std::move(form);
    on_button_ = std::move(on_button);
    ui::DialogEvents ev;
    ev.key = [this](const ui::KeyInput &k) { act(form_.key(k)); };
    ev.pointer = [this](const ui::PointerEvent &e) {
      const float s = window_ ? window_->scale() : 1;
      if (e.kind == ui::PointerEvent::Kind::press && e.button == 1) act(form_.press(e.x / s, e.y / s));
      // The wheel (X buttons 4 and 5) scrolls a form taller than its screen.
      if (e.kind == ui::PointerEvent::Kind::press && (e.button == 4 || e.button == 5))
        act(form_.wheel((e.button == 4 ? -2 : 2) * ui::DrawnForm::ROW));
    };
    ev.close = [this, cancel = std::move(cancel)] { act({ui::DrawnForm::Action::Kind::button, cancel}); };
    window_ = surface.open_dialog(title, at, std::move(ev), error);
    if (!window_) return false;
    draw();
    return true;
  }
  bool is_open() const { return window_ != nullptr; }
  ui::DrawnForm &form() { return form_; }
  void raise() {
    if (window_) window_->raise();
  }
  // The window goes on the loop's next turn: a button's handler runs inside the window's own event.
  void close_soon() {
    if (!window_ || !surface_) return;
    closing_ = std::move(window_);
    surface_->post([this] { closing_.reset(); });
  }
  // At once, where no event of the window is running (the surface itself goes).
  void close() {
    window_.reset();
    closing_.reset();
  }
  void draw() {
    if (!window_) return;
    const ui::FormSize size = form_.layout(surface_->measure());
    const float s = window_->scale();
    window_->present(static_cast<int>(std::ceil(size.w * s)), static_cast<int>(std::ceil(size.h * s)),
                     [&](ui::Canvas &c) { form_.paint(c); });
  }

 private:
  void act(const ui::DrawnForm::Action &a) {
    if (!window_) return;
    if (a.kind == ui::DrawnForm::Action::Kind::redraw) draw();
    if (a.kind == ui::DrawnForm::Action::Kind::button && on_button_) on_button_(a.button);
  }

  ui::OverlaySurface *surface_ = nullptr;
  ui::DrawnForm form_;
  Button on_button_;
  std::unique_ptr<ui::DialogWindow> window_, closing_;
};

bool has_display() {
  auto set = [](const char *name) {
    const char *v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

class LinuxFrontend : public OverlayFrontend, private WindowFeed::Window {
 public:
  explicit LinuxFrontend(AppContext &ctx) : ctx_(ctx), feed_(ctx, *this) {}

  ~LinuxFrontend() override { feed_.forget(); }  // the listeners call into this frontend's scene

  int run() override {
    if (!has_display()) {
      ctx_.logger.log(
          "no display ($DISPLAY and $WAYLAND_DISPLAY unset): the overlay runs without its window");
      return run_headless();
    }
    ui::LinuxSurfaceOptions options;
    options.fonts_dir = program_dir() / "assets" / "fonts";
    bool waiting = false;  // said once per outage, not at every try
    for (;;) {
      std::string error;
      surface_ = ui::create_linux_surface(options, events(), &error);
      if (surface_) {
        if (waiting) ctx_.logger.log("the display is back: the overlay window opens again");
        waiting = false;
        if (run_window()) return 0;
        ctx_.logger.log("the display is gone: the overlay runs without its window until it returns");
        waiting = true;
      } else if (!waiting) {
        ctx_.logger.log("overlay window unavailable (" + error +
                        "): the overlay runs without it and tries again every few seconds");
        waiting = true;
      }
      if (!wait_for_display()) return 0;
    }
  }

  void request_stop() override {
    MutexLock lock(mutex_);
    stop_ = true;
    if (target_ == Target::window) surface_->post([this] { surface_->stop(); });
    if (target_ == Target::headless) headless_.request_stop();
  }

  void post(std::function<void()> fn) override {
    MutexLock lock(mutex_);
    switch (target_) {
      case Target::early:
        early_.push_back(std::move(fn));
        break;
      case Target::window:
        surface_->post(std::move(fn));
        break;
      case Target::headless:
        headless_.post(std::move(fn));
        break;
      case Target::gone:
        break;
    }
  }

 private:
  enum class Target { early, window, headless, gone };

  // Sends the posts made before the loop existed, and every later one, to `to`. False when a stop came first.
  bool route_to(Target to) {
    MutexLock lock(mutex_);
    target_ = to;
    for (auto &fn : early_) {
      if (to == Target::window) surface_->post(std::move(fn));
      if (to == Target::headless) headless_.post(std::move(fn));
    }
    early_.clear();
    if (stop_ && to == Target::headless) headless_.request_stop();
    return !stop_;
  }

  void route_gone() {
    MutexLock lock(mutex_);
    target_ = Target::gone;
  }

  int run_headless() {
    route_to(Target::headless);
    const int code = headless_.run();
    route_gone();
    return code;
  }

  // The headless loop for RECONNECT_MS, or until the program is started again; false when a stop came.
  bool wait_for_display() {
    if (!route_to(Target::headless)) return false;
    knocked_ = false;
    ctx_.on_another_start = [this] { knocked_ = true; };
    const auto until = std::chrono::steady_clock::now() + RECONNECT_MS;
    bool running = true;
    while (running && !knocked_ && std::chrono::steady_clock::now() < until)
      running = headless_.run_until(std::min(until, std::chrono::steady_clock::now() + 250ms));
    ctx_.on_another_start = nullptr;
    {
      MutexLock lock(mutex_);
      if (!stop_) target_ = Target::early;  // posts wait for the window about to be tried
    }
    // What was posted before the switch still runs here, in order, before anything sent to the window.
    return headless_.run_until(std::chrono::steady_clock::time_point::min()) && running;
  }

  // True when the loop ended for a stop, false when the display went away.
  bool run_window() {
    Application &app = ctx_.app;
    hotkeys_.emplace(surface_->hotkey_host(), [this](const std::string &line) { ctx_.logger.log(line); });
    apply_settings(app.settings());
    const ui::SizeF size = scene_.measure(surface_->measure());
    const float s = surface_->scale();
    place(app.settings().x, app.settings().y, static_cast<int>(size.w * s), static_cast<int>(size.h * s));
    ctx_.on_deploy_notice = [this] { feed_.show_notice(); };
    // Someone started the program again while it runs: edit mode, so the overlay is seen and can be moved
    // at once, raised above whatever covers it (a start that does nothing looks broken).
    ctx_.on_another_start = [this] {
      if (surface_->input_mode() == InputMode::click_through) set_edit(true);
      surface_->keep_on_top();
      settings_.raise();
    };
    feed_.show_notice();
    feed_.listen();
    scene_.set_rows(app.rows());
    scene_.set_music_panel(ui::panel_of(scene_.music_panel(), app));
    start_tray();
    render();
    surface_->show();
    if (route_to(Target::window)) surface_->run_until(std::chrono::steady_clock::time_point::max());
    bool stopped = false;
    {
      MutexLock lock(mutex_);
      stopped = stop_;
      target_ = stopped ? Target::gone : Target::early;  // posts wait for the loop that comes next
    }
    ctx_.on_deploy_notice = nullptr;  // the window goes; the context outlives it
    ctx_.on_another_start = nullptr;
    feed_.forget();
    tray_.reset();
    tray_state_.reset();
    hotkeys_->unregister_all();  // the combinations go back to the system with the window
    hotkeys_.reset();
    escape_held_ = escape_refused_ = false;
    prompt_.close();
    settings_.close();
    surface_.reset();
    // A window made again starts as a new one: click-through, laid out afresh.
    scene_.set_edit(false);
    scene_.close_card();
    lift_up_ = 0;
    dragging_ = sliding_ = false;
    room_stale_ = true;
    return stopped;
  }

  ui::SurfaceEvents events() {
    ui::SurfaceEvents ev;
    ev.log = [this](const std::string &line) { ctx_.logger.log(line); };
    ev.hotkey = [this](int id) {
      if (id == ui::HOTKEY_ID) toggle_edit();
      if (id == ui::ESCAPE_ID && scene_.edit()) set_edit(false);
      if (id == ui::RADIO_HOTKEY_ID) {
        scene_.set_music(!scene_.music());
        render();
      }
    };
    ev.pointer = [this](const ui::PointerEvent &e) { pointer(e); };
    ev.screens_changed = [this] {
      // The saved corner may now lie off every screen; the list's room changed with the screen.
      const ui::SizeF size = scene_.measure(surface_->measure());
      const float s = surface_->scale();
      place(x_, y_, static_cast<int>(size.w * s), static_cast<int>(size.h * s));
      scene_.touch();
      render();
    };
    ev.tick = [this] { tick(); };
    ev.translucency_changed = [this] {
      apply_settings(ctx_.app.settings());
      scene_.touch();
      render();
    };
    return ev;
  }

  // Every KEEP_ON_TOP_MS, after the surface's stacking check.
  void tick() {
    ctx_.app.tick();
    const std::int64_t now = now_ms();
    if (hotkeys_ && hotkeys_->pending() && now - last_retry_ >= ui::HOTKEY_RETRY_MS) {
      last_retry_ = now;
      hotkeys_->retry();
    }
    if (feed_.stats_open() && now - last_second_ >= 1000) {
      last_second_ = now;
      feed_.each_second(now);
    }
    update_tray();
    render();
  }

  void apply_settings(const Settings &settings) {
    ui::Look look = ui::look_from(settings);
    // Without a compositor the pills cannot be translucent over the game: the opaque panel instead.
    if (surface_ && !surface_->translucent()) look.style = "panel";
    scene_.set_look(look);
    scene_.set_music_panel(ui::with_settings(scene_.music_panel(), settings));
    if (hotkeys_) hotkeys_->sync(&settings);
    render();
  }

  std::vector<ui::Rect> work_areas(ui::Rect *primary) const {
    std::vector<ui::Rect> areas;
    for (const ui::ScreenInfo &si : surface_->screens()) {
      areas.push_back(si.work);
      if (si.primary || areas.size() == 1) *primary = si.work;
    }
    return areas;
  }

  void place(int x, int y, int w, int h) {
    ui::Rect primary{};
    const std::vector<ui::Rect> areas = work_areas(&primary);
    const ui::Point p = ui::on_screen(x, y, w, h, areas, primary);
    x_ = p.x;
    y_ = p.y;
    if (scene_.edit()) lift();
  }

  // The monitor (whole, and its work area) the rows' corner sits on.
  ui::ScreenInfo screen_at(int x, int y) const {
    const std::vector<ui::ScreenInfo> all = surface_->screens();
    if (all.empty()) return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
    for (const ui::ScreenInfo &si : all)
      if (x >= si.monitor.left && x < si.monitor.right && y >= si.monitor.top && y < si.monitor.bottom)
        return si;
    for (const ui::ScreenInfo &si : all)
      if (si.primary) return si;
    return all.front();
  }

  void lift() {
    const float s = surface_->scale();
    const ui::Lift l = ui::toolbar_lift(y_, static_cast<int>(ui::TOOLBAR_H * s),
                                        static_cast<int>(ui::TOOLBAR_GAP * s), screen_at(x_, y_).work.top);
    lift_up_ = l.window_up;
  }

  int left_x() const { return x_ - static_cast<int>(std::lround(scene_.left_extent() * surface_->scale())); }

  void toggle_edit() override { set_edit(surface_->input_mode() == InputMode::click_through); }

  void set_edit(bool edit) {
    // Leaving, the game gets its clicks back at once; entering, the window takes them only once it
    // stands where edit mode draws it (lifted for the toolbar), so a click lands on what it shows.
    if (!edit) surface_->set_input_mode(InputMode::click_through);
    scene_.set_edit(edit);
    // Esc leaves edit mode: grabbed while it lasts, given back to the game after.
    // (Wayland lends no program a global key: there the toolbar's done button and the hotkey do it.)
    if (!edit && escape_held_) {
      surface_->hotkey_host().unregister_hotkey(ui::ESCAPE_ID);
      escape_held_ = false;
    } else if (edit && !escape_held_ && !escape_refused_) {
      escape_held_ = surface_->hotkey_host().register_hotkey(ui::ESCAPE_ID, ui::ESCAPE_KEY);
      escape_refused_ = !escape_held_;  // asked once per window: the answer will not change
    }
    if (edit) {
      lift();
    } else {
      lift_up_ = 0;
      dragging_ = sliding_ = false;
      music_pointer_.cancel();
    }
    render();
    if (edit) surface_->set_input_mode(InputMode::edit);
    update_tray();
  }

  // Draws when the scene changed (or its room did), never for an unchanged view.
  void render() {
    if (!surface_ || (!scene_.dirty() && !room_stale_)) return;
    room_stale_ = false;
    const float s = surface_->scale();
    const ui::ScreenInfo on = screen_at(x_, y_);
    const ui::Rect screen = on.monitor;
    // A corner preset holds the plain list (no toolbar, no card on its left) at its corner, with the
    // screen's height less the margins for room.
    const auto corner = ui::preset_corner(ctx_.app.settings().position);
    const int margin = static_cast<int>(ui::CORNER_MARGIN * s);
    const bool at_corner = corner && !dragging_ && lift_up_ == 0 && left_x() == x_;
    const int top = y_ - lift_up_;
    int room = screen.bottom > top ? screen.bottom - top : 1;
    if (at_corner) room = std::max(1, on.work.bottom - on.work.top - 2 * margin);
    scene_.set_room(room / s, std::max(0, screen.right - x_) / s, std::max(0, x_ - screen.left) / s);
    if (!scene_.dirty()) return;
    const ui::SizeF size = scene_.measure(surface_->measure());
    const int w = std::max(1, static_cast<int>(std::ceil(size.w * s)));
    const int h = std::clamp(static_cast<int>(std::ceil(size.h * s)), 1, std::max(1, room));
    if (at_corner) {
      const ui::Point p = ui::corner_position(*corner, w, h, on.work, margin);
      x_ = p.x;
      y_ = p.y;
    }
    if (!surface_->present(w, h, [&](ui::Canvas &c) { scene_.paint(c, h / s); })) return;
    surface_->move({left_x(), y_ - lift_up_});
    shown_w_ = w;
    scene_.clean();
  }

  void command(const Command &c) { ctx_.app.execute(c); }

  void music_input(const ui::MusicInput &in) {
    if (!in.settings.empty()) command(MusicSettingsCommand{in.settings, in.done});
    ui::carry_out(ctx_.app, in.ask, [this] { open_clan_settings(); });
  }

  // "Link this PC" on the music panel: the settings form with the keyboard in its Clan section's address
  // field, scrolled into view, where linking starts.
  void open_clan_settings() {
    open_settings();
    if (!settings_.is_open()) return;
    settings_.form().focus(ui::CLAN_ADDRESS_KEY);
    settings_.draw();
  }

  // What the channel's music plays now, and whether the PC is linked, onto the panel.
  void show_music() override {
    scene_.set_music_panel(ui::panel_of(scene_.music_panel(), ctx_.app));
    render();
  }

  void pointer(const ui::PointerEvent &e) {
    const float s = surface_->scale();
    const float x = e.x / s, y = e.y / s;
    const ui::Hit hit = scene_.hit(x, y);
    const auto card = scene_.card();
    using Kind = ui::PointerEvent::Kind;
    if (e.kind == Kind::press && e.button == 1) {
      if (hit.kind == ui::Hit::Kind::tool) {
        if (hit.tool == ui::ToolButton::done) set_edit(false);
        if (hit.tool == ui::ToolButton::music) scene_.set_music(!scene_.music());
        if (hit.tool == ui::ToolButton::stats) feed_.toggle_stats();
        if (hit.tool == ui::ToolButton::settings) open_settings();
        if (hit.tool == ui::ToolButton::tree) feed_.toggle_tree();
      } else if (hit.kind == ui::Hit::Kind::card && card) {
        if (hit.card == ui::CardPart::close) scene_.close_card();
        if (hit.card == ui::CardPart::priority) command(PriorityCommand{card->user, !card->priority});
        if (hit.card == ui::CardPart::nickname) edit_nickname(card->user, card->title, e.screen);
        if (card->audio_controls()) {
          if (hit.card == ui::CardPart::mute) command(MuteCommand{card->user, !card->mute});
          if (hit.card == ui::CardPart::reset) command(VolumeCommand{card->user, 0, true});
          if (hit.card == ui::CardPart::slider) {
            const ui::SliderPress press = ui::card_slider_press(scene_.card_rect(), card->db, x);
            if (press.drag)
              sliding_ = true;
            else if (press.db != card->db)
              command(VolumeCommand{card->user, press.db, true});
          }
        }
      } else if (hit.kind == ui::Hit::Kind::stats) {
        if (hit.stats != ui::StatsPart::none) feed_.on_stats(hit.stats, now_ms());
      } else if (hit.kind == ui::Hit::Kind::notice_button) {
        feed_.notice_button();
      } else if (const ui::MusicInput in = music_pointer_.press(scene_, hit, x, y); in.taken) {
        music_input(in);
      } else if (hit.kind != ui::Hit::Kind::none && scene_.edit()) {
        dragging_ = true;
        drag_from_ = e.screen;
        drag_x_ = x_;
        drag_y_ = y_;
      }
    } else if (e.kind == Kind::double_press && e.button == 1) {
      if (hit.kind == ui::Hit::Kind::card && hit.card == ui::CardPart::slider && card &&
          card->audio_controls())
        command(VolumeCommand{card->user, 0, true});
    } else if (e.kind == Kind::move) {
      if (music_pointer_.active()) {
        music_input(music_pointer_.move(scene_, x, y));
      } else if (dragging_) {
        x_ = drag_x_ + (e.screen.x - drag_from_.x);
        y_ = drag_y_ + (e.screen.y - drag_from_.y);
        surface_->move({left_x(), y_ - lift_up_});
      } else if (sliding_ && card) {
        const int db = ui::card_db_at(scene_.card_rect(), x);
        if (db != card->db) command(VolumeCommand{card->user, db, false});
      } else {
        scene_.set_hover(hit.kind == ui::Hit::Kind::tool ? std::optional<ui::ToolButton>(hit.tool)
                                                         : std::nullopt);
      }
    } else if (e.kind == Kind::release && e.button == 1) {
      if (music_pointer_.active()) music_input(music_pointer_.release(scene_));
      if (dragging_) {
        dragging_ = false;
        scene_.touch();  // the part of a long list that fits the screen depends on where it now sits
        command(MoveCommand{x_, y_});
      }
      if (sliding_) {
        sliding_ = false;
        if (card) command(VolumeCommand{card->user, card->db, true});
      }
    } else if (e.kind == Kind::release && e.button == 3) {
      if (hit.kind == ui::Hit::Kind::person && scene_.edit())
        scene_.open_card(ui::card_of(scene_.rows().local[hit.person], scene_.rows().local_audio), y - 12);
    }
    render();
  }

  // The window's side of the feed.
  void show_rows(const RowModel &rows) override { scene_.set_rows(rows); }
  void show_settings(const Settings &settings, Parts changed) override {
    if (changed & PART_POSITION) scene_.touch();  // a corner preset: placed again at the next frame
    apply_settings(settings);
  }
  void show_notice(std::optional<ui::Notice> notice) override { scene_.set_notice(std::move(notice)); }
  void show_stats(const std::optional<ui::StatsCard> &stats) override { scene_.set_stats(stats); }
  void show_tree(std::optional<ui::ClanTreePanel> tree) override { scene_.set_clan_tree(std::move(tree)); }
  // A new language: the scene sees it by itself; the notice and the tray menu were told.
  void retext() override {}
  void quit() override { request_stop(); }
  // Nothing is drawn unless the scene differs, the tray's menu is set only when its state does.
  void changed() override {
    update_tray();
    render();
  }

  // The desktop's file manager on the folder; the child is reaped at once (xdg-open hands over and exits).
  void open_folder(const std::filesystem::path &folder) override {
    if (folder.empty()) return;
    const std::string path = folder.string();
    char prog[] = "xdg-open";
    std::vector<char> arg(path.begin(), path.end());
    arg.push_back('\0');
    char *argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
    if (rc != 0) {
      ctx_.logger.log("open the plugin folder failed: error " + std::to_string(rc));
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }

  // Where a dialog opens: right of the overlay's window (its card included), which stays above it; the
  // surface keeps it on the screen.
  ui::Point beside_overlay(int y) const { return {left_x() + shown_w_ + 16, y}; }

  // The prompt for a person's nickname, beside the card; Save stores it (empty removes it).
  void edit_nickname(std::uint32_t user, const std::string &name, ui::Point at) {
    if (!ctx_.app.view().users.count(user)) return;
    std::string error;
    const bool ok = prompt_.open(
        *surface_, ui::nickname_title(name), beside_overlay(at.y - 40),
        ui::nickname_prompt(name, ctx_.app.nickname_of(user)), ui::CANCEL_BUTTON,
        [this, user](const std::string &button) {
          if (button == ui::SAVE_BUTTON)
            command(NicknameCommand{user, prompt_.form().entries()[ui::NICKNAME_KEY]});
          prompt_.close_soon();
          render();
        },
        &error);
    if (!ok) ctx_.logger.log("nickname prompt: " + error);
  }

  // The settings form near the overlay; Apply saves the valid entries and says what was refused.
  void open_settings() override {
    if (settings_.is_open()) {
      ui::fill_settings_form(settings_.form(), ctx_.app.config());
      show_clan();
      settings_.raise();
      return;
    }
    // As many columns as the screen has room for, and no taller than it: the rest scrolls.
    const ui::Point at = beside_overlay(y_ - lift_up_);
    const ui::FormSize room = dialog_room(at);
    ui::DrawnForm form = ui::settings_form(ctx_.app.config(), ui::settings_columns_for(room.w), true);
    form.set_max_height(room.h);
    ui::show_clan_section(form, clan_view());
    std::string error;
    const bool ok = settings_.open(
        *surface_, i18n::tr("settings.title"), at, std::move(form), ui::CLOSE_BUTTON,
        [this](const std::string &button) {
          if (ui::is_clan_button(button)) {
            clan_button(button);
            return;
          }
          if (button == ui::CLOSE_BUTTON) {
            settings_.close_soon();
            return;
          }
          if (button == ui::DEFAULTS_BUTTON) {
            ui::fill_settings_form(settings_.form(), ui::form_defaults(ctx_.app.config()));
            settings_.form().set_status(i18n::tr("settings.defaults_filled"));
            settings_.draw();
            return;
          }
          const ui::FormResult r = ui::apply_form(ctx_.app.config(), settings_.form().entries());
          ctx_.app.apply_settings(r.settings);  // saved, and the window told through its listener
          ui::fill_settings_form(settings_.form(), ctx_.app.config());
          settings_.form().set_status(ui::apply_status(r));
          settings_.draw();
        },
        &error);
    if (!ok) ctx_.logger.log("settings form: " + error);
  }

  // The room a dialog opened at `at` has on its screen; unbounded where the surface knows no screens.
  ui::FormSize dialog_room(ui::Point at) const {
    const std::vector<ui::ScreenInfo> screens = surface_->screens();
    if (screens.empty()) return {1e6f, 0};
    const ui::ScreenInfo *on = &screens.front();
    for (const ui::ScreenInfo &si : screens)
      if (si.monitor.contains(at) || (si.primary && !on->monitor.contains(at))) on = &si;
    return ui::dialog_room(on->work, surface_->scale());
  }

  // The "Clan" section of the settings form: what the link says now.
  ui::ClanSectionView clan_view() const {
    ClanLinkApi *clan = ctx_.app.clan();
    return clan ? ui::clan_section_view(clan->status()) : ui::clan_section_unavailable();
  }
  // The link's status while the settings form shows it: the code, then "Linked as ...".
  void show_clan() override {
    if (!settings_.is_open()) return;
    ui::show_clan_section(settings_.form(), clan_view());
    settings_.draw();
  }
  void clan_button(const std::string &button) {
    ClanLinkApi *clan = ctx_.app.clan();
    if (!clan) return;
    if (button == ui::CLAN_LINK_BUTTON) {
      char host[256] = {};
      const std::string device = gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "Linux PC";
      clan->link(settings_.form().entries()[ui::CLAN_ADDRESS_KEY], device);
    } else if (button == ui::CLAN_OPEN_BUTTON) {
      const ui::ClanSectionView v = clan_view();
      if (!v.page.empty()) open_page(v.page);
    } else if (button == ui::CLAN_CANCEL_BUTTON) {
      clan->cancel_linking();
    } else if (button == ui::CLAN_UNLINK_BUTTON) {
      clan->unlink();
    }
    show_clan();
  }
  // The hub's page in the player's browser: xdg-open with the address as its one argument (no shell
  // reads it). The browser may keep xdg-open waiting, so it is reaped off the interface thread.
  void open_page(const std::string &url) {
    std::array<char, 9> prog{"xdg-open"};
    std::vector<char> arg(url.begin(), url.end());
    arg.push_back('\0');
    char *argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (const int rc = posix_spawnp(&pid, prog.data(), nullptr, nullptr, argv, environ); rc != 0) {
      ctx_.logger.log("open the hub's page failed: error " + std::to_string(rc));
      return;
    }
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  }

  void start_tray() {
    ui::TrayCallbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.post = [this](std::function<void()> fn) { post(std::move(fn)); };
    cb.command = [this](ui::TrayCommand c) { feed_.tray_command(c); };
    std::string error;
    tray_ = ui::SniTray::start({}, std::move(cb), &error);
    // A desktop without a session bus has no tray: edit mode's toolbar does its work.
    if (!tray_) ctx_.logger.log("no tray: " + error);
    update_tray();
  }

  void update_tray() {
    if (!tray_ || !surface_) return;
    const ui::TrayMenuState state{surface_->input_mode() == InputMode::edit, !feed_.notice_folder().empty(),
                                  i18n::text_generation(), feed_.tree_open()};
    if (state == tray_state_) return;
    tray_state_ = state;
    tray_->set_menu_state(state);
  }

  AppContext &ctx_;
  WindowFeed feed_;
  Mutex mutex_;
  Target target_ GUARDED_BY(mutex_) = Target::early;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::deque<std::function<void()>> early_ GUARDED_BY(mutex_);
  HeadlessFrontend headless_;
  // Made by run() before any post goes to it and dropped after posts stop going to it.
  std::unique_ptr<LinuxSurface> surface_;
  std::optional<ui::HotkeyRegistry> hotkeys_;
  std::unique_ptr<ui::SniTray> tray_;
  std::optional<ui::TrayMenuState> tray_state_;
  ui::Scene scene_;
  int x_ = 0, y_ = 0;  // the rows' top-left corner on the screen
  int lift_up_ = 0;    // how far edit mode's toolbar lifts the window
  int shown_w_ = 0;    // the window's width as last drawn
  bool room_stale_ = true;
  bool dragging_ = false, sliding_ = false;
  bool escape_held_ = false, escape_refused_ = false;
  ui::Point drag_from_{};
  int drag_x_ = 0, drag_y_ = 0;
  std::int64_t last_retry_ = 0, last_second_ = 0;
  bool knocked_ = false;  // started again while waiting for a display
  FormDialog prompt_, settings_;
  ui::MusicPointer music_pointer_;
};

}  // namespace

std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &ctx) {
  return std::make_unique<LinuxFrontend>(ctx);
}

}  // namespace veskar::overlay
