// The channels' music end to end, on a real veskar-hub (SQLite, or PostgreSQL in the PostgreSQL
// program): uploads of real audio made here by GStreamer and SoX (and files that only look like
// audio), the audio served with ranges to a PC's token and a page's session, and every change reaching
// the channel's overlays and the pages over their sockets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "support/hub_client.h"

namespace veskar::hub::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An ID3v2.3 tag of text frames (ISO-8859-1), as taggers put in front of MP3s.
std::string id3v2(const std::vector<std::pair<std::string, std::string>> &frames) {
  std::string body;
  for (const auto &[id, text] : frames) {
    const uint32_t n = static_cast<uint32_t>(text.size() + 1);
    body += id;
    for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<char>((n >> shift) & 0xff));
    body += std::string("\0\0\0", 3) + text;
  }
  std::string tag = std::string("ID3\x03\0\0", 6);
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((body.size() >> shift) & 0x7f));
  return tag + body;
}

// Small real files of every kind the tests send, made once: about `seconds` of a tone.
class AudioFiles {
 public:
  AudioFiles() {
    std::string templ = (fs::temp_directory_path() / "hub-music-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
  }
  ~AudioFiles() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // kind: mp3 (tagged), mp3-short, ogg, opus, flac, m4a (AAC, tagged), wav, wav-big.
  const std::string &get(const std::string &kind) {
    auto it = made_.find(kind);
    if (it != made_.end()) return it->second;
    const std::string path = dir_ + "/" + kind;
    std::string cmd;
    // 44100 Hz, 1024 samples a buffer: 129 buffers are about 3 s.
    // 129 buffers of 1024 samples at 44.1 kHz: 3 s. The rate is fixed at the source, as otherwise the
    // Opus encoder would have it at 48 kHz and the tone 2.75 s long.
    const std::string tone =
        "gst-launch-1.0 -q audiotestsrc num-buffers=129 wave=sine ! audio/x-raw,rate=44100 ! audioconvert ! ";
    // Constant bit rate: a VBR file without a Xing header has no length that anything can know.
    const std::string mp3 = "lamemp3enc target=bitrate cbr=true bitrate=128 ! filesink location=";
    if (kind == "mp3")
      cmd = tone + mp3 + path + ".raw";
    else if (kind == "mp3-short")
      cmd = "gst-launch-1.0 -q audiotestsrc num-buffers=43 ! audioconvert ! " + mp3 + path;
    else if (kind == "ogg")
      cmd = tone + "vorbisenc ! oggmux ! filesink location=" + path;
    else if (kind == "opus")
      cmd = tone + "audioresample ! opusenc ! oggmux ! filesink location=" + path;
    else if (kind == "m4a")
      cmd = tone + "avenc_aac ! mp4mux ! filesink location=" + path;
    else if (kind == "flac")
      cmd = "sox -n -r 44100 -c 2 " + path + ".flac synth 3 sine 440 && mv " + path + ".flac " + path;
    else if (kind == "wav")
      cmd = "sox -n -r 44100 -c 2 -b 16 " + path + ".wav synth 3 sine 440 && mv " + path + ".wav " + path;
    else if (kind == "wav-big")  // about 1.7 MB
      cmd = "sox -n -r 44100 -c 2 -b 16 " + path + ".wav synth 10 sine 440 && mv " + path + ".wav " + path;
    if (cmd.empty() || std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("cannot make the " + kind + " test file");
    if (kind == "mp3")
      std::ofstream(path, std::ios::binary)
          << id3v2({{"TIT2", "Night Drive"}, {"TPE1", "The Wolves"}}) << slurp(path + ".raw");
    if (kind == "m4a") {
      // mp4mux puts the tags GStreamer hands it in the track's box, where players do not look; the
      // file-level list is what taggers write.
      TagLib::MP4::File f(path.c_str());
      if (!f.isValid()) throw std::runtime_error("cannot tag the m4a test file");
      f.tag()->setTitle("Harbour Lights");
      f.tag()->setArtist("Grey Fleet");
      f.save();
    }
    if (!fs::exists(path)) throw std::runtime_error("cannot make the " + kind + " test file");
    return made_[kind] = path;
  }

 private:
  std::string dir_;
  std::map<std::string, std::string> made_;
};

json presence_in(const std::string &name, const std::optional<std::string> &channel) {
  json j = {{"type", "presence"}, {"self", {{"name", name}}}};
  j["channel"] = channel ? json(*channel) : json(nullptr);
  return j;
}

class MusicHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new AudioFiles();
    hub_ = new HubProcess(test_engine());
  }
  static void TearDownTestSuite() {
    delete hub_;
    delete files_;
  }
  void SetUp() override {
    owner_ = std::make_unique<HttpClient>(hub_->port());
    ASSERT_EQ(owner_->sign_in("boss", HubProcess::OWNER_PASSWORD), 200) << hub_->log();
    // Every test has channels of its own: the hub is shared by the suite.
    channel_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::unique_ptr<HttpClient> member(const std::string &name, const std::string &role = "member") {
    auto invite = owner_->post("/api/invites", {{"role", role}}).json();
    std::string url = invite["url"];
    auto c = std::make_unique<HttpClient>(hub_->port());
    auto r = c->post(
        "/api/signup",
        {{"token", url.substr(url.find("invite=") + 7)}, {"name", name}, {"password", "member password"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return c;
  }
  // A linked PC of the member signed in on `web`, its overlay connected and reporting `channel`.
  std::unique_ptr<WsClient> overlay_in(HttpClient &web, const std::string &name,
                                       const std::optional<std::string> &channel,
                                       std::string *token_out = nullptr) {
    std::string token = link_pc(web, hub_->port(), name + "-PC");
    if (token_out) *token_out = token;
    auto ws =
        std::make_unique<WsClient>(hub_->port(), "/ws/overlay",
                                   std::map<std::string, std::string>{{"Authorization", "Bearer " + token}});
    EXPECT_EQ(ws->status(), 101);
    EXPECT_TRUE(ws->read_type("synced"));
    ws->send_json(presence_in(name, channel));
    return ws;
  }
  HttpAnswer upload(HttpClient &web, const std::string &channel, const std::string &name,
                    const std::string &bytes) {
    return web.request("POST", "/api/music/upload?channel=" + channel + "&name=" + name, bytes,
                       {{"Content-Type", "application/octet-stream"}, {"X-CSRF-Token", web.csrf()}});
  }
  // The next music message for `channel`, skipping others and older ones.
  std::optional<json> music_for(WsClient &ws, const std::string &channel, int min_revision = 0) {
    while (auto m = ws.read_type("music")) {
      if ((*m)["channel"] == channel && (*m)["revision"].get<int>() >= min_revision) return m;
    }
    return std::nullopt;
  }

  static HubProcess *hub_;
  static AudioFiles *files_;
  std::unique_ptr<HttpClient> owner_;
  std::string channel_;
};
HubProcess *MusicHub::hub_ = nullptr;
AudioFiles *MusicHub::files_ = nullptr;

using MusicUpload = MusicHub;
using MusicAudio = MusicHub;
using MusicLive = MusicHub;

TEST_F(MusicUpload, EveryKindIsReadAndDescribed) {
  struct Case {
    const char *kind, *name, *type, *title, *artist;
  };
  const std::vector<Case> cases = {
      {"mp3", "upload.mp3", "audio/mpeg", "Night Drive", "The Wolves"},  // from its tags
      {"ogg", "low%20sun.ogg", "audio/ogg", "low sun", ""},              // untagged: the file's name
      {"opus", "x.opus", "audio/opus", "x", ""},
      {"flac", "song.flac", "audio/flac", "song", ""},
      {"m4a", "aac.m4a", "audio/mp4", "Harbour Lights", "Grey Fleet"},  // AAC in MP4, its tags
      {"wav", "a.b.wav", "audio/wav", "a.b", ""},
  };
  for (const auto &c : cases) {
    auto r = upload(*owner_, channel_, c.name, slurp(files_->get(c.kind)));
    ASSERT_EQ(r.status, 200) << c.kind << ": " << r.body;
    // The first track plays at once and lasts 3 s; held, it is still the one playing when the list is
    // read, however long the uploads take on a loaded machine.
    if (&c == &cases.front()) {
      ASSERT_EQ(owner_->post("/api/music/pause", {{"channel", channel_}}).status, 200);
    }
    json t = r.json()["track"];
    EXPECT_EQ(t["content_type"], c.type) << c.kind;
    EXPECT_EQ(t["title"], c.title) << c.kind;
    EXPECT_EQ(t["artist"], c.artist) << c.kind;
    EXPECT_NEAR(t["duration_ms"].get<double>(), 2995, 60) << c.kind;  // encoders pad and trim a little
    EXPECT_EQ(t["added_by"], "boss");
    // Served back whole, as the kind it was read as.
    const std::string url = t["url"];
    auto served = owner_->get(url.substr(url.find("/api/")));
    EXPECT_EQ(served.status, 200) << c.kind;
    EXPECT_EQ(served.headers["content-type"], c.type) << c.kind;
    EXPECT_EQ(served.body, slurp(files_->get(c.kind))) << c.kind;
  }
  // Stored under their digests, never the names they came with.
  for (const auto &entry : fs::directory_iterator(hub_->data_dir() + "/music"))
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(),
                                 std::regex("[0-9a-f]{64}\\.(mp3|ogg|opus|flac|m4a|wav)")))
        << entry.path();
  auto listed = owner_->get("/api/music").json();
  bool found = false;
  for (const auto &ch : listed["channels"])
    if (ch["channel"] == channel_) {
      found = true;
      EXPECT_EQ(ch["now"]["title"], "Night Drive");
      EXPECT_EQ(ch["queue"].size(), 5u);
    }
  EXPECT_TRUE(found);
}

TEST_F(MusicUpload, FilesThatAreNotGoodAudioAreRefusedWithAReason) {
  const std::string mp3 = slurp(files_->get("mp3"));
  struct Case {
    const char *what;
    std::string bytes;
    int status;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"a text file named .mp3", "just some words, not music at all\n", 415, "of a kind"},
      {"a truncated MP3", mp3.substr(0, mp3.size() * 2 / 3 + 7), 415, "cut off"},
      {"MP3 sync bytes and noise", std::string("\xff\xfb\x90\x64") + std::string(3000, 'x'), 415, "damaged"},
      {"an empty body", "", 400, "empty"},
  };
  for (const auto &c : cases) {
    auto r = upload(*owner_, channel_, "track.mp3", c.bytes);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_NE(r.json()["error"].get<std::string>().find(c.says), std::string::npos)
        << c.what << ": " << r.body;
  }
  EXPECT_EQ(owner_->get("/api/music").body.find(channel_), std::string::npos) << "nothing was queued";
}

TEST_F(MusicUpload, TheClansLimitIsKeptAndMembersAddOnlyInTheirChannel) {
  // The owner lowers the limit to 1 MB: a 1.7 MB file is refused before it is stored, with the limit said.
  ASSERT_EQ(owner_->post("/api/settings", {{"max_upload_mb", 1}}).status, 200);
  auto big = upload(*owner_, channel_, "big.wav", slurp(files_->get("wav-big")));
  EXPECT_EQ(big.status, 413) << big.body;
  EXPECT_EQ(big.json()["error"], "The file is larger than the clan's limit of 1 MB.");
  EXPECT_EQ(owner_->post("/api/settings", {{"max_upload_mb", 0}}).status, 400);
  ASSERT_EQ(owner_->post("/api/settings", {{"max_upload_mb", 50}}).status, 200);
  EXPECT_EQ(upload(*owner_, channel_, "big.wav", slurp(files_->get("wav-big"))).status, 200);

  // A member adds only while one of his PCs is in the channel.
  auto dana = member("dana");
  const std::string wav = slurp(files_->get("wav"));
  EXPECT_EQ(upload(*dana, channel_, "a.wav", wav).status, 403);
  auto pc = overlay_in(*dana, "dana", channel_);
  ASSERT_TRUE(music_for(*pc, channel_));
  EXPECT_EQ(upload(*dana, channel_, "a.wav", wav).status, 200);
  EXPECT_EQ(upload(*dana, channel_ + "-other", "a.wav", wav).status, 403);
  // Without a session, or without the page's CSRF token, nothing is taken.
  HttpClient stranger(hub_->port());
  EXPECT_EQ(upload(stranger, channel_, "a.wav", wav).status, 401);
  EXPECT_EQ(dana->request("POST", "/api/music/upload?channel=" + channel_, wav, {}).status, 403);
}

TEST_F(MusicAudio, ServedWithRangesToATokenAndASession) {
  std::string token;
  auto pc = overlay_in(*owner_, "boss", channel_, &token);
  const std::string bytes = slurp(files_->get("ogg"));
  auto added = upload(*owner_, channel_, "a.ogg", bytes);
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string url = added.json()["track"]["url"];
  const std::string path = url.substr(url.find("/api/"));
  const std::string size = std::to_string(bytes.size());
  HttpClient device(hub_->port());
  const std::map<std::string, std::string> bearer = {{"Authorization", "Bearer " + token}};

  auto whole = device.request("GET", path, "", bearer);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.headers["content-type"], "audio/ogg");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");

