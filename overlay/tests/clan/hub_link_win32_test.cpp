// The Windows clan link (WinHTTP, DPAPI) against a real veskar-hub on the Linux side of Wine, with the
// real plugin inside mumble-sim: linking by code, the token sealed, a mute push reaching Mumble and its
// lift, unlinking from the PC, and the clan's channel tree through the link. The hub and the stand-in
// for its web page run outside Wine (hub_control.py, a CTest fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "core/clan/clan_link.h"
#include "core/i18n/tr.h"
#include "link_fixture.h"
#include "plugin_in_sim.h"

namespace veskar::overlay::clan {
namespace {

using namespace std::chrono_literals;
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

class ClanLinkWindowsHub : public ::testing::Test, protected test::PluginInSim {
 protected:
  void SetUp() override {
    side_ = hub_side();
    if (side_.hub == 0) GTEST_SKIP() << (side_.why_none.empty() ? "no hub fixture" : side_.why_none);
    test::use_private_runtime_dir();
    ASSERT_NO_FATAL_FAILURE(start_plugin("3e3e", {{3, "Lobby"}}));
  }
  void TearDown() override {
    app_.reset();
    stop_plugin();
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

  // The application with its clan link, linking to the hub as `pc_name`: its status once it shows the
  // code to confirm (none after the wait, a failure already reported).
  ClanStatus start_linking(const std::string &pc_name) {
    app_ = std::make_unique<test::RunningApp>(
        "", [](Application &app) { app.install_clan_link(make_clan_link); });
    app_->on_ui([&] {
      app_->app().clan()->link(hub_base(), pc_name);
      return 0;
    });
    ClanStatus s;
    EXPECT_TRUE(test::eventually([&] { return !(s = status()).user_code.empty(); }, WAIT)) << app_->log();
    return s;
  }

  ClanStatus status() {
    return app_->on_ui([&] { return app_->app().clan()->status(); });
  }

  HubSide side_;
  std::unique_ptr<Transport> transport_ = make_transport();
  std::unique_ptr<test::RunningApp> app_;
};

TEST_F(ClanLinkWindowsHub, LinksByCodeSealsTheTokenAndAppliesAPush) {
  ClanStatus s = start_linking("Wine-PC");
  ASSERT_FALSE(s.user_code.empty()) << app_->log();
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
  // The card already showing it follows a change of language at once, in the rows the window draws.
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  for (const auto &[language, muted_by] :
       {std::pair("de", "Stumm durch boss"), std::pair("en", "Muted by boss")}) {
    const std::string label = app_->on_ui([&, language = language] {
      Json form = app_->app().config();
      form["language"] = language;
      app_->app().apply_settings(form);
      for (const PersonRow &r : app_->app().rows().local)
        if (r.id == ann) return r.pushed_by;
      return std::string("(not listed)");
    });
    EXPECT_EQ(label, muted_by) << language;
  }
  const auto id = json::parse(made.body).at("id").get<std::int64_t>();
  ASSERT_EQ(control("/lift", "id=" + std::to_string(id)).status, 200);
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT)) << app_->log();
  EXPECT_FALSE(json::parse(test::read_text(app_->install_dir() / "config" / "overlay_config.json"))
                   .at("local_audio")
                   .contains("a11e"));

  // "Unlink" tells the hub too: the PC leaves the member's list and its token is dead.
  auto listed = [&] {
    const HttpResponse d = control("/devices", "");
    if (d.status != 200) return true;
    const json devices = json::parse(d.body);
    for (const auto &pc : devices.at("devices"))
      if (pc.at("name") == "Wine-PC") return true;
    return false;
  };
  EXPECT_TRUE(listed());
  app_->on_ui([&] {
    app_->app().clan()->unlink();
    return 0;
  });
  EXPECT_TRUE(test::eventually([&] { return !listed(); }, WAIT)) << app_->log();
}

// The tree through WinHTTP's WebSocket: asked for when the panel opens, the player's channel first with
// him marked and his neighbour in it, someone talking shown as he talks.
TEST_F(ClanLinkWindowsHub, TheChannelTreeArrivesWhileItsPanelIsOpen) {
  ClanStatus s = start_linking("Wine-PC-2");
  ASSERT_FALSE(s.user_code.empty()) << app_->log();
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
