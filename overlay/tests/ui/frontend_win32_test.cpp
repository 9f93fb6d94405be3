// The window frontend as the program runs it: the application's loop with the overlay window and the
// notification-area icon, the deployment notice the core leaves in the context, a clean stop, and the
// clan's channel tree panel opened from the toolbar and fed by the link.
#include <windows.h>

#include <gtest/gtest.h>

#include "../clan/idle_clan_link.h"
#include "core/application.h"
#include "core/frontend.h"
#include "core/logger.h"
#include "test_dirs.h"
#include "ui/core/paint.h"

namespace veskar::overlay {
namespace {

TEST(UiFrontend, RunsTheWindowAndTrayShowsTheCoresNoticeAndStops) {
  test::TempDir dir;
  Logger logger(dir.path());
  Application app(dir.path(), std::nullopt, logger);
  std::unique_ptr<OverlayFrontend> frontend = make_ui_frontend(app.context());
  ASSERT_TRUE(frontend);
  bool checked = false;
  frontend->post([&] {
    checked = true;
    HWND overlay = FindWindowW(L"VeskarOverlay", nullptr);
    EXPECT_TRUE(overlay);
    EXPECT_TRUE(FindWindowW(L"VeskarTray", nullptr));
    AppContext &ctx = app.context();
    ASSERT_TRUE(ctx.on_deploy_notice);
    RECT before{}, after{};
    GetWindowRect(overlay, &before);
    ctx.deploy_notice = DeployNotice{"Mumble plugin is outdated", "Open the plugin folder", dir.path()};
    ctx.on_deploy_notice();
    GetWindowRect(overlay, &after);
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top) << "the notice is drawn below the rows";
    const RECT with_deploy = after;
    // A ready update waits behind the deployment's notice and shows once that one has gone.
    ctx.update_ready = "9.9.9";
    ctx.on_deploy_notice();
    GetWindowRect(overlay, &after);
    EXPECT_EQ(after.bottom - after.top, with_deploy.bottom - with_deploy.top);
    ctx.deploy_notice.reset();
    ctx.on_deploy_notice();
    GetWindowRect(overlay, &after);
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top) << "the update's notice with its button";
    ctx.update_ready.clear();
    ctx.on_deploy_notice();
    GetWindowRect(overlay, &after);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    frontend->request_stop();
  });
  EXPECT_EQ(app.run(*frontend), 0);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(app.context().on_deploy_notice);
  EXPECT_FALSE(FindWindowW(L"VeskarOverlay", nullptr));
  frontend.reset();
  EXPECT_FALSE(FindWindowW(L"VeskarTray", nullptr));  // the icon goes with the frontend
}

// A linked clan link that notes what the frontend asks of it and hands out the tree the test sets.
struct TreeLink : test::IdleClanLink {
  ClanServices services;
  std::vector<bool> watched;
  std::optional<clan::ClanTree> latest;
  ClanStatus status() const override {
    ClanStatus s;
    s.link = ClanStatus::Link::linked;
    return s;
  }
  void watch_tree(bool open) override { watched.push_back(open); }
  std::optional<clan::ClanTree> tree() const override { return latest; }
};

// The toolbar's tree button opens the panel beside the list and asks the link for the tree; a tree the
// link then has makes the panel grow as the link tells the application; the button closes it again and
// the link stops asking.
TEST(ClanTreeFrontend, TheToolbarOpensThePanelAndTheLinkFillsIt) {
  test::TempDir dir;
  Logger logger(dir.path());
  Application app(dir.path(), std::nullopt, logger);
  TreeLink *link = nullptr;
  app.install_clan_link([&](ClanServices services) {
    auto made = std::make_unique<TreeLink>();
    made->services = std::move(services);
    link = made.get();
    return made;
  });
  std::unique_ptr<OverlayFrontend> frontend = make_ui_frontend(app.context());
  bool checked = false;
  frontend->post([&] {
    checked = true;
    HWND overlay = FindWindowW(L"VeskarOverlay", nullptr);
    ASSERT_TRUE(overlay);
    app.context().on_another_start();  // edit mode, with the toolbar
    RECT closed{}, open{}, filled{};
    GetWindowRect(overlay, &closed);
    const ui::RectF b = ui::tool_button_rect(ui::ToolButton::tree);
    const LPARAM at = MAKELPARAM(static_cast<int>(b.x + b.w / 2), static_cast<int>(b.y + b.h / 2));
    SendMessageW(overlay, WM_LBUTTONDOWN, 0, at);
    SendMessageW(overlay, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(link->watched, std::vector<bool>{true});
    GetWindowRect(overlay, &open);
    // Beside the 225 px list (edit mode's hint above it may already reach further).
    EXPECT_GE(open.right - open.left, 225 + 8 + 240) << "the panel beside the list";

    clan::ClanTree tree;
    tree.channels.push_back({"Raid", {}, true});
    for (const char *name : {"Ann", "Bo", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jo"})
      tree.channels.back().people.push_back({name, "", "", false, false});
    link->latest = tree;
    link->services.changed();
    GetWindowRect(overlay, &filled);
    EXPECT_GT(filled.bottom - filled.top, open.bottom - open.top) << "ten people need more room than a line";

    SendMessageW(overlay, WM_LBUTTONDOWN, 0, at);
    SendMessageW(overlay, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(link->watched, (std::vector<bool>{true, false}));
    GetWindowRect(overlay, &open);
    EXPECT_EQ(open.right - open.left, closed.right - closed.left);
    frontend->request_stop();
  });
  EXPECT_EQ(app.run(*frontend), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace veskar::overlay
