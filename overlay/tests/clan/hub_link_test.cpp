// The application's clan link against a real veskar-hub on loopback (SQLite), with the real plugin
// inside mumble-sim: linking by code with the page's confirmation done by the test's HTTP client,
// presence as the Mumble session changes, pushes reaching Mumble as local mutes and lifting cleanly,
// a hub restart, unlinking (on the page, and from the PC), and the clan's channel tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/clan/clan_link.h"
#include "core/i18n/tr.h"
#include "link_fixture.h"
#include "plugin_in_sim.h"
#include "support/hub_client.h"

namespace veskar::overlay::clan {
namespace {

using namespace std::chrono_literals;
using hub::test::HttpClient;
using hub::test::HubProcess;
using hub::test::WsClient;
using nlohmann::json;

constexpr auto WAIT = 15s;

class ClanLinkHub : public ::testing::Test, protected test::PluginInSim {
 protected:
  void SetUp() override {
    test::use_private_runtime_dir();
    hub_ = std::make_unique<HubProcess>(HubProcess::Options({"--device-interval", "1"}));
    boss_ = std::make_unique<HttpClient>(hub_->port());
    ASSERT_EQ(boss_->sign_in("boss", HubProcess::OWNER_PASSWORD), 200) << hub_->log();
    ASSERT_NO_FATAL_FAILURE(start_plugin("3e3e", {{3, "Lobby"}, {4, "Raid"}}));
  }
  void TearDown() override {
    app_.reset();
    stop_plugin();
  }

  TokenStoreOptions token_options() const { return {tokens_.path(), false}; }

  // The application with its clan link, its token kept in the file store of the test's folder.
  // random: the backoff's draws (none: the system's).
  test::RunningApp &start_app(const std::string &settings = "", Backoff::Random random = {}) {
    app_ = std::make_unique<test::RunningApp>(settings, [this, random](Application &app) {
      app.install_clan_link([this, random](ClanServices services) {
        ClanLinkOptions options;
        options.token_store = token_options();
        if (random) options.random = random;
        return std::make_unique<ClanLink>(std::move(services), make_transport(), options);
      });
    });
    return *app_;
  }

  // A settings file as linking leaves it: the hub's address and the protected token of a linked PC.
  std::string linked_settings(const json &local_audio = json::object()) {
    const std::string token = hub::test::link_pc(*boss_, hub_->port(), "Test-PC");
    last_token_ = token;
    std::string error;
    auto value = TokenStore(token_options()).store(token, error);
    EXPECT_TRUE(value) << error;
    return json{{"hub_address", hub_->base_url()},
                {"account_token", value.value_or("")},
                {"account_clan", "Test Clan"},
                {"account_member", "boss"},
                {"local_audio", local_audio}}
        .dump();
  }

  ClanStatus status() {
    return app_->on_ui([&] { return app_->app().clan()->status(); });
  }
  bool connected() {
    const ClanStatus s = status();
    return s.link == ClanStatus::Link::linked && s.connected;
  }
  // The person as the clan's tree on the hub shows him; an empty object when it does not.
  json person_in_tree(const std::string &name) {
    const json tree = boss_->get("/api/tree").json();
    if (tree.contains("channels"))
      for (const auto &c : tree["channels"])
        for (const auto &p : c["people"])
          if (p["name"] == name)
            return json{{"channel", c["name"]}, {"talking", p["talking"]}, {"member", p["member"]}};
    return json::object();
  }
  json saved_settings() {
    return json::parse(test::read_text(app_->install_dir() / "config" / "overlay_config.json"));
  }
  std::string card_label(std::uint32_t user) {
    return app_->on_ui([&] {
      for (const PersonRow &r : app_->app().rows().local)
        if (r.id == user) return r.pushed_by;
      return std::string("(not listed)");
    });
  }
  std::int64_t push(const json &body) {
    auto made = boss_->post("/api/pushes", body);
    EXPECT_EQ(made.status, 200) << made.body;
    return made.json().value("id", std::int64_t{0});
  }
  void lift(std::int64_t id) { ASSERT_EQ(boss_->post("/api/pushes/lift", {{"id", id}}).status, 200); }

