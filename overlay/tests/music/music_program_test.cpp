// The channel's music as the program wires it, against a real veskar-hub on loopback (SQLite): the
// application with its real clan link (a linked PC, its token in the file store) and the platform's
// GStreamer player at the settings' volume, the real plugin inside mumble-sim saying which channel the player
// is in, and the test's PulseAudio null sink telling what is heard. Tracks made here by SoX and GStreamer's
// encoders are uploaded through the hub's HTTP interface as the web page does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "audio_rig_posix.h"
#include "core/clan/clan_link.h"
#include "core/music/music_player.h"
#include "core/music/music_volume.h"
#include "core/music/track_sync.h"
#include "link_fixture.h"
#include "plugin_in_sim.h"
#include "support/hub_client.h"
#include "ui/core/music_input.h"
#include "ui/core/scene.h"

namespace veskar::overlay::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub::test::HttpClient;
using hub::test::HubProcess;
using nlohmann::json;

constexpr auto WAIT = 20s;

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Measure : ui::TextMeasure {
  float text_width(std::string_view s, float, int) const override { return 8.f * s.size(); }
};

class MusicProgram : public ::testing::Test, protected test::PluginInSim {
 protected:
  static void SetUpTestSuite() {
    rig_ = new rig::SuiteRig;
    const auto tracks = [](const std::string &tracks) {
      if (!rig::two_tones(tracks)) return false;
      // A 10 s tone at an RMS of -9 dBFS in compressed kinds the hub takes. The rate is fixed at the
      // source: left open, the Opus encoder would make it 48 kHz and the 431 buffers only 9.2 s.
      const std::string tone =
          "gst-launch-1.0 -q audiotestsrc num-buffers=431 wave=sine volume=0.5 ! audio/x-raw,rate=44100 "
          "! audioconvert ! ";
      const std::pair<const char *, const char *> kinds[] = {
          {"tone.mp3", "lamemp3enc target=bitrate cbr=true bitrate=128"},
          {"tone.flac", "flacenc"},
          {"tone.m4a", "avenc_aac ! mp4mux"},
          {"tone.ogg", "vorbisenc ! oggmux"},
          {"tone.opus", "audioresample ! opusenc ! oggmux"},
      };
      for (const auto &[file, encode] : kinds)
        if (!rig::run(tone + encode + " ! filesink location='" + tracks + "/" + file + "'")) return false;
      return true;
    };
    ASSERT_TRUE(rig_->start("music-program", tracks, TRACK_SERVER)) << rig_->error();
  }
  static void TearDownTestSuite() { delete rig_; }

  void SetUp() override {
    hub_ = std::make_unique<HubProcess>();
    boss_ = std::make_unique<HttpClient>(hub_->port());
    ASSERT_EQ(boss_->sign_in("boss", HubProcess::OWNER_PASSWORD), 200) << hub_->log();
    ASSERT_NO_FATAL_FAILURE(start_plugin("3e3e", {{3, "Lobby"}, {4, "Raid"}}));
    sim_->connect();
  }
  void TearDown() override {
    app_.reset();
    stop_plugin();
  }

  // The application as main() builds it: the clan link (its token in the test's file store) and the
  // platform's player, on a PC linked to the boss, at full volume.
  test::RunningApp &start_app() {
    const clan::TokenStoreOptions tokens{tokens_.path(), false};
    const std::string token = hub::test::link_pc(*boss_, hub_->port(), "Test-PC");
    std::string error;
    const auto value = clan::TokenStore(tokens).store(token, error);
    EXPECT_TRUE(value) << error;
    const std::string settings = json{
        {"hub_address", hub_->base_url()},
        {"account_token", value.value_or("")},
        {"account_clan", "Test Clan"},
        {"account_member", "boss"},
        {"radio_volume", 100}}.dump();
    app_ = std::make_unique<test::RunningApp>(settings, [tokens](Application &app) {
      app.install_clan_link([tokens](ClanServices services) {
        clan::ClanLinkOptions options;
        options.token_store = tokens;
        return std::make_unique<clan::ClanLink>(std::move(services), clan::make_transport(), options);
      });
      app.install_music(make_music_player);
    });
    return *app_;
  }

