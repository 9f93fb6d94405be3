// The hub's pure logic: the presence merge, push rules, the overlay protocol's parser, secrets, roles
// and the rate limiter.
#include <gtest/gtest.h>

#include <regex>

#include "core/presence.h"
#include "core/protocol.h"
#include "core/pushes.h"
#include "core/rate_limit.h"
#include "core/roles.h"
#include "core/secrets.h"

namespace veskar::hub {
namespace {

using nlohmann::json;

// Builds one overlay's report. Without a self name the player is called after the member plus "M",
// so "ann" reports as "annM".
PresenceSource source(int64_t member, std::string name, int64_t at, std::optional<std::string> channel,
                      std::vector<MumbleUser> users, std::string self_name = "", std::string self_hash = "") {
  PresenceReport r;
  // `name` has to be read here, before the return statement moves it away.
  r.self_name = self_name.empty() ? name + "M" : self_name;
  r.self_hash = self_hash;
  r.channel = std::move(channel);
  r.users = std::move(users);
  return PresenceSource{member, std::move(name), at, std::make_shared<const PresenceReport>(std::move(r))};
}

// Null means that either the channel or the person is missing. The pointer leads into `t`, so it
// is good only while that tree lives unchanged.
const TreePerson *find(const ChannelTree &t, const std::string &channel, const std::string &person) {
  for (const auto &c : t.channels)
    if (c.name == channel)
      for (const auto &p : c.people)
        if (p.name == person) return &p;
  return nullptr;
}

// Zed has the hash z9 in both reports, so the merge must choose one place for him: the report made
// at 200 wins over the one made at 100.
TEST(HubMerge, TheFreshestReportDecidesWherePeopleAreAndWhoTalks) {
  // Two overlays see Zed; the later report has him in another channel, not talking.
  auto a = source(1, "ann", 100, "Raid", {{"annM", "a1", "Raid", false}, {"Zed", "z9", "Raid", true}}, "annM",
                  "a1");
  auto b = source(2, "ben", 200, "Lobby", {{"benM", "b2", "Lobby", false}, {"Zed", "z9", "Lobby", false}},
                  "benM", "b2");
  // Both orders must give the same tree, which shows that the reports' times decide and not their
  // place in the list.
  for (auto order : {std::vector<PresenceSource>{a, b}, std::vector<PresenceSource>{b, a}}) {
    ChannelTree t = merge_presence(order, {});
    EXPECT_EQ(find(t, "Raid", "Zed"), nullptr);
    ASSERT_NE(find(t, "Lobby", "Zed"), nullptr);
    EXPECT_FALSE(find(t, "Lobby", "Zed")->talking);
    EXPECT_EQ(find(t, "Raid", "annM")->member, "ann");  // known by his own overlay's hash
    // No source names z9 as its own player and the map of remembered hashes is empty, so nothing
    // ties Zed to a member.
    EXPECT_EQ(find(t, "Lobby", "Zed")->member, "");
  }
}

// The two z9 entries become one person under the name in the later report. The Guests have no
// hash, so they join by name, and the later report's talking flag holds.
TEST(HubMerge, PeopleAreTheSameByHashOrWithoutHashByName) {
  auto a = source(1, "ann", 100, "Raid", {{"Old name", "z9", "Raid", false}, {"Guest", "", "Raid", false}});
  auto b = source(2, "ben", 200, "Raid", {{"New name", "z9", "Raid", false}, {"Guest", "", "Raid", true}});
  // The second argument maps a hash to a member's name. It marks z9 as "zed" although no overlay
  // reports that hash as its own.
  ChannelTree t = merge_presence({a, b}, {{"z9", "zed"}});
  EXPECT_EQ(find(t, "Raid", "Old name"), nullptr) << "one person per hash";
  ASSERT_NE(find(t, "Raid", "New name"), nullptr);
  EXPECT_EQ(find(t, "Raid", "New name")->member, "zed") << "hashes the storage remembers mark members";
  ASSERT_NE(find(t, "Raid", "Guest"), nullptr);
  EXPECT_TRUE(find(t, "Raid", "Guest")->talking);
}

TEST(HubMerge, ChannelsAreListedAndOverlayOnlyMembersNamed) {
  PresenceSource on = source(1, "ann", 100, "Raid", {{"annM", "a1", "Raid", false}}, "annM", "a1");
  // A source holds its report as a pointer to const, so the test changes a copy and points the
  // source at that.
  PresenceReport listed = *on.report;
  listed.channels = {"Root", "Empty", "Raid"};
  on.report = std::make_shared<const PresenceReport>(listed);
  // A report without a channel: ben's overlay runs, but he is in no voice channel, which puts him
  // in `overlay_only`.
  PresenceSource off = source(2, "ben", 100, std::nullopt, {});
  PresenceSource silent{3, "cid", 0, nullptr};  // connected, no report yet
  // Cid also has a PC on Mumble: he is not "overlay only".
  PresenceSource cid_desk = source(3, "cid", 50, "Raid", {}, "cidM", "c3");
  ChannelTree t = merge_presence({on, off, silent, cid_desk}, {});
  std::vector<std::string> names;
  for (auto &c : t.channels) names.push_back(c.name);
  // The channels come out sorted by name, not in the reported order Root, Empty, Raid. Raid is
  // both listed and occupied, yet appears once, and Empty stays although nobody is in it.
  EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Raid", "Root"}));
  EXPECT_EQ(t.overlay_only, std::vector<std::string>{"ben"});
  ASSERT_NE(find(t, "Raid", "cidM"), nullptr) << "a report that leaves out its own player still shows him";
  // Index 1 is Raid in the sorted list and its first person is annM, whose hash is a1. The flag
  // decides whether hashes go into the JSON at all.
  json j = tree_to_json(t, false);
  EXPECT_FALSE(j["channels"][1]["people"][0].contains("hash"));
  EXPECT_EQ(tree_to_json(t, true)["channels"][1]["people"][0]["hash"], "a1");
}

TEST(HubPushRules, WhoAPushReachesAndForHowLong) {
  auto make = [](int64_t id, PushScope scope) {
    Push p;
    p.id = id;
    p.scope = scope;
    return p;
  };
  Push clan = make(1, PushScope::clan);
  Push member = make(2, PushScope::member);
  member.target_member = 7;
  Push channel = make(3, PushScope::channel);
  channel.target_channel = "Briefing";
  // A copy of the channel push, so its rows need the right channel as well as the right time. The
  // end is exclusive: with 1000 it still reaches at 999 and no longer at 1000.
  Push timed = channel;
  timed.expires_at = 1000;
  // The row for this push asks at time 0, before the lift time of 10, and still expects no reach:
  // a lift time that is set ends the push, whatever the clock says.
  Push lifted = clan;
  lifted.lifted_at = 10;
  struct Case {
    // A reference, so the pushes above must outlive the table.
    const Push &push;
    int64_t member;
    std::optional<std::string> channel;
    int64_t now;
    bool reaches;
  };
  // A member push ignores the channel the member is in. A channel push compares names exactly, so
  // "briefing" is not "Briefing", and it misses a member who is in no channel.
  for (const Case &c : std::vector<Case>{
           {clan, 1, std::nullopt, 0, true},
           {member, 7, "Lobby", 0, true},
           {member, 8, "Lobby", 0, false},
           {channel, 1, "Briefing", 0, true},
           {channel, 1, "briefing", 0, false},
           {channel, 1, std::nullopt, 0, false},
           {timed, 1, "Briefing", 999, true},
           {timed, 1, "Briefing", 1000, false},
           {lifted, 1, std::nullopt, 0, false},
       })
    EXPECT_EQ(push_reaches(c.push, c.member, c.channel, c.now), c.reaches)
        << c.push.id << " member " << c.member << " at " << c.now;
}

// A mute needs a person, by name or by hexadecimal hash, and takes no duration. A deafen may go
// without a duration, but 5 s is too short and 90000 s too long. The scopes channel and member
// need their target, and a member id must be a number, not a string of digits.
TEST(HubPushRules, RequestsAreChecked) {
  struct Case {
    json body;
    bool ok;
  };
  for (const Case &c : std::vector<Case>{
           {{{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Troll"}}, true},
           {{{"kind", "mute"}, {"scope", "clan"}, {"person_hash", "abc123"}}, true},
           {{{"kind", "mute"}, {"scope", "clan"}}, false},
           {{{"kind", "mute"}, {"scope", "clan"}, {"person_hash", "NOT-HEX"}}, false},
           {{{"kind", "mute"}, {"scope", "clan"}, {"person_name", "Troll"}, {"duration_s", 60}}, false},
           {{{"kind", "mute"}, {"scope", "clan"}, {"person_name", std::string(129, 'x')}}, false},
           {{{"kind", "deafen"}, {"scope", "channel"}, {"channel", "Raid"}, {"duration_s", 600}}, true},
           {{{"kind", "deafen"}, {"scope", "channel"}}, false},
           {{{"kind", "deafen"}, {"scope", "clan"}, {"duration_s", 5}}, false},
           {{{"kind", "deafen"}, {"scope", "clan"}, {"duration_s", 90000}}, false},
           {{{"kind", "deafen"}, {"scope", "member"}, {"member_id", 3}}, true},
           {{{"kind", "deafen"}, {"scope", "member"}, {"member_id", "3"}}, false},
           {{{"kind", "ban"}, {"scope", "clan"}}, false},
           {json::array(), false},
       }) {
    // Fresh for each case, so a reason left by an earlier refusal cannot satisfy the check below.
    std::string why;
    EXPECT_EQ(parse_push_request(c.body, why).has_value(), c.ok) << c.body.dump() << " " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// The good message carries a field the parser does not know and must still be read, so an overlay
// may send more than this hub understands.
TEST(HubProtocol, PresenceMessagesAreReadWithTheirLimits) {
  auto good = parse_overlay_message(
      R"({"type":"presence","self":{"name":"Me","hash":"ab01"},"channel":"Raid","channels":["Root"],)"
      R"("users":[{"name":"Me","hash":"ab01","channel":"Raid","talking":true}],"future_field":1})");
  ASSERT_TRUE(std::holds_alternative<PresenceMessage>(good));
  const auto &r = std::get<PresenceMessage>(good).report;
  EXPECT_EQ(r.channel, "Raid");
  ASSERT_EQ(r.users.size(), 1u);
  EXPECT_TRUE(r.users[0].talking);

  // 1001 short entries come to about 27 KB, well below the 64 KiB of the oversized row, so it is
  // the number of users that is tested and not the message's length.
  json many_users = {
      {"type", "presence"}, {"self", {{"name", "Me"}}}, {"channel", "C"}, {"users", json::array()}};
  for (int i = 0; i < 1001; ++i) many_users["users"].push_back({{"name", "u"}, {"channel", "C"}});
  // Each row must give a BadMessage rather than throw, including broken JSON and bytes that are
  // not UTF-8. Types are strict: 1 is no boolean for `talking`, nor is "yes" for `on`.
  for (
      const std::string &bad : std::vector<std::string>{
          std::string("not json"),
          std::string("[]"),
          std::string(R"({"type":7})"),
          std::string(R"({"type":"launch"})"),
          std::string(R"({"type":"presence"})"),
          std::string(R"({"type":"presence","self":{"name":""}})"),
          std::string(R"({"type":"presence","self":{"name":"a\nb"}})"),
          std::string(R"({"type":"presence","self":{"name":"Me","hash":"XYZ"}})"),
          std::string(R"({"type":"presence","self":{"name":"Me"},"users":[{"name":"x","channel":"c"}]})"),
          std::string(
              R"({"type":"presence","self":{"name":"Me"},"channel":"c","users":[{"name":"x","talking":1}]})"),
          std::string(R"({"type":"presence","self":{"name":"Me"},"channel":")") + std::string(200, 'c') +
              "\"}",
          std::string(R"({"type":"subscribe_tree","on":"yes"})"),
          "\xff\xfe",
          many_users.dump(),
          std::string(64 * 1024 + 1, ' '),
      })
    EXPECT_TRUE(std::holds_alternative<BadMessage>(parse_overlay_message(bad))) << bad.substr(0, 80);
  EXPECT_TRUE(std::holds_alternative<PingMessage>(parse_overlay_message(R"({"type":"ping"})")));
  auto sub = parse_overlay_message(R"({"type":"subscribe_tree","on":false})");
  ASSERT_TRUE(std::holds_alternative<SubscribeTreeMessage>(sub));
  EXPECT_FALSE(std::get<SubscribeTreeMessage>(sub).on);
}

TEST(HubSecrets, TokensCodesAndPasswords) {
  // Stops the test at once on failure, as the checks below rely on the secrets code being set up.
  ASSERT_TRUE(secrets_init());
  // The published SHA-256 of "abc" in lower-case hex. It pins algorithm and spelling, as a change
  // to either would no longer match digests made before.
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string t = random_token();
  // 43 characters is the length of 32 bytes in URL-safe base64 without padding.
  EXPECT_TRUE(std::regex_match(t, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_NE(t, random_token());
  std::string code = random_user_code();
  // The alphabet has no vowels, no Y and no digits. The dash comes from formatting: the normalised
  // form below has none.
  EXPECT_TRUE(std::regex_match(format_user_code(code),
                               std::regex("[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}")));
  EXPECT_EQ(normalise_user_code("bcdf-ghjk"), "BCDFGHJK");
  EXPECT_EQ(normalise_user_code(" BCDF GHJK "), "BCDFGHJK");
  // In turn: seven letters, nine letters, a digit, vowels, nothing, and a separator that is not
  // accepted.
  for (const char *bad : {"BCDF-GHJ", "BCDF-GHJKL", "BCDF-GHJ0", "AEIO-UBCD", "", "BCDF_GHJK"})
    EXPECT_FALSE(normalise_user_code(bad)) << bad;
  std::string hash = hash_password("correct horse");
  // `rfind` from position 0 tests for a prefix: the hash names its own algorithm.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(hash, "correct horse"));
  EXPECT_FALSE(verify_password(hash, "correct horsf"));
  EXPECT_FALSE(verify_password("", "anything"));
  EXPECT_TRUE(secrets_equal("abc", "abc"));
  EXPECT_FALSE(secrets_equal("abc", "abd"));
  EXPECT_FALSE(secrets_equal("abc", "ab"));
}

// The acting role comes first, the target second. In the allowed cases the actor ranks above the
// target; equal ranks are refused, even owner against owner.
TEST(HubRoles, WhoMayInviteAndDisableWhom) {
  using R = Role;
  EXPECT_TRUE(can_invite(R::officer, R::member));
  EXPECT_FALSE(can_invite(R::officer, R::officer));
  EXPECT_TRUE(can_invite(R::owner, R::officer));
  EXPECT_FALSE(can_invite(R::member, R::member));
  EXPECT_TRUE(can_disable(R::officer, R::member));
  EXPECT_FALSE(can_disable(R::officer, R::officer));
  EXPECT_TRUE(can_disable(R::owner, R::officer));
  EXPECT_FALSE(can_disable(R::owner, R::owner));
  EXPECT_FALSE(can_disable(R::member, R::member));
  // The longest name here has 32 characters and passes; the same name with one more is refused
  // below, as is a single letter.
  for (const char *ok : {"ab", "Some.Name_1-x", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(valid_member_name(ok)) << ok;
  for (const char *bad : {"a", "has space", "<b>", "abcdefghijklmnopqrstuvwxyz0123456", "na\nme", "émile"})
    EXPECT_FALSE(valid_member_name(bad)) << bad;
}

// The limiter takes 3 attempts per key in 60 s and holds at most 4 keys. The window of "a" opens
// at 100, so the key is still blocked at 159 and free at 160.
TEST(HubRateLimit, CountsPerKeyInItsWindowAndStaysBounded) {
  RateLimiter limit(3, 60, 4);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.attempt("a", 100));
  EXPECT_FALSE(limit.attempt("a", 100));
  EXPECT_TRUE(limit.blocked("a", 159));
  EXPECT_TRUE(limit.attempt("b", 100)) << "keys are counted apart";
  EXPECT_TRUE(limit.attempt("a", 160)) << "a new window";
  limit.reset("a");
  EXPECT_FALSE(limit.blocked("a", 160));
  // Full of live windows: new keys are refused, not let through.
  RateLimiter small(3, 60, 2);
  EXPECT_TRUE(small.attempt("x", 100));
  EXPECT_TRUE(small.attempt("y", 100));
  EXPECT_FALSE(small.attempt("z", 100));
  EXPECT_TRUE(small.attempt("z", 200)) << "windows past their time are forgotten";
}

}  // namespace
}  // namespace veskar::hub
