// The built Linux program with its window: on a virtual display of its own (Xvfb and openbox) beside
// mumble-sim with the real plugin, and without any display at all, as a service or the package test
// starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/settings_table.h"
#include "link_fixture.h"
#include "pixels.h"
#include "program_fixture.h"
#include "test_dirs.h"
#include "ui/core/form_dialogs.h"
#include "ui/core/look.h"
#include "ui/core/paint.h"
#include "x_server.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::input_rects;

class LinuxProgram : public test::ProgramFixture {
 protected:
  void TearDown() override { app_.reset(); }  // the program goes before the mumble-sim beside it

  // The program on a display of its own; beside mumble-sim with Me, Ann and Bo in one channel when
  // `with_sim`. Fails the test when the overlay's window does not come up.
  void start(bool with_sim, int display_number = -1) {
    std::string error;
    x_ = ui::test::XServer::start(ui::test::XServer::Kind::plain, &error, display_number);
    ASSERT_TRUE(x_) << error;
    env_["DISPLAY"] = x_->display();
    if (with_sim) {
      const fs::path timeline = dir_.path() / "three.timeline";
      test::write_text(timeline,
                       "0 channel 0 Root\n0 channel 2 Raid\n"
                       "0 local Me 2 5f1d0c0ffee0000000000000000000000000001\n"
                       "0 user Ann 2 a11ce0000000000000000000000000000000002\n"
                       "0 user Bo 2 b0b000000000000000000000000000000000003\n0 connect\n60000 wait\n");
      sim_ = test::ChildProcess::start(
          MUMBLE_SIM, {"--plugin", VESKAR_PLUGIN_PATH, "--scenario", timeline.string()}, env_);
      ASSERT_TRUE(sim_);
    }
    app_ = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
    ASSERT_TRUE(app_);
    ASSERT_TRUE(test::eventually([&] { return (id_ = window("^Veskar$")) != 0; }, 20s)) << log();
    if (with_sim) {
      ASSERT_TRUE(
          test::eventually([&] { return log().find("plugin pipe connected") != std::string::npos; }, 15s))
          << log();
    }
  }

  int width(unsigned long w) const {
    return std::atoi(
        x_->output("xdotool getwindowgeometry --shell " + std::to_string(w) + " | sed -n 's/WIDTH=//p'")
            .c_str());
  }
  // Whether window w gets the keyboard focus soon.
  bool focused(unsigned long w) const {
    return test::eventually([&] { return std::stoul("0" + x_->output("xdotool getwindowfocus")) == w; }, 10s);
  }

  // Edit mode, then Ann's card (the row below the toolbar band and the channel line) beside the list.
  void open_anns_card() {
    keys("key ctrl+shift+x");
    ASSERT_TRUE(test::eventually([&] { return input_rects(x_->display(), id_) > 0; }, 10s));
    const int before = width(id_);
    const auto at = x_->attributes(id_);
    ASSERT_TRUE(at);
    click(at->x + 30, at->y + 75, 3);
    ASSERT_TRUE(test::eventually([&] { return width(id_) >= before + 200; }, 10s)) << "the card opens";
  }
  // The screen point of a part of Ann's card, found through the card's own layout.
  std::pair<int, int> card_point(ui::CardPart part) const {
    const ui::RectF local{0, 0, ui::CARD_W, ui::CARD_H};
    const auto at = x_->attributes(id_).value_or(ui::test::XServer::Attributes{});
    for (int yy = 0; yy < ui::CARD_H; yy += 2)
      for (int xx = 0; xx < ui::CARD_W; xx += 2)
        if (ui::card_part_at(local, xx, yy) == part && ui::card_part_at(local, xx + 8, yy + 8) == part)
          return {at.x + width(id_) - static_cast<int>(ui::CARD_W) + xx + 4, at.y + 75 - 12 + yy + 4};
    return {-1, -1};
  }
  std::string nickname_of_ann() const {
    const Json c = config();
    if (!c.contains("nicknames") || !c["nicknames"].is_object()) return {};
    for (const auto &[key, value] : c["nicknames"].items())
      if (value.is_string()) return value.get<std::string>();
    return {};
  }

  std::unique_ptr<test::ChildProcess> sim_;
  unsigned long id_ = 0;
};