  test::TempDir tokens_;
  std::string last_token_;  // the device token linked_settings protected last
  std::unique_ptr<HubProcess> hub_;
  std::unique_ptr<HttpClient> boss_;
  std::unique_ptr<test::RunningApp> app_;
};

TEST_F(ClanLinkHub, LinkingByCodeKeepsTheTokenProtectedAndConnects) {
  auto &app = start_app();
  app.on_ui([&] {
    app.app().clan()->link(hub_->base_url() + "/", "Test-PC");
    return 0;
  });
  ClanStatus s;
  ASSERT_TRUE(test::eventually([&] { return !(s = status()).user_code.empty(); }, WAIT)) << app.log();
  EXPECT_EQ(s.link, ClanStatus::Link::linking);
  EXPECT_TRUE(std::regex_match(s.user_code, std::regex("[A-Z]{4}-[A-Z]{4}")));
  EXPECT_EQ(s.verification_uri, hub_->base_url() + "/link");
  EXPECT_EQ(s.verification_uri_complete, hub_->base_url() + "/link?code=" + s.user_code);

  // The page: the member sees the PC's name, then confirms. The overlay, polling meanwhile, gets the token.
  std::this_thread::sleep_for(1500ms);
  auto check = boss_->post("/api/link/check", {{"code", s.user_code}});
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_NE(check.body.find("Test-PC"), std::string::npos) << check.body;
  ASSERT_EQ(boss_->post("/api/link", {{"code", s.user_code}}).status, 200);
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  s = status();
  EXPECT_EQ(s.message, "Linked as boss (Test Clan)");
  EXPECT_TRUE(s.user_code.empty());

  // The settings file names the hub and where the token is; the token itself is only in the 0600 file.
  const json cfg = saved_settings();
  EXPECT_EQ(cfg.at("hub_address"), hub_->base_url());
  EXPECT_EQ(cfg.at("account_token"), "file:v1");
  EXPECT_EQ(cfg.at("account_clan"), "Test Clan");
  const auto file = tokens_.path() / "veskar" / "account_token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = test::read_text(file);
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(test::read_text(app.install_dir() / "config" / "overlay_config.json").find(token),
            std::string::npos);
  EXPECT_EQ(app.log().find(token), std::string::npos);
  EXPECT_EQ(hub_->log().find(token), std::string::npos);

  // The next start connects from the stored link alone.
  app.stop();
  const std::string settings = test::read_text(app.install_dir() / "config" / "overlay_config.json");
  start_app(settings);
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app_->log();
}

TEST_F(ClanLinkHub, PresenceFollowsTheMumbleSession) {
  auto &app = start_app(linked_settings());
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  sim_->connect();
  ASSERT_TRUE(test::eventually(
      [&] {
        return person_in_tree("Me") == json{{"channel", "Lobby"}, {"talking", false}, {"member", "boss"}};
      },
      WAIT))
      << boss_->get("/api/tree").body;
  const auto ann = sim_->join("Ann", 3, "a11e");
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("channel", "") == "Lobby"; }, WAIT));
  sim_->move(ann, 4);
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("channel", "") == "Raid"; }, WAIT));
  sim_->talk(ann, MUMBLE_TS_TALKING);
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("talking", false); }, WAIT));
  sim_->talk(ann, MUMBLE_TS_PASSIVE);
  ASSERT_TRUE(test::eventually([&] { return !person_in_tree("Ann").value("talking", true); }, WAIT));

  // Off the server: the player is online in the overlay only, and nobody of that server is reported.
  sim_->disconnect();
  ASSERT_TRUE(test::eventually(
      [&] {
        const json tree = boss_->get("/api/tree").json();
        return tree["overlay_only"].dump().find("boss") != std::string::npos && person_in_tree("Ann").empty();
      },
      WAIT))
      << boss_->get("/api/tree").body;
}

