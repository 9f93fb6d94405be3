// End-to-end: the real veskar-hub on 127.0.0.1 with a port of its own, driven through its HTTP API,
// the device grant and the overlay WebSocket, as the web page and an overlay would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/hub_client.h"

namespace veskar::hub::test {
namespace {

using nlohmann::json;

// The fixed part of a token request's form body. A test appends "&device_code=" and the code; sent
// as it stands, it is the case of a missing device_code, which the hub answers with
// invalid_request.
const std::string GRANT = "grant_type=urn:ietf:params:oauth:grant-type:device_code&client_id=veskar-overlay";

// Builds the report an overlay sends: who its user is, the channel he is in and the users it sees.
// Each tuple in users is name, hash, channel, talking, in that order. The channel is a string
// here, so a report with a null channel has to be written out by hand, as the presence test does.
json presence(const std::string &self, const std::string &hash, const std::string &channel,
              std::vector<std::tuple<std::string, std::string, std::string, bool>> users) {
  // Started as an array because a default json value is null: with no users the report still
  // carries [] and not null.
  json u = json::array();
  for (auto &[name, h, c, talking] : users)
    u.push_back({{"name", name}, {"hash", h}, {"channel", c}, {"talking", talking}});
  return {{"type", "presence"},
          {"self", {{"name", self}, {"hash", hash}}},
          {"channel", channel},
          {"channels", {"Root", channel}},
          {"users", u}};
}

// One hub process serves the suite, while the owner's client is made anew for each test. Members,
// devices, pushes and settings therefore outlive the test that made them whenever several tests
// run in one process, so a test should put back a setting it changes and not count on an empty
// hub.
class HubE2E : public ::testing::Test {
 protected:
  // The one-second interval is what the device grant test expects back as "interval", and it is
  // also the time within which a second poll counts as too fast.
  static void SetUpTestSuite() { hub_ = new HubProcess(test_engine({"--device-interval", "1"})); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  // A failed sign-in here is fatal, so gtest skips the test body, and the hub's log is printed
  // with the failure.
  void SetUp() override {
    owner_ = std::make_unique<HttpClient>(hub_->port());
    ASSERT_EQ(owner_->sign_in("boss", HubProcess::OWNER_PASSWORD), 200) << hub_->log();
  }
  // A new member with a password, signed in on his own client.
  std::unique_ptr<HttpClient> member(const std::string &name, const std::string &role = "member") {
    auto invite = owner_->post("/api/invites", {{"role", role}}).json();
    // The token is whatever follows "invite=" in the link; the 7 is the length of that marker, so
    // a link ending in "invite=abc" gives "abc".
    std::string token =
        invite["url"].get<std::string>().substr(invite["url"].get<std::string>().find("invite=") + 7);
    auto c = std::make_unique<HttpClient>(hub_->port());
    auto r = c->post("/api/signup", {{"token", token}, {"name", name}, {"password", "member password"}});
    // EXPECT and not ASSERT: gtest's fatal checks return from the function without a value, which
    // does not compile in one that returns a pointer. After a failure the client is still
    // returned, but without a session. On success the sign-up itself has signed it in, so no
    // sign_in follows.
    EXPECT_EQ(r.status, 200) << r.body;
    return c;
  }
  std::unique_ptr<WsClient> overlay(const std::string &token) {
    // The map type is spelled out because make_unique cannot deduce a type from a braced list.
    auto ws =
        std::make_unique<WsClient>(hub_->port(), "/ws/overlay",
                                   std::map<std::string, std::string>{{"Authorization", "Bearer " + token}});
    EXPECT_EQ(ws->status(), 101);
    auto hello = ws->read();
    EXPECT_TRUE(hello && hello->find("\"hello\"") != std::string::npos) << "hello comes first";
    // The pushes in force come next, up to "synced"; a test reads them where it cares.
    return ws;
  }

  static HubProcess *hub_;
  std::unique_ptr<HttpClient> owner_;
};
HubProcess *HubE2E::hub_ = nullptr;

// One code goes through its whole life here: refused requests, pending, polled too fast,
// confirmed, exchanged and spent. The steps build on each other, so their order matters. A second
// code then covers the member's refusal.
TEST_F(HubE2E, DeviceGrantAnswersEveryCaseOfRfc8628) {
  HttpClient device(hub_->port());
  // The device authorization request.
  EXPECT_EQ(device.form("/oauth/device", "client_id=someone-else").json()["error"], "invalid_client");
  // A parameter given twice is refused even when both values are the same and valid; the hub does
  // not just take one of them.
  EXPECT_EQ(device.form("/oauth/device", "client_id=veskar-overlay&client_id=veskar-overlay").json()["error"],
            "invalid_request");
  auto d = device.form("/oauth/device", "client_id=veskar-overlay&device_name=Gaming%20PC");
  ASSERT_EQ(d.status, 200) << d.body;
  auto dj = d.json();
  // regex_match has to cover the whole string, so the code is exactly four letters, a dash and
  // four letters, from a set of 20 capitals without vowels, Y or digits.
  EXPECT_TRUE(std::regex_match(dj["user_code"].get<std::string>(),
                               std::regex("[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}")));
  EXPECT_EQ(dj["verification_uri"], hub_->base_url() + "/link");
  EXPECT_EQ(dj["verification_uri_complete"],
            hub_->base_url() + "/link?code=" + dj["user_code"].get<std::string>());
  EXPECT_EQ(dj["interval"], 1);
  EXPECT_GT(dj["expires_in"].get<int>(), 0);
  EXPECT_EQ(d.headers["cache-control"], "no-store");
  const std::string code = dj["device_code"];

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The order of the rows matters. The last two send the same body: the first is answered
  // authorization_pending, and the next, well within the one-second interval, slow_down. Three
  // earlier rows carry the same code but fail on the grant type or the client, and must not count
  // as polls, or the sixth row would get slow_down too.
  for (const Case &c : std::vector<Case>{
           {"client_id=veskar-overlay&device_code=" + code, 400, "invalid_request"},
           {"grant_type=password&client_id=veskar-overlay&device_code=" + code, 400,
            "unsupported_grant_type"},
           {"grant_type=urn:ietf:params:oauth:grant-type:device_code&client_id=other&device_code=" + code,
            401, "invalid_client"},
           {GRANT, 400, "invalid_request"},
           {GRANT + "&device_code=not-a-code", 400, "invalid_grant"},
           {GRANT + "&device_code=" + code, 400, "authorization_pending"},
           {GRANT + "&device_code=" + code, 400, "slow_down"},  // polled again at once
       }) {
    auto a = device.form("/oauth/token", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.json()["error"], c.error) << c.body;
    EXPECT_EQ(a.headers["cache-control"], "no-store");
  }

  // The member sees the PC's name before he confirms, then the PC gets its token once.
  auto check = owner_->post("/api/link/check", {{"code", "  " + dj["user_code"].get<std::string>() + " "}});
  // The code was sent with two spaces before it and one after, so the hub has to trim what a
  // member types or pastes. Checking does not use the code up: the confirmation below still finds
  // it.
  EXPECT_EQ(check.json()["device_name"], "Gaming PC");
  ASSERT_EQ(owner_->post("/api/link", {{"code", dj["user_code"]}}).status, 200);
  EXPECT_EQ(owner_->post("/api/link", {{"code", dj["user_code"]}}).status, 404) << "a code confirms one PC";
  // There is no pause after the slow_down answer above, so this relies on a confirmed code
  // yielding its token even when it is polled early.
  auto t = device.form("/oauth/token", GRANT + "&device_code=" + code);
  ASSERT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(t.json()["token_type"], "Bearer");
  EXPECT_EQ(t.json()["access_token"].get<std::string>().size(), 43u);
  EXPECT_EQ(device.form("/oauth/token", GRANT + "&device_code=" + code).json()["error"], "invalid_grant");
  // The token is a credential, so it must not turn up in the hub's log.
  EXPECT_EQ(hub_->log().find(t.json()["access_token"].get<std::string>()), std::string::npos);

  // A refused code.
  auto d2 = device.form("/oauth/device", "client_id=veskar-overlay").json();
  ASSERT_EQ(owner_->post("/api/link/deny", {{"code", d2["user_code"]}}).status, 200);
  EXPECT_EQ(device.form("/oauth/token", GRANT + "&device_code=" + d2["device_code"].get<std::string>())
                .json()["error"],
            "access_denied");

  // The devices list names the PC.
  auto devices = owner_->get("/api/devices").json()["devices"];
  // The list is searched and not counted, since the owner may have PCs linked by other tests on
  // the same hub.
  bool named = false;
  for (auto &x : devices) named = named || x["name"] == "Gaming PC";
  EXPECT_TRUE(named);
}

// The lifetime is set for the whole process, so this case needs a hub of its own; on the shared
// one, codes would run out under the other tests.
TEST(HubE2EExpiry, AnExpiredCodeAnswersExpiredToken) {
  HubProcess hub(test_engine({"--device-code-ttl", "1"}));
  HttpClient device(hub.port()), owner(hub.port());
  ASSERT_EQ(owner.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  auto d = device.form("/oauth/device", "client_id=veskar-overlay").json();
  // The wait is more than a full second past the one-second lifetime, so the code has run out even
  // if times are kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(device.form("/oauth/token", GRANT + "&device_code=" + d["device_code"].get<std::string>())
                .json()["error"],
            "expired_token");
  // For the member an expired code looks like one already used: both are answered 404.
  EXPECT_EQ(owner.post("/api/link", {{"code", d["user_code"]}}).status, 404);
}

TEST_F(HubE2E, OverlaySocketNeedsAValidDeviceToken) {
  for (const auto &headers : std::vector<std::map<std::string, std::string>>{
           {}, {{"Authorization", "Bearer nope"}}, {{"Authorization", "Basic Ym9zczp4"}}}) {
    WsClient ws(hub_->port(), "/ws/overlay", headers);
    // The refusal comes as the HTTP answer to the handshake, so the socket is not opened and then
    // closed. The three cases are no header, an unknown token and a scheme other than Bearer.
    EXPECT_EQ(ws.status(), 401);
    EXPECT_FALSE(ws.open());
  }
  std::string token = link_pc(*owner_, hub_->port(), "Desk");
  auto ws = overlay(token);
  // Bad input is answered and the connection stays.
  ws->send("{not json");
  auto err = ws->read_type("error");
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"], "bad_message");
  ws->send(R"({"type":"ping"})");
  EXPECT_TRUE(ws->read_type("pong"));
  // Past 64 KiB the hub closes the connection (1009, message too big).
  ws->send(std::string(70 * 1024, ' '));
  // The message is 71,680 bytes against the limit of 65,536. An empty read alone could also mean
  // that five seconds passed in silence; the close code checked next shows that the hub ended the
  // connection.
  EXPECT_FALSE(ws->read(std::chrono::seconds(5)));
  EXPECT_EQ(ws->close_code(), 1009);
}

TEST_F(HubE2E, PresenceReportsAppearInTheTreeAndOnTheWebSocket) {
  auto alice = member("alice");
  std::string token = link_pc(*alice, hub_->port(), "Alice-PC");
  WsClient page(hub_->port(), "/ws/web", {{"Cookie", alice->cookie()}, {"Origin", hub_->base_url()}});
  ASSERT_EQ(page.status(), 101);
  // The page gets a tree on connecting, before there is any report from Alice's overlay. Reading
  // it here also shows that the page is subscribed before the report is sent.
  ASSERT_TRUE(page.read_type("tree"));
  WsClient foreign(hub_->port(), "/ws/web", {{"Cookie", alice->cookie()}, {"Origin", "http://evil.example"}});
  // The cookie is a good one, so the Origin alone decides. Browsers let a page open a WebSocket to
  // another site, so the server has to make this check itself.
  EXPECT_EQ(foreign.status(), 403);

  auto ws = overlay(token);
  // The hub ties AliceM to the member alice through the overlay that reports her. Stranger has no
  // hash and no account, and must still appear in the tree.
  ws->send_json(presence("AliceM", "aa11", "Raid",
                         {{"AliceM", "aa11", "Raid", true}, {"Stranger", "", "Raid", false}}));
  bool seen = false;
  // Trees sent before the report was taken in may come first, so the loop reads on until one shows
  // Alice in Raid, matched to her account and talking. It gives up when no further tree arrives.
  while (auto t = page.read_type("tree")) {
    for (auto &c : (*t)["tree"]["channels"])
      for (auto &p : c["people"])
        if (c["name"] == "Raid" && p["name"] == "AliceM" && p["member"] == "alice" && p["talking"] == true)
          seen = true;
    if (seen) break;
  }
  EXPECT_TRUE(seen);
  auto tree = alice->get("/api/tree");
  ASSERT_EQ(tree.status, 200);
  EXPECT_NE(tree.body.find("Stranger"), std::string::npos);
  // Members only, until the owner makes it public (then without certificate hashes).
  HttpClient anonymous(hub_->port());
  EXPECT_EQ(anonymous.get("/api/tree").status, 401);
  EXPECT_EQ(alice->post("/api/settings", {{"public_tree", true}}).status, 403);
  ASSERT_EQ(owner_->post("/api/settings", {{"public_tree", true}}).status, 200);
  auto pub = anonymous.get("/api/tree");
  EXPECT_EQ(pub.status, 200);
  EXPECT_EQ(pub.body.find("aa11"), std::string::npos);
  EXPECT_NE(pub.body.find("AliceM"), std::string::npos);
  // Put back because the setting belongs to the shared hub: left public, it would fail the 401
  // check for anonymous readers if this test ran again.
  ASSERT_EQ(owner_->post("/api/settings", {{"public_tree", false}}).status, 200);
  // A member whose overlay reports no channel is online in the overlay only.
  ws->send_json(
      {{"type", "presence"}, {"self", {{"name", "AliceM"}, {"hash", "aa11"}}}, {"channel", nullptr}});
  // Polled, because the report travels over the socket and may be handled after the next HTTP
  // request. The search is case-sensitive, so "alice" matches the account name and not the
  // reported name AliceM.
  EXPECT_TRUE(eventually([&] {
    auto j = alice->get("/api/tree").json();
    return j["overlay_only"].dump().find("alice") != std::string::npos;
  }));
}

TEST_F(HubE2E, PushesReachOverlaysNowAndLaterAndLiftingEndsThem) {
  auto bob = member("bob");
  std::string bob_token = link_pc(*bob, hub_->port(), "Bob-PC");
  auto bob_ws = overlay(bob_token);
  bob_ws->send_json(presence("BobM", "bb22", "Lobby", {{"BobM", "bb22", "Lobby", false}}));

  // Members cannot push.
  EXPECT_EQ(bob->post("/api/pushes", {{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Troll"}}).status,
            403);
  // A mute has to name a person; the channel deafen further down names none and is accepted.
  auto bad = owner_->post("/api/pushes", {{"kind", "mute"}, {"scope", "clan"}});
  EXPECT_EQ(bad.status, 400);

  auto made =
      owner_->post("/api/pushes",
                   {{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Troll"}, {"person_hash", "ee55"}});
  ASSERT_EQ(made.status, 200) << made.body;
  int64_t id = made.json()["id"];
  auto push = bob_ws->read_type("push");
  ASSERT_TRUE(push);
  EXPECT_EQ((*push)["push"]["id"], id);
  EXPECT_EQ((*push)["push"]["kind"], "mute");
  EXPECT_EQ((*push)["push"]["person"]["name"], "Troll");
  EXPECT_EQ((*push)["push"]["by"], "boss");

  // A channel deafen reaches only who is in that channel, and follows him in and out of it.
  auto deafen =
      owner_->post("/api/pushes",
                   {{"kind", "deafen"}, {"scope", "channel"}, {"channel", "Briefing"}, {"duration_s", 600}});
  ASSERT_EQ(deafen.status, 200) << deafen.body;
  int64_t deafen_id = deafen.json()["id"];
  // The deafen was made while Bob's last report had him in Lobby. This move into Briefing is what
  // brings it to his overlay.
  bob_ws->send_json(presence("BobM", "bb22", "Briefing", {{"BobM", "bb22", "Briefing", false}}));
  auto d = bob_ws->read_type("push");
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["push"]["id"], deafen_id);
  EXPECT_TRUE((*d)["push"]["expires_at"].is_number());
  EXPECT_TRUE((*d)["push"]["exempt"].is_array());
  // Going back to Lobby earns a lift for the deafen although the owner has not lifted it and its
  // 600 seconds are not up. For an overlay, "lift" means that the push no longer applies to it.
  bob_ws->send_json(presence("BobM", "bb22", "Lobby", {{"BobM", "bb22", "Lobby", false}}));
  auto left = bob_ws->read_type("lift");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["id"], deafen_id);

  // An overlay that connects later gets the pushes in force at once.
  auto later = overlay(link_pc(*bob, hub_->port(), "Bob-Laptop"));
  // The laptop has reported no presence at all, yet it gets the mute, because a push to the clan
  // does not depend on a channel. The deafen of Briefing must not come first.
  auto again = later->read_type("push");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["push"]["id"], id);

  ASSERT_EQ(owner_->post("/api/pushes/lift", {{"id", id}}).status, 200);
  EXPECT_EQ(owner_->post("/api/pushes/lift", {{"id", id}}).status, 404);
  // The lift of the deafen was already read above, so the next one on this socket has to be the
  // mute's.
  auto lift = bob_ws->read_type("lift");
  ASSERT_TRUE(lift);
  EXPECT_EQ((*lift)["id"], id);
  EXPECT_TRUE(later->read_type("lift"));

  // Every push and lift is in the audit log, which members cannot read.
  EXPECT_EQ(bob->get("/api/audit").status, 403);
  auto audit = owner_->get("/api/audit").body;
  EXPECT_NE(audit.find("pushed mute Troll to the clan (#" + std::to_string(id) + ")"), std::string::npos)
      << audit;
  EXPECT_NE(audit.find("lifted push #" + std::to_string(id)), std::string::npos);
}

TEST_F(HubE2E, UnlinkAndDisableCloseConnectionsAtOnce) {
  auto carl = member("carl");
  std::string t1 = link_pc(*carl, hub_->port(), "Carl-1");
  std::string t2 = link_pc(*carl, hub_->port(), "Carl-2");
  auto ws1 = overlay(t1);
  auto ws2 = overlay(t2);
  // Both sockets are read up to "synced" before anything is closed. Otherwise the plain reads
  // below could return a message still waiting and miss the close.
  ASSERT_TRUE(ws1->read_type("synced"));
  ASSERT_TRUE(ws2->read_type("synced"));
  auto devices = carl->get("/api/devices").json()["devices"];
  ASSERT_EQ(devices.size(), 2u);
  // Another member cannot unlink Carl's PC.
  EXPECT_EQ(owner_->post("/api/devices/unlink", {{"id", devices[0]["id"]}}).status, 404);
  // The first entry has to be Carl-1, whose socket is ws1, so the test relies on devices being
  // listed in the order they were linked.
  ASSERT_EQ(carl->post("/api/devices/unlink", {{"id", devices[0]["id"]}}).status, 200);
  EXPECT_FALSE(ws1->read(std::chrono::seconds(5)));
  EXPECT_EQ(ws1->close_code(), 4001);
  // Unlinking also revokes the token; if it only closed the socket, the overlay could connect
  // again at once.
  EXPECT_EQ(WsClient(hub_->port(), "/ws/overlay", {{"Authorization", "Bearer " + t1}}).status(), 401);

  // Disabling ends his sessions and revokes his other PC.
  auto members = owner_->get("/api/members").json()["members"];
  int64_t carl_id = 0;
  for (auto &m : members)
    if (m["name"] == "carl") carl_id = m["id"];
  EXPECT_EQ(carl->post("/api/members/disable", {{"id", 1}}).status, 403);
  ASSERT_EQ(owner_->post("/api/members/disable", {{"id", carl_id}}).status, 200);
  EXPECT_FALSE(ws2->read(std::chrono::seconds(5)));
  // The code differs from the 4001 of an unlink, so an overlay can tell a disabled account from an
  // unlinked PC. Codes from 4000 to 4999 are left to applications by the WebSocket standard.
  EXPECT_EQ(ws2->close_code(), 4002);
  EXPECT_EQ(carl->get("/api/me").status, 401);
  EXPECT_EQ(WsClient(hub_->port(), "/ws/overlay", {{"Authorization", "Bearer " + t2}}).status(), 401);
  // The password is right, but the answer is the 401 that a wrong one gets.
  EXPECT_EQ(HttpClient(hub_->port()).sign_in("carl", "member password"), 401);
}

TEST_F(HubE2E, APcUnlinksItselfWithItsOwnTokenAlone) {
  auto erin = member("erin");
  std::string mine = link_pc(*erin, hub_->port(), "Erin-1");
  std::string other = link_pc(*erin, hub_->port(), "Erin-2");
  auto ws = overlay(mine);
  ASSERT_TRUE(ws->read_type("synced"));
  WsClient page(hub_->port(), "/ws/web", {{"Cookie", erin->cookie()}, {"Origin", hub_->base_url()}});
  ASSERT_EQ(page.status(), 101);
  auto names = [&] {
    std::vector<std::string> out;
    // Kept in a variable because a range-for over a member of a temporary json would read it after
    // its destruction.
    const json devices = erin->get("/api/devices").json();
    for (auto &d : devices["devices"]) out.push_back(d["name"]);
    return out;
  };
  // As the overlay sends it: a form POST, no cookie, no CSRF header.
  auto revoke = [&](const std::string &authorization) {
    // Each call uses a new client, so no session can come along and the Authorization header alone
    // identifies the PC.
    std::map<std::string, std::string> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!authorization.empty()) headers["Authorization"] = authorization;
    return HttpClient(hub_->port()).request("POST", "/api/device/revoke", "", headers);
  };

  // Neither an absent, a malformed nor an unknown token, nor the member's own session, unlinks anything.
  for (const std::string &auth : {std::string(), mine, "Bearer " + std::string(43, 'x')}) {
    // The second case is the valid token without "Bearer " before it. The third has the right
    // scheme and the length of a real token, so it fails only for being unknown.
    auto r = revoke(auth);
    EXPECT_EQ(r.status, 401) << auth;
    EXPECT_NE(r.headers["www-authenticate"].find("Bearer"), std::string::npos);
  }
  // Here the session and its CSRF token are both valid, and the answer is still 401: this route
  // accepts a device token only.
  EXPECT_EQ(erin->request("POST", "/api/device/revoke", "{}",
                          {{"Content-Type", "application/json"}, {"X-CSRF-Token", erin->csrf()}})
                .status,
            401);
  EXPECT_EQ(names(), (std::vector<std::string>{"Erin-1", "Erin-2"}));

  ASSERT_EQ(revoke("Bearer " + mine).status, 200);
  EXPECT_FALSE(ws->read(std::chrono::seconds(5)));
  EXPECT_EQ(ws->close_code(), 4001);
  EXPECT_TRUE(page.read_type("devices")) << "the member's page hears of it at once";
  EXPECT_EQ(names(), std::vector<std::string>{"Erin-2"});
  EXPECT_EQ(WsClient(hub_->port(), "/ws/overlay", {{"Authorization", "Bearer " + mine}}).status(), 401);

  // A repeat (a retry whose first answer was lost) succeeds and unlinks nothing more.
  EXPECT_EQ(revoke("Bearer " + mine).status, 200);
  EXPECT_EQ(names(), std::vector<std::string>{"Erin-2"});
  auto still = overlay(other);
  EXPECT_TRUE(still->read_type("synced"));
  EXPECT_NE(owner_->get("/api/audit").body.find("unlinked itself"), std::string::npos);
}

// The application's update folder: the files as they are, to anyone, by ranges (a download that was cut
// goes on where it stopped), the manifest never cached; nothing outside the folder's own plain files.
TEST_F(HubE2E, TheUpdateFolderIsServedAsItIsAndNothingBesideIt) {
  const std::string dir = hub_->data_dir() + "/updates";
  std::filesystem::create_directories(dir);
  const std::string manifest = R"({"version":"9.9.9"})", installer = "MZ installer bytes 0123456789";
  // Writes in binary mode so that the served bytes can be compared exactly. A failed ASSERT leaves
  // only this lambda, not the test.
  auto put = [&](const std::string &name, const std::string &bytes) {
    std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  put("manifest.json", manifest);
  put("VeskarSetup-9.9.9.exe", installer);
  put(".hidden", "secret");
  // The link leads out of the folder to the hub's data, so both the link itself and a path through
  // it have to be refused.
  std::filesystem::create_symlink(hub_->data_dir(), dir + "/data");
  HttpClient anyone(hub_->port());

  auto m = anyone.request("GET", "/updates/manifest.json", "");
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.body, manifest);
  EXPECT_EQ(m.headers["content-type"], "application/json");
  EXPECT_EQ(m.headers["cache-control"], "no-cache");
  // An open-ended range: it skips the three bytes "MZ " and asks for the other 26 of 29. The HEAD
  // request below must still report the full 29.
  auto part = anyone.request("GET", "/updates/VeskarSetup-9.9.9.exe", "", {{"Range", "bytes=3-"}});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.body, installer.substr(3));
  EXPECT_EQ(part.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(anyone.request("HEAD", "/updates/VeskarSetup-9.9.9.exe", "").headers["content-length"],
            std::to_string(installer.size()));

  for (const char *target :
       {"/updates/", "/updates/.hidden", "/updates/missing.json", "/updates/data", "/updates/../hub.db",
        "/updates/..%2Fhub.db", "/updates/data/hub.db", "/updates/a\\b"}) {
    // Every target gets the same 404, so an answer does not tell a hidden or outside file from one
    // that does not exist.
    auto r = anyone.request("GET", target, "");
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
}

TEST_F(HubE2E, WebRequestsAreCheckedForOriginCsrfAndRole) {
  auto dave = member("dave");
  // State changes need the CSRF header, a JSON body and the hub's own origin.
  auto no_csrf = dave->request("POST", "/api/invites", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(no_csrf.status, 403);
  auto as_form =
      dave->request("POST", "/api/signout", "a=b", {{"Content-Type", "application/x-www-form-urlencoded"}});
  // This request has no CSRF header either, yet the answer is 415 and not 403, so the content type
  // is checked first.
  EXPECT_EQ(as_form.status, 415);
  auto cross = dave->request("POST", "/api/signout", "{}",
                             {{"Content-Type", "application/json"},
                              {"X-CSRF-Token", dave->csrf()},
                              {"Origin", "http://evil.example"}});
  // The CSRF token is right and only the Origin is wrong. Dave stays signed in: the next request
  // is refused for his role with 403, not with 401.
  EXPECT_EQ(cross.status, 403);
  // Roles: a member invites no one and sees no member list; an officer invites members only.
  EXPECT_EQ(dave->post("/api/invites", {{"role", "member"}}).status, 403);
  EXPECT_EQ(dave->get("/api/members").status, 403);
  auto erin = member("erin", "officer");
  EXPECT_EQ(erin->post("/api/invites", {{"role", "officer"}}).status, 403);
  auto inv = erin->post("/api/invites", {{"role", "member"}, {"hours", 1}});
  ASSERT_EQ(inv.status, 200);
  std::string token = inv.json()["url"].get<std::string>();
  token = token.substr(token.find("invite=") + 7);
  HttpClient fresh(hub_->port());
  // The name is refused, but the invite is not used up by the failed attempt; the same token signs
  // frank up next.
  EXPECT_EQ(
      fresh.post("/api/signup", {{"token", token}, {"name", "x"}, {"password", "member password"}}).status,
      400);
  EXPECT_EQ(fresh.post("/api/signup", {{"token", token}, {"name", "frank"}, {"password", "member password"}})
                .status,
            200);
  HttpClient other(hub_->port());
  EXPECT_EQ(
      other.post("/api/signup", {{"token", token}, {"name", "gina"}, {"password", "member password"}}).status,
      404)
      << "an invite is single-use";
  // Every answer carries the security headers; cookies are HttpOnly and SameSite.
  auto page = HttpClient(hub_->port()).get("/");
  EXPECT_NE(page.headers["content-security-policy"].find("script-src 'self'"), std::string::npos);
  EXPECT_NE(page.headers["content-security-policy"].find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  auto signin =
      HttpClient(hub_->port()).post("/api/signin", {{"name", "frank"}, {"password", "member password"}});
  EXPECT_NE(signin.headers["set-cookie"].find("HttpOnly; SameSite=Lax"), std::string::npos);
  // A password change ends the old sessions.
  HttpClient second(hub_->port());
  ASSERT_EQ(second.sign_in("frank", "member password"), 200);
  EXPECT_EQ(fresh.post("/api/password", {{"current", "wrong password"}, {"new", "a new password"}}).status,
            403);
  ASSERT_EQ(fresh.post("/api/password", {{"current", "member password"}, {"new", "a new password"}}).status,
            200);
  EXPECT_EQ(second.get("/api/me").status, 401);
  // The session that changed the password goes on; the one opened by the second client is ended.
  EXPECT_EQ(fresh.get("/api/me").status, 200);
  // Too large a body is refused before it is read.
  EXPECT_EQ(
      fresh.request("POST", "/api/signin", std::string(20000, 'x'), {{"Content-Type", "application/json"}})
          .status,
      413);
}

TEST_F(HubE2E, SignInIsRateLimitedPerAccount) {
  auto hank = member("hank");
  HttpClient guesser(hub_->port());
  // The five wrong guesses are still answered 401, and the sixth attempt is the first to get 429.
  // The owner's sign-in at the end comes from the same address and succeeds, so the count is kept
  // by account.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(guesser.sign_in("hank", "not his password"), 401);
  EXPECT_EQ(guesser.sign_in("hank", "not his password"), 429);
  EXPECT_EQ(guesser.sign_in("hank", "member password"), 429) << "locked even with the right password";
  EXPECT_EQ(HttpClient(hub_->port()).sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
}

TEST(HubE2EShutdown, SigtermTellsOverlaysAndEndsCleanly) {
  HubProcess hub(test_engine());
  HttpClient owner(hub.port());
  ASSERT_EQ(owner.sign_in("boss", HubProcess::OWNER_PASSWORD), 200);
  WsClient ws(hub.port(), "/ws/overlay", {{"Authorization", "Bearer " + link_pc(owner, hub.port(), "PC")}});
  ASSERT_TRUE(ws.read_type("synced"));
  EXPECT_EQ(hub.terminate(), 0) << hub.log();
  EXPECT_FALSE(ws.read(std::chrono::seconds(5)));
  // 1001 is the standard code for an endpoint going away, which an overlay can tell from the 4001
  // of an unlink.
  EXPECT_EQ(ws.close_code(), 1001);
  EXPECT_NE(hub.log().find("stopped"), std::string::npos);
}

TEST(HubE2ETls, ServesHttpsWithSecureCookies) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  std::string dir = std::filesystem::temp_directory_path() / ("veskar-hub-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Makes a self-signed certificate, valid for one day, with a key that has no passphrase. It
  // needs the openssl program on the path.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                         "-subj /CN=127.0.0.1 -keyout " +
                         dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null")
                            .c_str()),
            0);
  HubProcess hub(test_engine({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"}));
  auto page = https_request(hub.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["strict-transport-security"], "max-age=31536000");
  auto signin = https_request(hub.port(), "POST", "/api/signin",
                              json{{"name", "boss"}, {"password", HubProcess::OWNER_PASSWORD}}.dump(),
                              {{"Content-Type", "application/json"}});
  ASSERT_EQ(signin.status, 200) << signin.body;
  // Browsers accept a cookie with the __Host- prefix only over HTTPS, with Secure, Path=/ and no
  // Domain. The rfind from position 0 checks that the header begins with the name.
  EXPECT_EQ(signin.headers["set-cookie"].rfind("__Host-vh_session=", 0), 0u);
  EXPECT_NE(signin.headers["set-cookie"].find("; Secure"), std::string::npos);
  auto device = https_request(hub.port(), "POST", "/oauth/device", "client_id=veskar-overlay",
                              {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(device.json()["verification_uri"], "https://127.0.0.1:" + std::to_string(hub.port()) + "/link");
  std::filesystem::remove_all(dir);
}

TEST(HubE2ECommandLine, AddMemberWithoutPasswordPrintsAOneTimeLink) {
  HubProcess hub(test_engine());
  int st = 0;
  // The command runs while the hub is serving, and the hub has to honour the new invite without a
  // restart.
  std::string out = hub.run_command({"add-member", "ivy", "--role", "officer"}, &st);
  ASSERT_EQ(st, 0) << out;
  std::smatch m;
  // The match points into out, so out must stay unchanged for as long as m is used.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("/signup#invite=([A-Za-z0-9_-]{43})")));
  HttpClient c(hub.port());
  auto check = c.post("/api/invite/check", {{"token", m[1].str()}}).json();
  EXPECT_EQ(check["name"], "ivy");
  // No name is sent: it is fixed by the invite, as is the officer role checked next.
  ASSERT_EQ(c.post("/api/signup", {{"token", m[1].str()}, {"password", "ivy password"}}).status, 200);
  EXPECT_EQ(c.get("/api/me").json()["member"]["role"], "officer");
  EXPECT_NE(hub.run_command({"add-member", "ivy", "--role", "member"}, &st).find("taken"), std::string::npos);
  EXPECT_EQ(st, 1);
  EXPECT_NE(hub.run_command({"--help"}).find("serve --data DIR"), std::string::npos);
}

}  // namespace
}  // namespace veskar::hub::test