TEST_F(LinuxProgram, ShowsTheWindowLightsUpATalkerAndEditModesCardMutesThroughThePlugin) {
  std::string error;
  auto x = ui::test::XServer::start(ui::test::XServer::Kind::plain, &error);
  ASSERT_TRUE(x) << error;
  env_["DISPLAY"] = x->display();
  // Ann is quiet first, then talks for the rest of the run.
  const fs::path timeline = dir_.path() / "quiet-then-talk.timeline";
  test::write_text(timeline,
                   "0 channel 0 Root\n0 channel 2 Raid\n"
                   "0 local Me 2 5f1d0c0ffee0000000000000000000000000001\n"
                   "0 user Ann 2 a11ce0000000000000000000000000000000002\n"
                   "0 user Bo 2 b0b000000000000000000000000000000000003\n0 connect\n"
                   "6000 talk Ann talking\n60000 wait\n");
  const fs::path events = dir_.path() / "sim-events.log";
  auto sim = test::ChildProcess::start(
      MUMBLE_SIM,
      {"--plugin", VESKAR_PLUGIN_PATH, "--scenario", timeline.string(), "--event-log", events.string()},
      env_);
  ASSERT_TRUE(sim);
  auto app = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(app);

  unsigned long id = 0;
  auto find = [&] {
    id = std::stoul("0" + x->output("xdotool search --name '^Veskar$' 2>/dev/null | head -n1"));
    return id != 0 && x->attributes(id) && x->attributes(id)->viewable;
  };
  ASSERT_TRUE(test::eventually(find, 20s)) << log();
  EXPECT_EQ(input_rects(x->display(), id), 0) << "click-through: an empty input shape";

  // The rows' talking colour inside the window's rectangle, on the screen as the server shows it.
  const ui::Color talk = ui::look_from(Settings{}).accent;
  auto talking_pixels = [&] {
    const auto at = x->attributes(id);
    const auto shot = x->screenshot("linux-program");
    if (!at || !shot) return 0;
    return ui::test::count_near(shot.get(), at->x, at->y, 400, 300, talk);
  };
  ASSERT_TRUE(test::eventually([&] { return log().find("plugin pipe connected") != std::string::npos; }, 15s))
      << log();
  const int quiet = talking_pixels();
  EXPECT_TRUE(test::eventually([&] { return talking_pixels() > quiet + 50; }, 15s))
      << "Ann's row lights up when she talks (quiet: " << quiet << " pixels)";

  ASSERT_EQ(x->run("xdotool key ctrl+shift+x"), 0);
  EXPECT_TRUE(test::eventually([&] { return find() && input_rects(x->display(), id) > 0; }, 10s))
      << "edit mode: the window takes clicks";

  // A right click on Ann's row (below the toolbar band and the channel line) opens her card beside the
  // list; its Mute button asks the plugin, and so mumble-sim, to mute her locally.
  auto rect = [&] {
    const auto at = x->attributes(id);
    const std::string w =
        x->output("xdotool getwindowgeometry --shell " + std::to_string(id) + " | sed -n 's/WIDTH=//p'");
    return std::pair<ui::test::XServer::Attributes, int>{at.value_or(ui::test::XServer::Attributes{}),
                                                         std::atoi(w.c_str())};
  };
  const auto edit = rect();
  const ui::test::XServer::Attributes edit_at = edit.first;
  const int edit_w = edit.second;
  const int row_y = 75;  // window pixels: Ann's row in edit mode
  ASSERT_EQ(x->run("xdotool mousemove " + std::to_string(edit_at.x + 30) + " " +
                   std::to_string(edit_at.y + row_y) + " click 3"),
            0);
  ASSERT_TRUE(test::eventually([&] { return rect().second >= edit_w + 200; }, 10s))
      << "the card widens the window";
  const auto card = rect();
  const ui::test::XServer::Attributes card_at = card.first;
  const int card_w = card.second;
  // The card's mute button, found through the card's own layout, on the card at the window's right end.
  const ui::RectF local{0, 0, ui::CARD_W, ui::CARD_H};
  int mx = -1, my = -1;
  for (int yy = 0; yy < ui::CARD_H && mx < 0; yy += 2)
    for (int xx = 0; xx < ui::CARD_W && mx < 0; xx += 2)
      if (ui::card_part_at(local, xx, yy) == ui::CardPart::mute) mx = xx + 6, my = yy + 6;
  ASSERT_GE(mx, 0);
  const int sx = card_at.x + card_w - static_cast<int>(ui::CARD_W) + mx, sy = card_at.y + row_y - 12 + my;
  ASSERT_EQ(x->run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"), 0);
  EXPECT_TRUE(test::eventually(
      [&] { return test::read_text(events).find("requestLocalMute Ann 1") != std::string::npos; }, 10s))
      << "the card's Mute reaches the plugin: " << test::read_text(events);
  EXPECT_FALSE(app->wait(0ms)) << "the program keeps running";
}

TEST_F(LinuxProgram, WithoutADisplayRunsHeadlessAndDeploysThePlugin) {
  env_["DISPLAY"] = "";
  auto app = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(app);
  const fs::path installed =
      dir_.path() / "home" / "data" / "Mumble" / "Mumble" / "Plugins" / "libVeskarPlugin.so";
  // Without a plugin reporting in, the overlay installs its own after a few seconds.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(installed); }, 30s)) << log();
  EXPECT_NE(log().find("no display"), std::string::npos) << log();
  EXPECT_FALSE(app->wait(0ms)) << "the headless loop keeps running";
}

}  // namespace
}  // namespace veskar::overlay