TEST_F(ClanLinkHub, PushesMuteInMumbleAndLiftingRestoresThePlayersOwnMutes) {
  // Bo is muted by the player's own choice; the pushes must leave that as it is.
  auto &app = start_app(linked_settings({{"b0b0", {{"mute", true}, {"db", 0}}}}));
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  // An officer whose overlay has told the hub his certificate: a deafen spares him.
  auto invite = boss_->post("/api/invites", {{"role", "officer"}}).json();
  const std::string url = invite.value("url", "");
  HttpClient olga(hub_->port());
  ASSERT_EQ(olga.post("/api/signup", {{"token", url.substr(url.find("invite=") + 7)},
                                      {"name", "olga"},
                                      {"password", "officer password"}})
                .status,
            200);
  WsClient olga_pc(hub_->port(), "/ws/overlay",
                   {{"Authorization", "Bearer " + hub::test::link_pc(olga, hub_->port(), "Olga-PC")}});
  ASSERT_EQ(olga_pc.status(), 101);
  olga_pc.send_json(
      {{"type", "presence"}, {"self", {{"name", "Olga"}, {"hash", "01a9"}}}, {"channel", "Raid"}});

  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "a11e");
  const auto bo = sim_->join("Bo", 3, "b0b0");
  const auto olga_user = sim_->join("Olga", 3, "01a9");
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(bo); }, WAIT));

  // A mute push: Ann muted in Mumble, her card says who did it, the player's settings untouched.
  const auto mute =
      push({{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Ann"}, {"person_hash", "a11e"}});
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();
  ASSERT_TRUE(test::eventually([&] { return card_label(ann) == "Muted by boss"; }, WAIT));
  std::this_thread::sleep_for(LocalAudio::OWN_MUTE_GRACE + 500ms);  // past the echo's grace
  EXPECT_FALSE(saved_settings()["local_audio"].contains("a11e")) << saved_settings().dump();
  lift(mute);
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT)) << app.log();
  EXPECT_EQ(card_label(ann), "");

  // A deafen of the player's channel: everyone but the officers, and whoever joins while it lasts.
  const auto deafen =
      push({{"kind", "deafen"}, {"scope", "channel"}, {"channel", "Lobby"}, {"duration_s", 600}});
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();
  EXPECT_EQ(app.on_ui([&] { return app.app().rows().clan_notice; }), "Quiet: boss is briefing");
  const auto dee = sim_->join("Dee", 3, "dee0");
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(dee); }, WAIT));
  EXPECT_FALSE(muted_in_mumble(olga_user));
  EXPECT_TRUE(muted_in_mumble(bo));
  // The player unmutes Ann himself: his click holds while the push lasts.
  app.on_ui([&] {
    app.app().execute(overlay::MuteCommand{ann, false});
    return 0;
  });
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT));
  std::this_thread::sleep_for(LocalAudio::OWN_MUTE_GRACE + 500ms);
  EXPECT_FALSE(muted_in_mumble(ann));
  EXPECT_TRUE(muted_in_mumble(dee));

  lift(deafen);
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(dee); }, WAIT)) << app.log();
  std::this_thread::sleep_for(LocalAudio::OWN_MUTE_GRACE + 500ms);
  EXPECT_TRUE(muted_in_mumble(bo)) << "his own mute stays";
  EXPECT_FALSE(muted_in_mumble(ann));
  EXPECT_FALSE(muted_in_mumble(olga_user));
  EXPECT_EQ(app.on_ui([&] { return app.app().rows().clan_notice; }), "");
  EXPECT_EQ(saved_settings()["local_audio"], json({{"b0b0", {{"mute", true}, {"db", 0}}}}));
}