  struct Case {
    const char *range;
    int status;
    std::string content_range, body;
  };
  const std::vector<Case> cases = {
      {"bytes=10-19", 206, "bytes 10-19/" + size, bytes.substr(10, 10)},
      {"bytes=-5", 206,
       "bytes " + std::to_string(bytes.size() - 5) + "-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(bytes.size() - 5)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + size, bytes.substr(100)},
      {"bytes=0-1,5-6", 200, "", bytes},
  };
  for (const auto &c : cases) {
    auto h = bearer;
    h["Range"] = c.range;
    auto r = device.request("GET", path, "", h);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
  }
  auto h = bearer;
  h["Range"] = "bytes=" + size + "-";
  auto past = device.request("GET", path, "", h);
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["content-range"], "bytes */" + size);
  // Several requests on one connection stay in step (keep-alive after a file).
  auto head = device.request("HEAD", path, "", bearer);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], size);

  // The page's session fetches it too; nobody else does, and a track gone is gone.
  EXPECT_EQ(owner_->get(path).body, bytes);
  auto anonymous = HttpClient(hub_->port()).get(path);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_NE(anonymous.headers["www-authenticate"].find("Bearer"), std::string::npos);
  EXPECT_EQ(device.request("GET", path, "", {{"Authorization", "Bearer not-a-token"}}).status, 401);
  ASSERT_EQ(owner_->post("/api/music/clear", {{"channel", channel_}}).status, 200);
  EXPECT_EQ(device.request("GET", path, "", bearer).status, 404);
  EXPECT_EQ(device.request("GET", "/api/music/tracks/x/audio", "", bearer).status, 404);
}