namespace veskar::overlay {
namespace {

TEST_F(LinuxProgram, TheCardsNicknamePromptSaysWhoseTakesAnyScriptEnterSavesEscapeCancels) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(open_anns_card());
  const auto [nx, ny] = card_point(ui::CardPart::nickname);
  ASSERT_GE(nx, 0);
  click(nx, ny);
  unsigned long prompt = 0;
  ASSERT_TRUE(test::eventually([&] { return (prompt = window("^Nickname for Ann$")) != 0; }, 10s))
      << "the prompt names whose nickname it is: " << log();
  EXPECT_TRUE(focused(prompt)) << "the prompt takes the keyboard";
  // Letters outside the keyboard's layout: xdotool binds them to a spare key in turn (slowly, so each
  // press is read before the key means the next letter), the input method reads them.
  keys("type --delay 150 'ölaf Жук'");
  x_->screenshot("nickname-prompt");
  // The overlay's grabbed keys are the prompt's while it has the keyboard: no leaving edit mode here.
  keys("key ctrl+shift+x");
  keys("key Return");
  EXPECT_TRUE(test::eventually([&] { return nickname_of_ann() == "ölaf Жук"; }, 10s))
      << "Enter saves the typed text: " << config().dump();
  EXPECT_TRUE(test::eventually([&] { return window("^Nickname for Ann$") == 0; }, 10s)) << "and closes";
  EXPECT_GT(input_rects(x_->display(), id_), 0) << "still in edit mode";

  // Again: the saved nickname is there to change; what is typed before Escape is dropped.
  click(nx, ny);
  ASSERT_TRUE(test::eventually([&] { return (prompt = window("^Nickname for Ann$")) != 0; }, 10s));
  EXPECT_TRUE(focused(prompt));
  keys("type --delay 60 'zz'");
  keys("key Escape");
  EXPECT_TRUE(test::eventually([&] { return window("^Nickname for Ann$") == 0; }, 10s)) << "Escape closes";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(nickname_of_ann(), "ölaf Жук");
  EXPECT_FALSE(app_->wait(0ms)) << "the program keeps running";
}

TEST_F(LinuxProgram, TheToolbarsSettingsFormAppliesWhatIsChosenAndTyped) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  keys("key ctrl+shift+x");
  ASSERT_TRUE(test::eventually([&] { return input_rects(x_->display(), id_) > 0; }, 10s));
  const auto at = x_->attributes(id_);
  ASSERT_TRUE(at);
  const ui::RectF b = ui::tool_button_rect(ui::ToolButton::settings);
  click(at->x + static_cast<int>(b.x + b.w / 2), at->y + static_cast<int>(b.y + b.h / 2));
  unsigned long form = 0;
  ASSERT_TRUE(test::eventually([&] { return (form = window("^Veskar settings$")) != 0; }, 10s)) << log();
  EXPECT_TRUE(focused(form)) << "the form takes the keyboard";
  // The form's own layout, with the fonts the program draws with, says where its fields are.
  ui::CairoCanvas measure{fs::path()};
  ui::DrawnForm model = ui::settings_form(config());
  model.layout(measure);
  // A managed window sits in the window manager's frame: its corner on the screen, not in the frame.
  const auto form_at = x_->attributes(form);
  ASSERT_TRUE(form_at);
  const int fx = form_at->root_x, fy = form_at->root_y;
  auto click_field = [&](const char *key) {
    const ui::DrawnForm::Control *c = model.control(key);
    ASSERT_NE(c, nullptr) << key;
    click(fx + static_cast<int>(c->box.x + c->box.w / 2), fy + static_cast<int>(c->box.y + c->box.h / 2));
  };
  click_field("theme");  // a click on a choice steps it to the next
  click_field("font_size");
  keys("type 20");
  keys("key Return");
  ASSERT_TRUE(test::eventually([&] { return config().value("font_size", 0) == 20; }, 10s)) << config().dump();
  std::this_thread::sleep_for(300ms);  // the form draws its new values and status right after the save
  x_->screenshot("settings-form");
  const Json c = config();
  EXPECT_EQ(c.value("theme", ""), "ember");
  for (const auto &[key, value] : theme_colours("ember")) EXPECT_EQ(c.value(key, ""), value) << key;
  keys("key Escape");
  EXPECT_TRUE(test::eventually([&] { return window("^Veskar settings$") == 0; }, 10s)) << "Escape closes";
  EXPECT_FALSE(app_->wait(0ms));
}

