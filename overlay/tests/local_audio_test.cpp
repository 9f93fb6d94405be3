/*
 * Drives LocalAudio with hand-made plugin views and a clock that the tests move, without Mumble
 * behind it. A test loads stored preferences or calls a setter, passes views to on_view, and then
 * reads two lists that the fixture's callbacks fill: the commands sent and the preference
 * documents saved. Commands go by session number, which is new each time a person connects, while
 * preferences are stored under a key that stays with the person. A view comes before each setter
 * call, as it says who is behind a session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_audio.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;

// The callbacks hold a pointer to this object, so it must not be copied or moved. The lists and
// the clock stand before audio because members are destroyed in reverse order, which keeps them
// alive as long as audio is. A command is recorded as one text, "vol 7 -6" for -6 dB on session 7.
struct Fixture {
  std::vector<std::string> sent;
  std::vector<nlohmann::ordered_json> saved;
  std::chrono::steady_clock::time_point now{};
  LocalAudio audio{[this](std::string_view w, std::uint32_t u, int v) {
                     sent.push_back(std::string(w) + " " + std::to_string(u) + " " + std::to_string(v));
                   },
                   [this](const nlohmann::ordered_json &j) { saved.push_back(j); }, [this] { return now; }};
};

// Local user 1 and the given others in channel 3; one stranger (99) elsewhere.
PluginView view_with(std::map<std::uint32_t, PluginUser> others, bool local_audio = true) {
  PluginView v;
  v.local_sess = 1;
  v.local_ch = 3;
  v.local_audio = local_audio;
  v.plugin_connected = true;
  v.users = std::move(others);
  // Written after the given users, so sessions 1 and 99 are taken: a test that passes its own user
  // under either number would lose it.
  v.users[1] = PluginUser{"Me", 3, false, false, "selfhash", false};
  v.users[99] = PluginUser{"Far", 8, false, false, "", false};
  return v;
}

// Ann has a hash, so her preference is stored under "annhash".
PluginUser ann(bool local_mute = false) {
  return PluginUser{"Ann", 3, false, false, "annhash", local_mute};
}
// Bob has no hash, and his preference goes under his name instead, as "name:Bob".
PluginUser bob() {
  return PluginUser{"Bob", 3, false, false, "", false};
}

TEST(LocalAudio, StoredPreferencesFollowAPersonToEachNewSession) {
  Fixture f;
  f.audio.load({{"annhash", {{"mute", true}, {"db", -6}}}, {"name:Bob", {{"mute", false}, {"db", 9}}}});
  f.audio.on_view(view_with({{7, ann(false)}, {8, bob()}}));
  // Only what differs from the view is sent: Ann's mute and volume, but for Bob the volume alone,
  // since he is stored as not muted and the view shows the same.
  EXPECT_EQ(f.sent, (std::vector<std::string>{"mute 7 1", "vol 7 -6", "vol 8 9"}));

  f.sent.clear();
  f.audio.on_view(view_with({{7, ann(false)}, {8, bob()}}));
  EXPECT_TRUE(f.sent.empty()) << "a served session is not served again";

  // Ann leaves and comes back as session 17.
  f.audio.on_view(view_with({{8, bob()}}));
  f.audio.on_view(view_with({{17, ann(false)}, {8, bob()}}));
  EXPECT_EQ(f.sent, (std::vector<std::string>{"mute 17 1", "vol 17 -6"}));
}

TEST(LocalAudio, NothingIsSentWithoutPreferencesOrWithoutLocalAudio) {
  Fixture f;
  // An entry that holds nothing but the defaults gives no command.
  f.audio.load({{"name:Bob", {{"mute", false}, {"db", 0}}}});
  f.audio.on_view(view_with({{8, bob()}}));
  EXPECT_TRUE(f.sent.empty());

  Fixture g;
  // Here there is something to apply, but the view says local audio is not available: nothing goes
  // out, and the setters report false without saving.
  g.audio.load({{"annhash", {{"mute", true}, {"db", 5}}}});
  g.audio.on_view(view_with({{7, ann()}}, /*local_audio=*/false));
  EXPECT_TRUE(g.sent.empty());
  EXPECT_FALSE(g.audio.set_mute(7, false));
  EXPECT_FALSE(g.audio.step_volume(7, 3));
  EXPECT_TRUE(g.sent.empty());
  EXPECT_TRUE(g.saved.empty());
}