TEST_F(MusicLive, ChangesReachTheChannelsOverlaysAndPages) {
  auto erik = member("erik"), fay = member("fay");
  auto erik_pc = overlay_in(*erik, "erik", channel_);
  auto fay_pc = overlay_in(*fay, "fay", channel_);
  auto elsewhere = overlay_in(*owner_, "boss", channel_ + "-elsewhere");
  WsClient page(hub_->port(), "/ws/web", {{"Cookie", owner_->cookie()}, {"Origin", hub_->base_url()}});
  ASSERT_EQ(page.status(), 101);
  // On entering a channel an overlay gets its state, empty here.
  auto first = music_for(*erik_pc, channel_);
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)["now"].is_null());
  ASSERT_TRUE(music_for(*fay_pc, channel_));

  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  ASSERT_EQ(upload(*erik, channel_, "one.mp3", slurp(files_->get("mp3"))).status, 200);
  ASSERT_EQ(upload(*fay, channel_, "two.wav", slurp(files_->get("wav"))).status, 200);
  auto state = music_for(*fay_pc, channel_, 2);
  ASSERT_TRUE(state);
  const json now = (*state)["now"];
  EXPECT_EQ(now["title"], "Night Drive");
  EXPECT_EQ(now["added_by"], "erik");
  EXPECT_GE(now["started_at_ms"].get<int64_t>(), before);
  EXPECT_TRUE(now["paused_at_ms"].is_null());
  EXPECT_EQ((*state)["queue"].size(), 1u);
  EXPECT_EQ(now["url"].get<std::string>().rfind(hub_->base_url() + "/api/music/tracks/", 0), 0u);
  auto on_page = music_for(page, channel_, 2);
  ASSERT_TRUE(on_page);
  EXPECT_EQ((*on_page)["now"]["id"], now["id"]);

  // Fay may not skip erik's track from her PC; erik may.
  fay_pc->send_json({{"type", "music_skip"}, {"id", now["id"]}});
  auto refused = fay_pc->read_type("error");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "not_allowed");
  erik_pc->send_json({{"type", "music_skip"}, {"id", now["id"]}});
  auto skipped = music_for(*fay_pc, channel_, 3);
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["now"]["added_by"], "fay");
  // A stale skip (the track is over) skips nothing.
  erik_pc->send_json({{"type", "music_skip"}, {"id", now["id"]}});
  auto stale = erik_pc->read_type("error");
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["error"], "not_playing");

  // Pause is the officers': members are refused, the owner holds it at its position.
  EXPECT_EQ(fay->post("/api/music/pause", {{"channel", channel_}}).status, 403);
  ASSERT_EQ(owner_->post("/api/music/pause", {{"channel", channel_}}).status, 200);
  auto paused = music_for(*erik_pc, channel_, 4);
  ASSERT_TRUE(paused);
  EXPECT_TRUE((*paused)["now"]["started_at_ms"].is_null());
  EXPECT_GE((*paused)["now"]["paused_at_ms"].get<int64_t>(), 0);
  EXPECT_EQ(owner_->post("/api/music/pause", {{"channel", channel_}}).status, 409);

  // The overlay in another channel heard none of it; leaving the channel says so.
  while (auto m = elsewhere->read_type("music", std::chrono::milliseconds(300)))
    EXPECT_NE((*m)["channel"], channel_);
  erik_pc->send_json(presence_in("erik", std::nullopt));
  auto left = erik_pc->read_type("music");
  ASSERT_TRUE(left);
  EXPECT_TRUE((*left)["channel"].is_null());
}

