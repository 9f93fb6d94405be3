// The window frontend as the program runs it: the application's loop with the overlay window and the
// notification-area icon, the deployment notice the core leaves in the context, and a clean stop.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/application.h"
#include "core/frontend.h"
#include "core/logger.h"
#include "test_dirs.h"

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

}  // namespace
}  // namespace veskar::overlay