  // A track uploaded by the boss into the channel as the page does; its id.
  std::int64_t upload(const std::string &channel, const std::string &file) {
    auto r = boss_->request("POST", "/api/music/upload?channel=" + channel + "&name=" + file,
                            slurp(rig_->dir() / "tracks" / file),
                            {{"Content-Type", "application/octet-stream"}, {"X-CSRF-Token", boss_->csrf()}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["track"].value("id", std::int64_t{0});
  }
  // The channel's music as the hub lists it (its "now" null when nothing plays).
  json hub_music(const std::string &channel) {
    const json all = boss_->get("/api/music").json();
    for (const json &c : all.value("channels", json::array()))
      if (c["channel"] == channel) return c;
    return json{{"now", nullptr}};
  }
  // The id of the track the hub plays in the channel; 0 for none.
  std::int64_t hub_now_id(const std::string &channel) {
    const json now = hub_music(channel)["now"];
    return now.is_object() ? now.value("id", std::int64_t{0}) : 0;
  }
  bool in_tree(const std::string &channel) {
    const json tree = boss_->get("/api/tree").json();
    for (const auto &c : tree.value("channels", json::array()))
      if (c["name"] == channel)
        for (const auto &p : c["people"])
          if (p["name"] == "Me") return true;
    return false;
  }

  struct Heard {
    std::optional<std::int64_t> position;
    bool playing = false;
    MusicView view;
  };
  Heard heard() {
    return app_->on_ui([&] {
      Heard h;
      h.view = app_->app().music_view();
      if (const MusicPlayer *p = app_->app().music() ? app_->app().music()->player() : nullptr) {
        h.position = p->position_ms();
        h.playing = p->playing();
      }
      return h;
    });
  }

  // A press where the panel, as the window shows it, has its skip button, carried out as the windows
  // do; the panel's ask.
  ui::MusicPress::Ask press_skip_on_the_panel() {
    return app_->on_ui([&] {
      Application &app = app_->app();
      Measure m;
      ui::Scene scene;
      scene.set_rows(app.rows());
      scene.set_music_panel(ui::panel_of(ui::with_settings(ui::MusicPanel{}, app.settings()), app));
      scene.set_music(true);
      scene.measure(m);
      const ui::RectF box = scene.music_rect();
      ui::MusicPointer pointer;
      for (float y = box.y; y < box.bottom(); y += 2)
        for (float x = box.x; x < box.right(); x += 2) {
          const float sx = x + scene.left_extent();
          const ui::Hit hit = scene.hit(sx, y);
          if (hit.kind != ui::Hit::Kind::music || hit.music != ui::MusicPart::skip) continue;
          const ui::MusicInput in = pointer.press(scene, hit, sx, y);
          ui::carry_out(app, in.ask, [] {});
          return in.ask;
        }
      return ui::MusicPress::Ask::none;
    });
  }

  static inline rig::SuiteRig *rig_ = nullptr;
  test::TempDir tokens_;
  std::unique_ptr<HubProcess> hub_;
  std::unique_ptr<HttpClient> boss_;
  std::unique_ptr<test::RunningApp> app_;
};

TEST_F(MusicProgram, PlaysTheChannelsQueueInStepSkipsFromThePanelAndStopsOnLeaving) {
  auto &app = start_app();
  ASSERT_TRUE(test::eventually([&] { return in_tree("Lobby"); }, WAIT)) << app.log();
  // Queued in Raid while the player is in the Lobby: nothing is heard here.
  const std::int64_t first = upload("Raid", "one.wav");
  const std::int64_t second = upload("Raid", "two.wav");
  const json playing = hub_music("Raid")["now"];
  ASSERT_TRUE(playing.is_object()) << boss_->get("/api/music").body;
  ASSERT_EQ(playing.value("id", std::int64_t{0}), first) << playing.dump();
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(heard().playing);
  EXPECT_FALSE(heard().view.now) << "the panel shows the player's own channel";

  // He joins the raid mid-track: he hears it from where the channel is.
  sim_->move(me_, 4);
  ASSERT_TRUE(test::eventually(
      [&] {
        const Heard h = heard();
        return h.playing && h.position;
      },
      WAIT))
      << app.log();
  std::this_thread::sleep_for(2s);  // past the player's lining up
  const Heard h = heard();
  const std::int64_t shared = unix_ms() - playing["started_at_ms"].get<std::int64_t>();
  ASSERT_TRUE(h.position);
  EXPECT_GT(shared, 5000);
  EXPECT_LE(std::llabs(*h.position - shared), DRIFT_LIMIT_MS + 50)
      << "heard " << *h.position << " shared " << shared;
  ASSERT_TRUE(h.view.now);
  EXPECT_EQ(h.view.now->id, first);
  EXPECT_EQ(h.view.next.size(), 1u);
  EXPECT_TRUE(h.view.can_skip) << "the owner may skip any track";
  const double full = rig::AudioRig::level_db();
  EXPECT_GT(full, -15) << "the tone is heard";
  std::printf("heard %+lld ms from the hub's position\n", static_cast<long long>(*h.position - shared));

  // The panel's slider lets go at 50: its settings command reaches the player.
  app.on_ui([&] {
    app.app().execute(MusicSettingsCommand{Json{{"radio_volume", 50}}, true});
    return 0;
  });
  EXPECT_NEAR(rig::AudioRig::level_db() - full, 20 * std::log10(gain_of(50)), 1.5);

  // Skip on the panel: the hub moves on, and the player with it.
  ASSERT_EQ(press_skip_on_the_panel(), ui::MusicPress::Ask::skip);
  ASSERT_TRUE(test::eventually([&] { return hub_now_id("Raid") == second; }, WAIT)) << hub_->log();
  ASSERT_TRUE(test::eventually(
      [&] {
        const Heard next = heard();
        return next.view.now && next.view.now->id == second && next.playing && next.position &&
               *next.position < 10000;
      },
      WAIT))
      << app.log();

  // Off to the lobby: the music stops at once, though the raid's goes on.
  sim_->move(me_, 3);
  ASSERT_TRUE(test::eventually([&] { return !heard().playing && !heard().position; }, WAIT)) << app.log();
  EXPECT_LT(rig::AudioRig::level_db(), -70);
  EXPECT_FALSE(heard().view.now);
  EXPECT_EQ(hub_now_id("Raid"), second);
}

// Compressed kinds play from the hub's stream at the channel's position, loud as they were made (the WAV
// is the test above's).
TEST_F(MusicProgram, CompressedTracksAreHeardInStep) {
  auto &app = start_app();
  ASSERT_TRUE(test::eventually([&] { return in_tree("Lobby"); }, WAIT)) << app.log();
  sim_->move(me_, 4);
  ASSERT_TRUE(test::eventually([&] { return in_tree("Raid"); }, WAIT)) << app.log();
  for (const char *file : {"tone.m4a", "tone.mp3", "tone.flac", "tone.ogg", "tone.opus"}) {
    ASSERT_EQ(boss_->post("/api/music/clear", {{"channel", "Raid"}}).status, 200);
    const std::int64_t id = upload("Raid", file);
    const json playing = hub_music("Raid")["now"];
    ASSERT_TRUE(playing.is_object() && playing.value("id", std::int64_t{0}) == id) << file;
    EXPECT_NEAR(playing.value("duration_ms", std::int64_t{0}), 10008, 60) << file;
    ASSERT_TRUE(test::eventually(
        [&] {
          const Heard h = heard();
          return h.view.now && h.view.now->id == id && h.playing && h.position;
        },
        WAIT))
        << file << ": " << app.on_ui([&] {
             const MusicPlayer *p = app.app().music() ? app.app().music()->player() : nullptr;
             return p ? p->error() : std::string("no player");
           })
        << "\n"
        << app.log();
    std::this_thread::sleep_for(2s);  // past the player's lining up
    const Heard h = heard();
    const std::int64_t shared = unix_ms() - playing["started_at_ms"].get<std::int64_t>();
    ASSERT_TRUE(h.position) << file;
    EXPECT_LE(std::llabs(*h.position - shared), DRIFT_LIMIT_MS + 50)
        << file << ": heard " << *h.position << " shared " << shared;
    const double level = rig::AudioRig::level_db();
    EXPECT_NEAR(level, -9.0, 2.0) << file;
    std::printf("%s: heard %+lld ms from the hub's position at %.1f dBFS\n", file,
                static_cast<long long>(*h.position - shared), level);
  }
}

}  // namespace
}  // namespace veskar::overlay::music
