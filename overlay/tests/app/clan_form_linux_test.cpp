// The built Linux program's settings form on a virtual display of its own (Xvfb and openbox): its "Clan"
// section linking this PC to a real veskar-hub on loopback by code, with the hub's page confirmed by the
// test's HTTP client and "Open the page" caught by an xdg-open of the test, then unlinking; and the form
// on a small screen at scale 1.5, which must lie on the screen and scroll what does not fit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "link_fixture.h"
#include "pixels.h"
#include "program_fixture.h"
#include "support/hub_client.h"
#include "test_dirs.h"
#include "ui/core/clan_form.h"
#include "ui/core/form_dialogs.h"
#include "ui/core/paint.h"
#include "x_server.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hub::test::HttpClient;
using hub::test::HubProcess;

constexpr ui::Color BUTTON_FILL{0.18f, 0.21f, 0.25f, 1};  // a plain button of the drawn form

class ClanLinkLinuxForm : public test::ProgramFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramFixture::SetUp());
    // The browser: an xdg-open of the test's that notes the address it was asked to open.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    test::write_text(bin / "xdg-open",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + opened_file().string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char *path = std::getenv("PATH");
    env_["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  fs::path opened_file() const { return dir_.path() / "opened.txt"; }

  // The program on a display of its own at `dpi` (96: scale 1), its settings form open from edit mode's
  // toolbar.
  void start_and_open_settings(ui::test::XServer::Kind kind, int dpi) {
    std::string error;
    x_ = ui::test::XServer::start(kind, &error);
    ASSERT_TRUE(x_) << error;
    if (dpi != 96) {
      ASSERT_EQ(x_->run("sh -c \"echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge\""), 0);
    }
    env_["DISPLAY"] = x_->display();
    app_ = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
    ASSERT_TRUE(app_);
    unsigned long overlay = 0;
    ASSERT_TRUE(test::eventually([&] { return (overlay = window("^Veskar$")) != 0; }, 20s)) << log();
    keys("key ctrl+shift+x");
    ASSERT_TRUE(test::eventually([&] { return test::input_rects(x_->display(), overlay) > 0; }, 10s));
    const auto at = x_->attributes(overlay);
    ASSERT_TRUE(at);
    const float scale = static_cast<float>(dpi) / 96;
    const ui::RectF b = ui::tool_button_rect(ui::ToolButton::settings);
    click(at->x + static_cast<int>((b.x + b.w / 2) * scale),
          at->y + static_cast<int>((b.y + b.h / 2) * scale));
    ASSERT_TRUE(test::eventually([&] { return (form_ = window("^Veskar settings$")) != 0; }, 10s)) << log();
    const auto form_at = x_->attributes(form_);
    ASSERT_TRUE(form_at);
    fx_ = form_at->root_x;
    fy_ = form_at->root_y;
  }

  // The form as the program lays it out on a 1920x1080 screen at scale 1, showing `view` in its Clan
  // section: where its controls are and what it draws.
  ui::DrawnForm model(const ui::ClanSectionView &view) {
    const ui::FormSize room = ui::dialog_room({0, 0, 1920, 1080}, 1);
    ui::DrawnForm form = ui::settings_form(config(), ui::settings_columns_for(room.w), true);
    form.set_max_height(room.h);
    ui::show_clan_section(form, view);
    form.layout(measure_);
    return form;
  }
  void click_on(const ui::DrawnForm &form, const char *key) {
    const ui::DrawnForm::Control *c = form.control(key);
    ASSERT_NE(c, nullptr) << key;
    const ui::RectF b = form.shown_box(*c);
    click(fx_ + static_cast<int>(b.x + b.w / 2), fy_ + static_cast<int>(b.y + b.h / 2));
  }
  // Whether the screen shows a plain button where `form` has `key`.
  bool button_shown(const ui::DrawnForm &form, const char *key) {
    const ui::RectF b = form.shown_box(*form.control(key));
    const auto shot = x_->screenshot("clan-section");
    return ui::test::count_near(shot.get(), fx_ + static_cast<int>(b.x) + 6, fy_ + static_cast<int>(b.y) + 6,
                                static_cast<int>(b.w) - 12, static_cast<int>(b.h) - 12, BUTTON_FILL,
                                6) > b.w * b.h / 3;
  }
  // How many of the status line's inked pixels on the screen differ from `form`'s own drawing of it
  // (out of how many it inks).
  std::pair<int, int> status_differs(ui::DrawnForm &form, cairo_surface_t *shot) {
    const ui::FormSize size = form.layout(measure_);
    ui::SurfacePtr drawn(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(size.w)),
                                                    static_cast<int>(std::ceil(size.h))));
    EXPECT_TRUE(measure_.begin(drawn.get(), 1)) << measure_.error();
    measure_.clear();
    form.paint(measure_);
    measure_.end();
    const ui::RectF b = form.shown_box(*form.control(ui::CLAN_STATUS_KEY));
    const ui::test::Px ground =
        ui::test::pixel(drawn.get(), static_cast<int>(b.x) - 4, static_cast<int>(b.y));
    int inked = 0, differ = 0;
    for (int y = static_cast<int>(b.y); y < static_cast<int>(b.bottom()); ++y)
      for (int x = static_cast<int>(b.x); x < static_cast<int>(b.right()); ++x) {
        const ui::test::Px want = ui::test::pixel(drawn.get(), x, y),
                           got = ui::test::pixel(shot, fx_ + x, fy_ + y);
        auto far = [](const ui::test::Px &a, const ui::test::Px &c) {
          return std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b) > 60;
        };
        if (far(want, ground)) ++inked;
        if (far(want, got)) ++differ;
      }
    return {differ, inked};
  }

  std::pair<int, int> size_of(unsigned long w) const {
    const std::string shell = x_->output("xdotool getwindowgeometry --shell " + std::to_string(w));
    auto value = [&](const char *name) {
      const auto at = shell.find(name);
      return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + std::strlen(name));
    };
    return {value("WIDTH="), value("HEIGHT=")};
  }

  ui::CairoCanvas measure_{fs::path()};
  unsigned long form_ = 0;
  int fx_ = 0, fy_ = 0;
};