TEST_F(LinuxProgram, ASecondStartBringsTheRunningOverlayIntoEditMode) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_EQ(input_rects(x_->display(), id_), 0);
  auto again = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(again);
  const auto code = again->wait(15s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the second start knocks and ends";
  EXPECT_TRUE(test::eventually([&] { return input_rects(x_->display(), id_) > 0; }, 10s))
      << "the running overlay takes clicks, to be seen and moved: " << log();
  EXPECT_FALSE(app_->wait(0ms));
}

TEST_F(LinuxProgram, OutlivesTheXServerAndOpensItsWindowAgainWhenADisplayReturns) {
  ASSERT_NO_FATAL_FAILURE(start(false, 400 + getpid() % 400));
  x_->stop();
  EXPECT_TRUE(test::eventually([&] { return log().find("the display is gone") != std::string::npos; }, 10s))
      << log();
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(app_->wait(0ms)) << "the program goes on without its window: " << log();
  std::string error;
  ASSERT_TRUE(x_->start_again(&error)) << error;
  EXPECT_TRUE(test::eventually([&] { return window("^Veskar$") != 0; }, 20s)) << log();
  EXPECT_NE(log().find("the display is back"), std::string::npos) << log();
  EXPECT_FALSE(app_->wait(0ms));
}

// The clan's channel tree from the real program's toolbar: the panel opens beside the list and, the PC
// not being linked, says so; the button closes it again.
class ClanTreeProgram : public LinuxProgram {};

TEST_F(ClanTreeProgram, TheToolbarOpensAndClosesThePanel) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  keys("key ctrl+shift+x");
  ASSERT_TRUE(test::eventually([&] { return input_rects(x_->display(), id_) > 0; }, 10s));
  const int before = width(id_);
  const auto at = x_->attributes(id_);
  ASSERT_TRUE(at);
  const ui::RectF b = ui::tool_button_rect(ui::ToolButton::tree);
  click(at->x + static_cast<int>(b.x + b.w / 2), at->y + static_cast<int>(b.y + b.h / 2));
  // Beside the 225 px list (edit mode's hint above it may already reach further).
  ASSERT_TRUE(test::eventually([&] { return width(id_) >= 225 + 8 + 240; }, 10s)) << width(id_) << log();
  std::this_thread::sleep_for(300ms);
  auto shot = x_->screenshot("tree-unlinked");
  ASSERT_TRUE(shot);
  // The panel's right part: its dark ground with the message's words on it.
  const int px = at->x + width(id_) - 240;
  EXPECT_GT(ui::test::count_near(shot.get(), px, at->y + 40, 240, 80, ui::test::hex("#0a0f14"), 12), 5000);
  EXPECT_GT(ui::test::count_near(shot.get(), px + 12, at->y + 70, 216, 56, ui::test::hex("#718096"), 40), 40)
      << "\"This PC is not linked to the clan.\"";
  click(at->x + static_cast<int>(b.x + b.w / 2), at->y + static_cast<int>(b.y + b.h / 2));
  EXPECT_TRUE(test::eventually([&] { return width(id_) == before; }, 10s)) << log();
  EXPECT_FALSE(app_->wait(0ms));
}

}  // namespace
}  // namespace veskar::overlay