// Texts already on screen when the player picks another language: the card's "Muted by" and a join
// notice are made again in it at once, without waiting for the next change of the view.
TEST_F(ClanLinkHub, TextsAlreadyShownFollowALanguageChange) {
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  auto &app = start_app(linked_settings());
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "a11e");
  push({{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Ann"}, {"person_hash", "a11e"}});
  ASSERT_TRUE(test::eventually([&] { return card_label(ann) == "Muted by boss"; }, WAIT)) << app.log();
  const auto cy = sim_->join("Cy", 4, "c7c7");
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT));
  sim_->move(cy, 3);
  const auto notices = [&] {
    std::vector<std::string> texts;
    for (const MoveLine &m : app.app().rows().moves) texts.push_back(m.text);
    return texts;
  };
  ASSERT_TRUE(test::eventually(
      [&] { return app.on_ui([&] { return notices() == std::vector<std::string>{"Cy joined"}; }); }, WAIT))
      << app.log();

  struct Case {
    const char *language, *muted_by, *joined;
  };
  for (const Case &c :
       {Case{"de", "Stumm durch boss", "Cy ist da"}, Case{"en", "Muted by boss", "Cy joined"}}) {
    // Read in the same turn of the interface thread as the change: no later view can have helped.
    const auto [label, shown] = app.on_ui([&] {
      Json form = app.app().config();
      form["language"] = c.language;
      app.app().apply_settings(form);
      std::string label;
      for (const PersonRow &r : app.app().rows().local)
        if (r.id == ann) label = r.pushed_by;
      return std::pair(label, notices());
    });
    EXPECT_EQ(label, c.muted_by) << c.language;
    EXPECT_EQ(shown, std::vector<std::string>{c.joined}) << c.language;
  }
}

TEST_F(ClanLinkHub, AHubRestartIsSurvivedAndThePushesInForceHoldAgain) {
  auto &app = start_app(linked_settings());
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  sim_->connect();
  auto ann = sim_->join("Ann", 3, "a11e");
  push({{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Ann"}, {"person_hash", "a11e"}});
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();

  const unsigned short port = hub_->port();
  const std::string data = hub_->data_dir();
  hub_->terminate();
  ASSERT_TRUE(test::eventually([&] { return !status().connected; }, WAIT));
  // A new session of Ann while the hub is away: the push still holds her.
  sim_->leave(ann);
  ann = sim_->join("Ann", 3, "a11e");
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();

  HubProcess::Options again({"--listen", "127.0.0.1:" + std::to_string(port), "--device-interval", "1"});
  again.data_dir = data;
  again.init = false;
  hub_ = std::make_unique<HubProcess>(again);
  ASSERT_EQ(boss_->sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  ASSERT_TRUE(test::eventually([&] { return connected(); }, 30s)) << app.log();
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("channel", "") == "Lobby"; }, WAIT));
  EXPECT_TRUE(muted_in_mumble(ann));
  // The push the hub sent again is the one the overlay holds: lifting it now frees her.
  auto pushes = boss_->get("/api/pushes").json();
  ASSERT_FALSE(pushes["pushes"].empty()) << pushes.dump();
  lift(pushes["pushes"][0]["id"].get<std::int64_t>());
  ASSERT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT)) << app.log();
}