TEST_F(ClanLinkLinuxForm, LinksByCodeFromTheSettingsFormShowsWhoAndUnlinks) {
  HubProcess hub(HubProcess::Options({"--device-interval", "1"}));
  HttpClient boss(hub.port());
  ASSERT_EQ(boss.sign_in("boss", HubProcess::OWNER_PASSWORD), 200) << hub.log();
  ASSERT_NO_FATAL_FAILURE(start_and_open_settings(ui::test::XServer::Kind::plain, 96));

  // Unlinked: the address to type and "Link this PC".
  ui::DrawnForm unlinked = model(ui::clan_section_view(ClanStatus{}));
  ASSERT_TRUE(test::eventually([&] { return button_shown(unlinked, ui::CLAN_LINK_BUTTON); }, 10s));
  click_on(unlinked, ui::CLAN_ADDRESS_KEY);
  keys("type --delay 20 '" + hub.base_url() + "'");
  click_on(unlinked, ui::CLAN_LINK_BUTTON);

  // The code arrives: "Open the page" takes Link's place, below the code.
  ui::ClanSectionView code_shown;
  code_shown.code = "ABCD-EFGH";
  code_shown.offer_link = false;
  code_shown.offer_open = code_shown.offer_cancel = true;
  ui::DrawnForm linking = model(code_shown);
  ASSERT_TRUE(test::eventually([&] { return button_shown(linking, ui::CLAN_OPEN_BUTTON); }, 15s)) << log();
  EXPECT_EQ(config().value("hub_address", ""), hub.base_url()) << "the address kept in the settings file";
  x_->screenshot("clan-section-code");
  click_on(linking, ui::CLAN_OPEN_BUTTON);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(opened_file()); }, 10s)) << log();
  const std::string opened = test::read_text(opened_file());
  std::smatch code;
  ASSERT_TRUE(std::regex_search(opened, code,
                                std::regex("^" + hub.base_url() + "/link\\?code=([A-Z]{4}-[A-Z]{4})\n$")))
      << "xdg-open gets the page with the code as its one argument: " << opened;

  // The member confirms the code on the hub's page; the form follows by itself.
  ASSERT_EQ(boss.post("/api/link", {{"code", code[1].str()}}).status, 200);
  ASSERT_TRUE(test::eventually([&] { return config().value("account_member", "") == "boss"; }, 15s)) << log();
  const std::string token_value = config().value("account_token", "");
  EXPECT_FALSE(token_value.empty());
  ui::DrawnForm linked = model(ui::clan_section_view(
      {ClanStatus::Link::linked, true, hub.base_url(), "boss", "Test Clan", "", "", "", "", ""}));
  ASSERT_EQ(linked.control(ui::CLAN_STATUS_KEY)->label, "Linked as boss (Test Clan)");
  ASSERT_TRUE(test::eventually([&] { return button_shown(linked, ui::CLAN_UNLINK_BUTTON); }, 15s)) << log();
  // The status line on the screen is the form's own drawing of "Linked as boss (Test Clan)", and not of
  // another line: the same pixels, where another text differs in most.
  ASSERT_TRUE(test::eventually(
      [&] {
        const auto shot = x_->screenshot("clan-section-linked");
        const auto [differ, inked] = status_differs(linked, shot.get());
        return inked > 100 && differ * 10 < inked;
      },
      10s))
      << log();
  ui::DrawnForm other = linked;
  other.set_label(ui::CLAN_STATUS_KEY, "Asking the hub for a code...");
  const auto shot = x_->screenshot("clan-section-linked");
  const auto [differ, inked] = status_differs(other, shot.get());
  EXPECT_GT(differ * 4, inked) << "the comparison tells texts apart";

  click_on(linked, ui::CLAN_UNLINK_BUTTON);
  EXPECT_TRUE(test::eventually([&] { return config().value("account_token", "").empty(); }, 15s)) << log();
  ui::DrawnForm again = model(
      ui::clan_section_view({ClanStatus::Link::unlinked, false, hub.base_url(), "", "", "", "", "", "", ""}));
  EXPECT_TRUE(test::eventually([&] { return button_shown(again, ui::CLAN_LINK_BUTTON); }, 10s));
  EXPECT_FALSE(app_->wait(0ms)) << "the program keeps running";
}