TEST_F(MusicLive, TheHubMovesOnAtATracksEndWithoutAGap) {
  auto pc = overlay_in(*owner_, "boss", channel_);
  ASSERT_TRUE(music_for(*pc, channel_));
  const std::string shorter = slurp(files_->get("mp3-short"));  // about 1 s
  // Held while the second is uploaded, so the first cannot end before the second is queued.
  ASSERT_EQ(upload(*owner_, channel_, "a.mp3", shorter).status, 200);
  ASSERT_EQ(owner_->post("/api/music/pause", {{"channel", channel_}}).status, 200);
  ASSERT_EQ(upload(*owner_, channel_, "b.wav", slurp(files_->get("wav"))).status, 200);
  auto resumed = owner_->post("/api/music/resume", {{"channel", channel_}});
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  const int resumed_at = resumed.json()["music"]["revision"].get<int>();
  auto playing = music_for(*pc, channel_, resumed_at);
  ASSERT_TRUE(playing);
  const json first = (*playing)["now"];
  ASSERT_FALSE(first.is_null());
  auto next = music_for(*pc, channel_, resumed_at + 1);
  ASSERT_TRUE(next);
  ASSERT_FALSE((*next)["now"].is_null()) << next->dump();
  EXPECT_NE((*next)["now"]["id"], first["id"]);
  EXPECT_EQ((*next)["now"]["started_at_ms"].get<int64_t>(),
            first["started_at_ms"].get<int64_t>() + first["duration_ms"].get<int64_t>());
  EXPECT_TRUE((*next)["queue"].empty());
}