// The hub's port closed for 20 s: every refused attempt is followed by another, and the first after the
// port opens again connects (the draws are kept at the floor so the wait after it is 1 s, not up to 32).
TEST_F(ClanLinkHub, ANetworkCutOfTwentySecondsIsSurvived) {
  auto &app = start_app(linked_settings(), [](std::int64_t) { return std::int64_t{0}; });
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "a11e");
  push({{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Ann"}, {"person_hash", "a11e"}});
  ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();

  const unsigned short port = hub_->port();
  const std::string data = hub_->data_dir();
  hub_->terminate();
  std::this_thread::sleep_for(20s);
  EXPECT_FALSE(status().connected);
  EXPECT_GE(test::count_of(app.log(), "clan link: connection ended"), 3u) << app.log();
  EXPECT_TRUE(muted_in_mumble(ann)) << "the push holds while the hub is away";

  HubProcess::Options again({"--listen", "127.0.0.1:" + std::to_string(port), "--device-interval", "1"});
  again.data_dir = data;
  again.init = false;
  hub_ = std::make_unique<HubProcess>(again);
  ASSERT_TRUE(test::eventually([&] { return connected(); }, 5s)) << app.log();
  EXPECT_TRUE(muted_in_mumble(ann));
}

TEST_F(ClanLinkHub, ARevokedLinkUnlinksWithTheNotice) {
  struct Case {
    const char *name;
    bool while_connected;  // unlinked on the page while connected (close 4001), else refused at start (401)
  };
  for (const Case &c : {Case{"unlinked while connected", true}, Case{"refused at start", false}}) {
    SCOPED_TRACE(c.name);
    const std::string settings = linked_settings();
    auto unlink_on_page = [&] {
      const json devices = boss_->get("/api/devices").json();
      for (const auto &d : devices["devices"])
        ASSERT_EQ(boss_->post("/api/devices/unlink", {{"id", d["id"]}}).status, 200);
    };
    if (!c.while_connected) unlink_on_page();
    auto &app = start_app(settings);
    sim_->connect();
    const auto ann = sim_->join("Ann", 3, "a11e");
    if (c.while_connected) {
      ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
      const auto id = push({{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Ann"}});
      ASSERT_TRUE(test::eventually([&] { return muted_in_mumble(ann); }, WAIT)) << app.log();
      unlink_on_page();
      lift(id);  // only so that the next case starts clean; the unlink has lifted it for this PC already
    }
    ClanStatus s;
    ASSERT_TRUE(test::eventually([&] { return (s = status()).link == ClanStatus::Link::unlinked; }, WAIT))
        << app.log() << hub_->log();
    EXPECT_EQ(s.notice, "This PC is no longer linked to Test Clan");
    EXPECT_TRUE(test::eventually([&] { return !muted_in_mumble(ann); }, WAIT)) << "every push lifted";
    EXPECT_EQ(saved_settings().value("account_token", "?"), "");
    EXPECT_FALSE(std::filesystem::exists(tokens_.path() / "veskar" / "account_token"));
    app_.reset();
    sim_->leave(ann);
    sim_->disconnect();
  }
}

// The player's "Unlink": the hub drops the PC and refuses its token; a hub out of reach changes nothing
// for the player, who is unlinked at once all the same.
TEST_F(ClanLinkHub, UnlinkDropsThePcOnTheHubAndLocallyEvenWhenTheHubIsAway) {
  for (const bool hub_up : {true, false}) {
    SCOPED_TRACE(hub_up ? "hub up" : "hub away");
    const std::string settings = linked_settings();
    const std::string token = last_token_;
    auto &app = start_app(settings);
    ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
    if (!hub_up) hub_->terminate();
    const ClanStatus s = app.on_ui([&] {
      app.app().clan()->unlink();
      return app.app().clan()->status();
    });
    EXPECT_EQ(s.link, ClanStatus::Link::unlinked);
    EXPECT_EQ(s.notice, "");
    EXPECT_EQ(saved_settings().value("account_token", "?"), "");
    if (hub_up) {
      ASSERT_TRUE(
          test::eventually([&] { return boss_->get("/api/devices").json()["devices"].empty(); }, WAIT))
          << app.log();
      EXPECT_EQ(WsClient(hub_->port(), "/ws/overlay", {{"Authorization", "Bearer " + token}}).status(), 401);
    } else {
      EXPECT_TRUE(test::eventually(
          [&] { return app.log().find("clan link: the hub did not drop this PC") != std::string::npos; },
          WAIT))
          << app.log();
    }
    EXPECT_EQ(app.log().find(token), std::string::npos);
    EXPECT_TRUE(test::eventually(
        [&] { return !std::filesystem::exists(tokens_.path() / "veskar" / "account_token"); }, WAIT));
    app_.reset();
  }
}

// The clan's channel tree through the link: nothing kept until its panel opens, then the hub's tree with
// the player's channel first and himself marked, someone talking shown as he talks, and nothing again
// once the panel closes; opened again, the current tree comes at once, and again after a hub restart.
TEST_F(ClanLinkHub, TheChannelTreeArrivesWhileItsPanelIsOpen) {
  auto &app = start_app(linked_settings());
  ASSERT_TRUE(test::eventually([&] { return connected(); }, WAIT)) << app.log();
  sim_->add_channel(5, "Armory");  // sorts before the player's Lobby on the hub
  sim_->connect();
  const auto ann = sim_->join("Ann", 5);
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("channel", "") == "Armory"; }, WAIT))
      << boss_->get("/api/tree").body;
  auto tree = [&] { return app.on_ui([&] { return app.app().clan()->tree(); }); };
  auto watch = [&](bool open) {
    app.on_ui([&] {
      app.app().clan()->watch_tree(open);
      return 0;
    });
  };
  auto find = [](const ClanTree &t, const std::string &name) -> const TreePerson * {
    for (const TreeChannel &c : t.channels)
      for (const TreePerson &p : c.people)
        if (p.name == name) return &p;
    return nullptr;
  };
  EXPECT_FALSE(tree()) << "nothing asked for, nothing kept";

  watch(true);
  std::optional<ClanTree> t;
  ASSERT_TRUE(test::eventually([&] { return (t = tree()) && find(*t, "Ann"); }, WAIT)) << app.log();
  ASSERT_GE(t->channels.size(), 2u);
  EXPECT_EQ(t->channels[0].name, "Lobby");
  EXPECT_TRUE(t->channels[0].own);
  EXPECT_EQ(t->channels[1].name, "Armory");
  const TreePerson *me = find(*t, "Me");
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->self);
  EXPECT_EQ(me->member, "boss");
  EXPECT_EQ(find(*t, "Ann")->member, "") << "not a member";
  EXPECT_FALSE(find(*t, "Ann")->talking);

  sim_->talk(ann, MUMBLE_TS_TALKING);
  ASSERT_TRUE(
      test::eventually([&] { return (t = tree()) && find(*t, "Ann") && find(*t, "Ann")->talking; }, WAIT))
      << app.log();
  sim_->talk(ann, MUMBLE_TS_PASSIVE);
  ASSERT_TRUE(
      test::eventually([&] { return (t = tree()) && find(*t, "Ann") && !find(*t, "Ann")->talking; }, WAIT));

  watch(false);
  EXPECT_FALSE(tree());
  sim_->talk(ann, MUMBLE_TS_TALKING);
  ASSERT_TRUE(test::eventually([&] { return person_in_tree("Ann").value("talking", false); }, WAIT));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(tree()) << "no longer subscribed";
  watch(true);
  ASSERT_TRUE(
      test::eventually([&] { return (t = tree()) && find(*t, "Ann") && find(*t, "Ann")->talking; }, WAIT))
      << app.log();

  // The hub goes away: a tree no longer live is not kept; the next connection asks for it again.
  const unsigned short port = hub_->port();
  const std::string data = hub_->data_dir();
  hub_->terminate();
  ASSERT_TRUE(test::eventually([&] { return !status().connected; }, WAIT));
  EXPECT_FALSE(tree());
  HubProcess::Options again({"--listen", "127.0.0.1:" + std::to_string(port), "--device-interval", "1"});
  again.data_dir = data;
  again.init = false;
  hub_ = std::make_unique<HubProcess>(again);
  ASSERT_TRUE(test::eventually([&] { return (t = tree()) && find(*t, "Ann"); }, 30s)) << app.log();
  EXPECT_TRUE(t->channels[0].own);
}

}  // namespace
}  // namespace veskar::overlay::clan
