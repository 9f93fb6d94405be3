// Two veskar-hub instances over one PostgreSQL, as behind a load balancer: what one instance's
// overlays report shows on the other's pages, a push made on one reaches overlays held by the other,
// and an unlink on one closes the connection the other holds.
#include <gtest/gtest.h>

#include "support/hub_client.h"

namespace veskar::hub::test {
namespace {

using nlohmann::json;

class HubCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    auto url = test_postgres_url();
    ASSERT_TRUE(url) << "needs the tests' PostgreSQL cluster (HUB_TEST_POSTGRES_FILE)";
    HubProcess::Options first;
    first.database = fresh_postgres_database(*url);
    a_ = std::make_unique<HubProcess>(first);
    HubProcess::Options second;
    second.database = first.database;
    second.init = false;
    b_ = std::make_unique<HubProcess>(second);
  }
  std::unique_ptr<HubProcess> a_, b_;
};

TEST_F(HubCluster, PresencePushesAndUnlinksCrossInstances) {
  HttpClient on_a(a_->port()), on_b(b_->port());
  ASSERT_EQ(on_a.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  ASSERT_EQ(on_b.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);

  // The PC links through instance B and holds its socket on instance A.
  std::string token = link_pc(on_b, b_->port(), "Desk");
  WsClient overlay(a_->port(), "/ws/overlay", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(overlay.status(), 101);
  ASSERT_TRUE(overlay.read_type("synced"));
  WsClient page(b_->port(), "/ws/web", {{"Cookie", on_b.cookie()}, {"Origin", b_->base_url()}});
  ASSERT_EQ(page.status(), 101);
  overlay.send_json({{"type", "presence"},
                     {"self", {{"name", "BossM"}, {"hash", "b055"}}},
                     {"channel", "Ops"},
                     {"users", {{{"name", "BossM"}, {"hash", "b055"}, {"channel", "Ops"}}}}});
  bool seen = false;
  while (!seen) {
    auto t = page.read_type("tree");
    if (!t) break;
    seen = t->dump().find("BossM") != std::string::npos;
  }
  EXPECT_TRUE(seen) << "B's page shows what A's overlay reports";

  // A push made on B reaches the overlay on A; the lift too.
  auto made = on_b.post("/api/pushes", {{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Troll"}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto push = overlay.read_type("push");
  ASSERT_TRUE(push);
  EXPECT_EQ((*push)["push"]["person"]["name"], "Troll");
  ASSERT_EQ(on_b.post("/api/pushes/lift", {{"id", made.json()["id"]}}).status, 200);
  EXPECT_TRUE(overlay.read_type("lift"));

  // Unlinking on B closes the connection A holds.
  auto devices = on_b.get("/api/devices").json()["devices"];
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(on_b.post("/api/devices/unlink", {{"id", devices[0]["id"]}}).status, 200);
  EXPECT_FALSE(overlay.read(std::chrono::seconds(5)));
  EXPECT_EQ(overlay.close_code(), 4001);

  // When A stops, B forgets what A's overlays reported.
  WsClient second(a_->port(), "/ws/overlay",
                  {{"Authorization", "Bearer " + link_pc(on_a, a_->port(), "Laptop")}});
  ASSERT_TRUE(second.read_type("synced"));
  second.send_json({{"type", "presence"}, {"self", {{"name", "LaptopM"}}}, {"channel", "Ops"}});
  ASSERT_TRUE(eventually([&] { return on_b.get("/api/tree").body.find("LaptopM") != std::string::npos; }));
  EXPECT_EQ(a_->terminate(), 0);
  EXPECT_TRUE(eventually([&] { return on_b.get("/api/tree").body.find("LaptopM") == std::string::npos; }));
}

}  // namespace
}  // namespace veskar::hub::test
