// The Windows clan link (WinHTTP, DPAPI) against a real veskar-hub on the Linux side of Wine, with the
// real plugin inside mumble-sim: linking by code, the token sealed, a mute push reaching Mumble and its
// lift, and the clan's channel tree through the link. The hub and the stand-in for its web page run outside
// Wine (hub_control.py, a CTest fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "core/clan/clan_link.h"
#include "link_fixture.h"
#include "mumble_sim/sim.h"

namespace veskar::overlay::clan {
namespace {

using namespace std::chrono_literals;
using mumble_sim::Sim;
using nlohmann::json;

constexpr auto WAIT = 20s;

struct HubSide {
  int control = 0, hub = 0;
  std::string why_none;
};

HubSide hub_side() {
  std::ifstream in(VESKAR_HUB_STATE_FILE);
  HubSide s;
  std::string line;
  in >> s.control >> s.hub;
  while (std::getline(in, line))
    if (line.rfind("no hub", 0) == 0) s.why_none = line;
  return s;
}

class ClanLinkWindowsHub : public ::testing::Test {
 protected:
  void SetUp() override {
    side_ = hub_side();
    if (side_.hub == 0) GTEST_SKIP() << (side_.why_none.empty() ? "no hub fixture" : side_.why_none);
    test::use_private_runtime_dir();
    std::string error;
    sim_ = Sim::load(VESKAR_PLUGIN_PATH, &error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_EQ(sim_->init(), MUMBLE_EC_OK);
    sim_->add_channel(3, "Lobby");
    me_ = sim_->set_local_user("Me", 3, "3e3e");
  }
  void TearDown() override {
    app_.reset();
    if (sim_ && sim_->running()) sim_->shutdown();
  }

  std::string hub_base() const { return "http://127.0.0.1:" + std::to_string(side_.hub); }

  // What the hub's web page does, through the control server (the link's own transport carries it).
  HttpResponse control(const std::string &path, const std::string &form) {
    std::promise<HttpResponse> done;
    HttpRequest r;
    r.method = HttpRequest::Method::post_form;
    r.url = "http://127.0.0.1:" + std::to_string(side_.control) + path;
    r.form_body = form;
    transport_->request(r, [&](HttpResponse a) { done.set_value(std::move(a)); });
    return done.get_future().get();
  }

  ClanStatus status() {
    return app_->on_ui([&] { return app_->app().clan()->status(); });
  }
  bool muted_in_mumble(std::uint32_t user) {
    bool muted = false;
    sim_->host().with_model([&](mumble_sim::ServerModel &m) {
      const auto it = m.users.find(user);
      muted = it != m.users.end() && it->second.locally_muted;
    });
    return muted;
  }

  HubSide side_;
  std::unique_ptr<Transport> transport_ = make_transport();
  std::unique_ptr<Sim> sim_;
  std::uint32_t me_ = 0;
  std::unique_ptr<test::RunningApp> app_;
};

TEST_F(ClanLinkWindowsHub, LinksByCodeSealsTheTokenAndAppliesAPush) {
  app_ =
      std::make_unique<test::RunningApp>("", [](Application &app) { app.install_clan_link(make_clan_link); });
  app_->on_ui([&] {
    app_->app().clan()->link(hub_base(), "Wine-PC");
    return 0;
  });
  ClanStatus s;
  ASSERT_TRUE(test::eventually([&] { return !(s = status()).user_code.empty(); }, WAIT)) << app_->log();
  EXPECT_EQ(s.verification_uri_complete, hub_base() + "/link?code=" + s.user_code);
  const HttpResponse confirmed = control("/confirm", "code=" + s.user_code);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body << confirmed.error;
  ASSERT_TRUE(test::eventually(
      [&] {
        s = status();
        return s.link == ClanStatus::Link::linked && s.connected;
      },
      WAIT))
      << app_->log();
  EXPECT_EQ(s.message, "Linked as boss (Test Clan)");

  // The settings file holds the token sealed for this Windows user, in base64, and never in the clear.
  const std::string file = test::read_text(app_->install_dir() / "config" / "overlay_config.json");
  const std::string value = json::parse(file).at("account_token");
  ASSERT_TRUE(base64_decode(value)) << value;
  std::string error;
  const auto token = TokenStore().load(value, error);
  ASSERT_TRUE(token) << error;
  EXPECT_EQ(token->size(), 43u);
  EXPECT_EQ(file.find(*token), std::string::npos);
  EXPECT_EQ(app_->log().find(*token), std::string::npos);

  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "a11e");
  const HttpResponse made = control("/push", "kind=mute&scope=clan&person_name=Ann&person_hash=a11e");
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app_->log();
  EXPECT_TRUE(test::eventually(
      [&] { return app_->on_ui([&] { return app_->app().clan_label(ann); }) == "Muted by boss"; }, WAIT));
  const auto id = json::parse(made.body).at("id").get<std::int64_t>();
  ASSERT_EQ(control("/lift", "id=" + std::to_string(id)).status, 200);
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT)) << app_->log();
  EXPECT_FALSE(json::parse(test::read_text(app_->install_dir() / "config" / "overlay_config.json"))
                   .at("local_audio")
                   .contains("a11e"));
}

// The tree through WinHTTP's WebSocket: asked for when the panel opens, the player's channel first with
// him marked and his neighbour in it, someone talking shown as he talks.
TEST_F(ClanLinkWindowsHub, TheChannelTreeArrivesWhileItsPanelIsOpen) {
  app_ =
      std::make_unique<test::RunningApp>("", [](Application &app) { app.install_clan_link(make_clan_link); });
  app_->on_ui([&] {
    app_->app().clan()->link(hub_base(), "Wine-PC-2");
    return 0;
  });
  ClanStatus s;
  ASSERT_TRUE(test::eventually([&] { return !(s = status()).user_code.empty(); }, WAIT)) << app_->log();
  ASSERT_EQ(control("/confirm", "code=" + s.user_code).status, 200);
  ASSERT_TRUE(test::eventually([&] { return (s = status()).connected; }, WAIT)) << app_->log();
  sim_->add_channel(5, "Armory");  // sorts before the player's Lobby on the hub
  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "a11e");
  sim_->join("Bo", 5);
  auto tree = [&] { return app_->on_ui([&] { return app_->app().clan()->tree(); }); };
  auto talking = [](const ClanTree &t, const std::string &name) {
    for (const TreeChannel &c : t.channels)
      for (const TreePerson &p : c.people)
        if (p.name == name) return p.talking;
    return false;
  };
  EXPECT_FALSE(tree());
  app_->on_ui([&] {
    app_->app().clan()->watch_tree(true);
    return 0;
  });
  std::optional<ClanTree> t;
  ASSERT_TRUE(test::eventually([&] { return (t = tree()) && t->channels.size() >= 2; }, WAIT)) << app_->log();
  EXPECT_EQ(t->channels[0].name, "Lobby");
  EXPECT_TRUE(t->channels[0].own);
  EXPECT_EQ(t->channels[1].name, "Armory");
  bool me = false;
  for (const TreePerson &p : t->channels[0].people)
    me = me || (p.name == "Me" && p.self && p.member == "boss");
  EXPECT_TRUE(me);
  sim_->talk(ann, MUMBLE_TS_TALKING);
  EXPECT_TRUE(test::eventually([&] { return (t = tree()) && talking(*t, "Ann"); }, WAIT)) << app_->log();
}

}  // namespace
}  // namespace veskar::overlay::clan