TEST_F(MusicLive, ClockSamplesAnswerWithTheHubsTime) {
  auto pc = overlay_in(*owner_, "boss", std::nullopt);
  auto wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t sent = wall();
  pc->send_json({{"type", "clock"}, {"seq", 7}});
  auto answer = pc->read_type("clock");
  const int64_t received = wall();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["seq"], 7);
  EXPECT_GE((*answer)["hub_ms"].get<int64_t>(), sent);
  EXPECT_LE((*answer)["hub_ms"].get<int64_t>(), received);
  pc->send_json({{"type", "clock"}, {"seq", -1}});
  auto bad = pc->read_type("error");
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)["error"], "bad_message");
}

TEST_F(MusicLive, QueueChangesThroughThePageFollowTheRules) {
  auto gus = member("gus"), hal = member("hal");
  auto gus_pc = overlay_in(*gus, "gus", channel_);
  auto hal_pc = overlay_in(*hal, "hal", channel_);
  ASSERT_TRUE(music_for(*gus_pc, channel_));
  const std::string wav = slurp(files_->get("wav-big"));  // 10 s: none ends during the test
  std::vector<int64_t> ids;
  for (auto *who : {gus.get(), hal.get(), gus.get(), hal.get(), gus.get()}) {
    auto r = upload(*who, channel_, "t.wav", wav);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(r.json()["track"]["id"]);
    // Held by the owner: five uploads on a loaded machine can outlast the first track.
    if (ids.size() == 1) {
      ASSERT_EQ(owner_->post("/api/music/pause", {{"channel", channel_}}).status, 200);
    }
  }
  // Playing ids[0]; queued: hal, gus, hal, gus. Gus moves his last to his first place.
  EXPECT_EQ(gus->post("/api/music/move", {{"id", ids[4]}, {"to", 0}}).status, 403) << "ahead of hal's";
  auto moved = gus->post("/api/music/move", {{"id", ids[4]}, {"to", 1}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  std::vector<int64_t> queue;
  const json after = moved.json();
  for (const auto &t : after["music"]["queue"]) queue.push_back(t["id"]);
  EXPECT_EQ(queue, (std::vector<int64_t>{ids[1], ids[4], ids[3], ids[2]}));
  EXPECT_EQ(hal->post("/api/music/remove", {{"id", ids[4]}}).status, 403);
  EXPECT_EQ(gus->post("/api/music/remove", {{"id", ids[4]}}).status, 200);
  EXPECT_EQ(gus->post("/api/music/remove", {{"id", ids[4]}}).status, 404);
  EXPECT_EQ(hal->post("/api/music/skip", {{"channel", channel_}, {"id", ids[0]}}).status, 403);
  EXPECT_EQ(owner_->post("/api/music/skip", {{"channel", channel_}, {"id", ids[0]}}).status, 200);
  EXPECT_EQ(hal->post("/api/music/clear", {{"channel", channel_}}).status, 403);
  auto cleared = owner_->post("/api/music/clear", {{"channel", channel_}});
  ASSERT_EQ(cleared.status, 200);
  EXPECT_TRUE(cleared.json()["music"]["now"].is_null());
  // Every one of those changes reached hal's overlay, the last one too.
  std::optional<json> last;
  while (auto m = music_for(*hal_pc, channel_)) {
    last = m;
    if ((*m)["now"].is_null() && (*m)["revision"].get<int>() > 1) break;
  }
  ASSERT_TRUE(last);
  EXPECT_TRUE((*last)["now"].is_null());
}

#ifdef HUB_TEST_POSTGRES
// Two instances over one PostgreSQL sharing one media folder: a track uploaded on one plays on the
// other's overlays and is served by it; a skip on the other reaches the first one's page.
TEST(MusicCluster, ChangesAndAudioCrossInstances) {
  auto url = test_postgres_url();
  ASSERT_TRUE(url) << "needs the tests' PostgreSQL cluster (HUB_TEST_POSTGRES_FILE)";
  AudioFiles files;
  std::string media = (fs::temp_directory_path() / "hub-music-shared-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(media.data()));
  HubProcess::Options first({"--media", media});
  first.database = fresh_postgres_database(*url);
  HubProcess a(first);
  HubProcess::Options second({"--media", media});
  second.database = first.database;
  second.init = false;
  HubProcess b(second);

  HttpClient on_a(a.port()), on_b(b.port());
  ASSERT_EQ(on_a.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  ASSERT_EQ(on_b.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  const std::string token = link_pc(on_b, b.port(), "Desk");
  WsClient overlay(b.port(), "/ws/overlay", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(overlay.read_type("synced"));
  overlay.send_json(presence_in("boss", "Raid"));
  ASSERT_TRUE(overlay.read_type("music"));
  WsClient page(a.port(), "/ws/web", {{"Cookie", on_a.cookie()}, {"Origin", a.base_url()}});
  ASSERT_EQ(page.status(), 101);

  const std::string bytes = slurp(files.get("wav-big"));
  auto added = on_a.request("POST", "/api/music/upload?channel=Raid&name=a.wav", bytes,
                            {{"Content-Type", "audio/wav"}, {"X-CSRF-Token", on_a.csrf()}});
  ASSERT_EQ(added.status, 200) << added.body;
  const int64_t id = added.json()["track"]["id"];
  std::optional<json> state;
  while ((state = overlay.read_type("music")) && (*state)["now"].is_null()) {
  }
  ASSERT_TRUE(state) << "A's upload reaches B's overlay";
  EXPECT_EQ((*state)["now"]["id"], id);
  const std::string path = "/api/music/tracks/" + std::to_string(id) + "/audio";
  auto served = HttpClient(b.port()).request("GET", path, "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, bytes) << "B serves the file A stored";

  overlay.send_json({{"type", "music_skip"}, {"id", id}});
  bool emptied = false;
  while (auto m = page.read_type("music"))
    if ((*m)["channel"] == "Raid" && (*m)["now"].is_null()) {
      emptied = true;
      break;
    }
  EXPECT_TRUE(emptied) << "a skip on B reaches A's page";
  std::error_code ec;
  fs::remove_all(media, ec);
}
#endif

}  // namespace
}  // namespace veskar::hub::test
