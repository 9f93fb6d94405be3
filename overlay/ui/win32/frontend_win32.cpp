// The window frontend of the application: runs the Win32 message loop on the interface thread, shows
// the OverlayWindow and wires its card, drag and toolbar to the core (LocalAudio, settings, logger).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "core/frontend.h"
#include "core/local_audio.h"
#include "core/logger.h"
#include "core/overlay_model.h"
#include "core/settings.h"
#include "overlay/ui/core/person_prefs.h"
#include "overlay/ui/win32/overlay_window.h"
#include "overlay/ui/win32/text_prompt.h"
#include "ui/ui_frontend.h"
#include "veskar/utf.h"

namespace veskar::overlay {
namespace {

using ui::OverlayWindow;

std::filesystem::path program_dir() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf).parent_path();
}

ui::ViewData to_view(const PluginView &v) {
  ui::ViewData out;
  out.talking = v.talking;
  out.whisper_shout = v.whisper_shout;
  out.local_sess = v.local_sess;
  out.local_ch = v.local_ch;
  for (const auto &[id, u] : v.users)
    out.users[id] = {u.name, u.ch, u.self_mute, u.self_deaf, u.hash, u.local_mute};
  out.channels = v.channels;
  out.local_audio = v.local_audio;
  out.connected = v.plugin_connected;
  return out;
}

class UiFrontend : public OverlayFrontend {
 public:
  explicit UiFrontend(AppContext &ctx)
      : ctx_(ctx), thread_(GetCurrentThreadId()), window_(program_dir() / "assets" / "fonts", callbacks()) {}

  int run() override {
    thread_ = GetCurrentThreadId();
    static Json empty = Json::object();
    Json &cfg = ctx_.cfg ? *ctx_.cfg : empty;
    if (!window_.create(nlohmann::json(cfg))) return 1;
    ctx_.model.add_listener([this] { window_.set_view(to_view(ctx_.model.view())); });
    window_.set_view(to_view(ctx_.model.view()));
    window_.post([] {});  // runs whatever was posted before the window existed
    MSG msg;
    int code = 0;
    while (true) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      if (prompt_.dialog_message(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    window_.close();
    return code;
  }

  void request_stop() override { PostThreadMessageW(thread_, WM_QUIT, 0, 0); }
  void post(std::function<void()> fn) override { window_.post(std::move(fn)); }

  void show_notice(std::optional<UiNotice> notice) {
    if (!notice) {
      notice_folder_.clear();
      window_.set_notice(std::nullopt);
      return;
    }
    notice_folder_ = notice->folder;
    window_.set_notice(ui::Notice{notice->text, notice->folder.empty() ? "" : notice->button});
  }

 private:
  ui::OverlayCallbacks callbacks() {
    ui::OverlayCallbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.notice_button = [this] { open_folder(notice_folder_); };
    cb.each_second = [this] {
      if (ctx_.deploy.check_plugin_install) ctx_.deploy.check_plugin_install();
    };
    cb.moved = [this](int x, int y) {
      if (!ctx_.cfg) return;
      (*ctx_.cfg)["x"] = x;
      (*ctx_.cfg)["y"] = y;
      save();
    };
    cb.mute = [this](std::uint32_t user, bool mute) { ctx_.audio.set_mute(user, mute); };
    cb.volume = [this](std::uint32_t user, int db, bool done) {
      if (!done) {
        if (!dragging_) dragging_ = ctx_.audio.begin_volume_drag(user);
        ctx_.audio.step_volume(user, db);
      } else if (dragging_) {
        dragging_ = false;
        ctx_.audio.end_volume_drag();
      } else {
        ctx_.audio.set_volume(user, db);
      }
    };
    cb.priority = [this](std::uint32_t user, bool on) {
      const auto key = key_of(user);
      if (!ctx_.cfg || !key) return;
      ui::set_priority(*ctx_.cfg, *key, on);
      save();
      window_.apply_settings(nlohmann::json(*ctx_.cfg));
    };
    cb.edit_nickname = [this](std::uint32_t user) {
      const auto key = key_of(user);
      if (!ctx_.cfg || !key) return;
      POINT at{};
      GetCursorPos(&at);
      std::string error;
      if (!prompt_.open(
              L"Nickname", ui::nickname_of(*ctx_.cfg, *key), at,
              [this, key = *key](std::optional<std::string> text) {
                if (!text || !ctx_.cfg) return;
                ui::set_nickname(*ctx_.cfg, key, *text);
                save();
                window_.apply_settings(nlohmann::json(*ctx_.cfg));
              },
              &error))
        ctx_.logger.log(error);
    };
    cb.stored_mutes = [this] {
      ui::MutedKeys keys;
      const auto prefs = ctx_.audio.to_json();  // kept alive for the loop: items() only views it
      for (const auto &[key, pref] : prefs.items())
        if (pref.is_object() && pref.value("mute", false)) keys.insert(key);
      return keys;
    };
    cb.card_for = [this](std::uint32_t user) {
      ui::CardState card;
      card.user = user;
      const auto &users = ctx_.model.view().users;
      const auto it = users.find(user);
      if (it == users.end()) return card;
      const std::string key = person_key(it->second);
      card.title = it->second.name;
      card.capable = ctx_.audio.capable();
      const AudioPreference pref = ctx_.audio.preference(key);
      card.mute = pref.mute;
      card.db = pref.db;
      if (ctx_.cfg) {
        card.priority = ui::has_priority(*ctx_.cfg, key);
        card.nickname = ui::nickname_of(*ctx_.cfg, key);
      }
      return card;
    };
    return cb;
  }

  std::optional<std::string> key_of(std::uint32_t user) const {
    const auto &users = ctx_.model.view().users;
    const auto it = users.find(user);
    if (it == users.end()) return std::nullopt;
    return person_key(it->second);
  }

  void open_folder(const std::filesystem::path &folder) {
    if (folder.empty()) return;
    // ShellExecuteW reports success as a value above 32.
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_.hwnd(), L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) ctx_.logger.log("open the plugin folder failed: error " + std::to_string(r));
  }

  void save() {
    std::string error;
    if (ctx_.cfg && !ctx_.settings.save_cfg(*ctx_.cfg, &error))
      ctx_.logger.log("settings save failed: " + error);
  }

  AppContext &ctx_;
  DWORD thread_;
  OverlayWindow window_;
  ui::TextPrompt prompt_;
  bool dragging_ = false;
  std::filesystem::path notice_folder_;
};

}  // namespace

void show_ui_notice(OverlayFrontend &frontend, std::optional<UiNotice> notice) {
  if (auto *ui = dynamic_cast<UiFrontend *>(&frontend)) ui->show_notice(std::move(notice));
}

std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &ctx) {
  return std::make_unique<UiFrontend>(ctx);
}

}  // namespace veskar::overlay