// A 1024x600 screen at 144 DPI: the form takes fewer columns, lies on the screen, and its fields scroll
// under the wheel while its buttons stay.
TEST_F(ClanLinkLinuxForm, TheSettingsFormLiesOnASmallScreenAtScale15AndScrolls) {
  ASSERT_NO_FATAL_FAILURE(start_and_open_settings(ui::test::XServer::Kind::small, 144));
  const auto [w, h] = size_of(form_);
  EXPECT_GT(w, 300);
  EXPECT_GE(fx_, 0);
  EXPECT_GE(fy_, 0);
  EXPECT_LE(fx_ + w, 1024);
  EXPECT_LE(fy_ + h, 600);
  const auto before = x_->screenshot("settings-small-top");
  // The wheel over the fields moves them; the bottom row of buttons stays where it was.
  for (int i = 0; i < 6; ++i) click(fx_ + w / 2, fy_ + h / 3, 5);
  std::this_thread::sleep_for(300ms);
  const auto after = x_->screenshot("settings-small-scrolled");
  int field_changes = 0, button_changes = 0;
  for (int y = fy_; y < fy_ + h; ++y)
    for (int x = fx_; x < fx_ + w; ++x) {
      const ui::test::Px a = ui::test::pixel(before.get(), x, y), b = ui::test::pixel(after.get(), x, y);
      if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
      // The bottom band at scale 1.5: the buttons' row and its margin (52 device-independent pixels).
      (y < fy_ + h - 72 ? field_changes : button_changes)++;
    }
  EXPECT_GT(field_changes, 1000) << "the fields scrolled";
  EXPECT_LT(button_changes, 200) << "the buttons stayed";
  EXPECT_FALSE(app_->wait(0ms));
}

}  // namespace
}  // namespace veskar::overlay