TEST(LocalAudio, MuteChangedInMumbleIsAdoptedOnlyAfterTheGrace) {
  Fixture f;
  f.audio.on_view(view_with({{7, ann(false)}}));
  ASSERT_TRUE(f.audio.set_mute(7, true));
  EXPECT_EQ(f.sent.back(), "mute 7 1");
  ASSERT_EQ(f.saved.size(), 1u);

  // Mumble has not echoed our mute yet: its "false" must not undo the user's choice.
  f.now += 1900ms;
  f.audio.on_view(view_with({{7, ann(false)}}));
  EXPECT_TRUE(f.audio.preference("annhash").mute);

  f.now += 200ms;
  f.audio.on_view(view_with({{7, ann(true)}}));
  EXPECT_TRUE(f.audio.preference("annhash").mute);
  EXPECT_EQ(f.saved.size(), 1u) << "agreement is no change";

  // The user unmutes Ann in Mumble itself.
  f.audio.on_view(view_with({{7, ann(false)}}));
  // The view now differs from a mute that Mumble had already shown, so it counts as the user's own
  // choice and is stored.
  EXPECT_FALSE(f.audio.preference("annhash").mute);
  ASSERT_EQ(f.saved.size(), 2u);
  // Not muted and 0 dB is the default, and a person at the default is left out of the saved
  // document.
  EXPECT_EQ(f.saved.back(), nlohmann::ordered_json::object());
}

// Mumble refuses a local mute or volume of oneself: nothing is sent, and nothing stored as if done.
TEST(LocalAudio, NothingIsDoneForTheLocalUser) {
  Fixture f;
  f.audio.on_view(view_with({{7, ann(false)}}));
  // Session 1 is in the view and has a hash, so the refusal comes from its being the local user,
  // not from its being unknown.
  EXPECT_FALSE(f.audio.set_mute(1, true));
  EXPECT_FALSE(f.audio.begin_volume_drag(1));
  EXPECT_FALSE(f.audio.step_volume(1, 6));
  EXPECT_FALSE(f.audio.set_volume(1, -6));
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(f.saved.empty());
  EXPECT_EQ(f.audio.preference("selfhash"), AudioPreference{});
}

// A mute Mumble refused for someone else (its view never shows it) is taken back after the grace.
TEST(LocalAudio, AMuteMumbleNeverShowsIsNotKeptAsDone) {
  Fixture f;
  f.audio.on_view(view_with({{7, ann(false)}}));
  ASSERT_TRUE(f.audio.set_mute(7, true));
  // Exactly the length of the grace already counts as over.
  f.now += LocalAudio::OWN_MUTE_GRACE;
  f.audio.on_view(view_with({{7, ann(false)}}));
  EXPECT_FALSE(f.audio.preference("annhash").mute);
  ASSERT_FALSE(f.saved.empty());
  EXPECT_EQ(f.saved.back(), nlohmann::ordered_json::object());
}

TEST(LocalAudio, ADragSendsEveryStepAndSavesOnceAtItsEnd) {
  Fixture f;
  f.audio.on_view(view_with({{8, bob()}}));
  ASSERT_TRUE(f.audio.begin_volume_drag(8));
  // Nine steps give nine commands, so the change is heard while dragging, but none of them is
  // saved before the drag ends.
  for (int db = 1; db <= 9; ++db) f.audio.step_volume(8, db);
  EXPECT_EQ(f.sent.size(), 9u);
  EXPECT_EQ(f.sent.back(), "vol 8 9");
  EXPECT_TRUE(f.saved.empty());
  f.audio.end_volume_drag();
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0], (nlohmann::ordered_json{{"name:Bob", {{"mute", false}, {"db", 9}}}}));

  // Page step and reset save at once; steps are clamped to the slider's range.
  f.audio.set_volume(8, 45);
  // 45 is cut to the upper limit of 30 before it is sent.
  EXPECT_EQ(f.sent.back(), "vol 8 30");
  f.audio.set_volume(8, 0);
  EXPECT_EQ(f.sent.back(), "vol 8 0");
  // One save from the end of the drag and one from each of the two set_volume calls.
  EXPECT_EQ(f.saved.size(), 3u);
  EXPECT_EQ(f.saved.back(), nlohmann::ordered_json::object());
}

TEST(LocalAudio, LoadSkipsMalformedEntries) {
  Fixture f;
  f.audio.load({{"a", {{"mute", "yes"}, {"db", 100}}}, {"b", 5}, {"c", {{"db", -2.7}}}});
  // A mute that is not a boolean is read as false, and 100 dB is cut to 30; the rest of the entry
  // still counts.
  EXPECT_EQ(f.audio.preference("a"), (AudioPreference{false, 30}));
  EXPECT_EQ(f.audio.preference("b"), AudioPreference{});
  // The fraction is cut off towards zero, so -2.7 becomes -2.
  EXPECT_EQ(f.audio.preference("c"), (AudioPreference{false, -2}));
}

}  // namespace
}  // namespace veskar::overlay
