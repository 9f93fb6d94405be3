/*
 * Feeds JSON texts to parse_snapshot and checks the view it fills, then checks person_key and the
 * bounds of frame_length. The snapshot tests go from a complete object, through absent or wrongly
 * typed members that fall back to defaults, to texts refused as a whole with a message in the
 * error string. They share nothing but the constant example, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/plugin_reader.h"
#include "core/plugin_view.h"

namespace veskar::overlay {
namespace {

const char *EXAMPLE =
    R"({"local_sess":5,"local_ch":3,"talking":[7],"whisper_shout":[9],"users":{"5":{"ch":3,"name":"Me","self_mute":true,"self_deaf":false,"hash":"","local_mute":false},"7":{"ch":3,"name":"Ann","self_mute":false,"self_deaf":false,"hash":"c0ffee","local_mute":true},"9":{"ch":4,"name":"Bo\"b","self_mute":false,"self_deaf":false}},"channels":{"3":"Lobby","4":"Raid"},"local_audio":true,"plugin_path":"C:\\p\\x.dll","plugin_version":"2.2.0"})";

TEST(Snapshot, ParsesEveryMemberOfAPluginSnapshot) {
  std::string error;
  auto snap = parse_snapshot(EXAMPLE, &error);
  ASSERT_TRUE(snap) << error;
  const PluginView &v = snap->view;
  EXPECT_EQ(v.local_sess, 5u);
  EXPECT_EQ(v.local_ch, 3u);
  EXPECT_EQ(v.talking, (std::set<std::uint32_t>{7}));
  EXPECT_EQ(v.whisper_shout, (std::set<std::uint32_t>{9}));
  ASSERT_EQ(v.users.size(), 3u);
  EXPECT_EQ(v.users.at(5), (PluginUser{"Me", 3, true, false, "", false}));
  EXPECT_EQ(v.users.at(7), (PluginUser{"Ann", 3, false, false, "c0ffee", true}));
  EXPECT_EQ(v.users.at(9), (PluginUser{"Bo\"b", 4, false, false, "", false}));
  EXPECT_EQ(v.channels, (std::map<std::uint32_t, std::string>{{3, "Lobby"}, {4, "Raid"}}));
  EXPECT_TRUE(v.local_audio);
  EXPECT_TRUE(v.plugin_connected);
  EXPECT_EQ(v.plugin_path, "C:\\p\\x.dll");
  EXPECT_EQ(snap->plugin_version, "2.2.0");
}

// A wrong type costs only the value it stands in: local_ch "x" becomes 0, talking [1,"2",-3,[4]]
// keeps just 1, and user 6, given as an array, still gets an entry with default members.
TEST(Snapshot, MissingOrMistypedMembersTakeTheirDefaults) {
  auto snap = parse_snapshot(
      R"({"users":{"4294967295":{},"6":["x",{"name":"y"}],"7":{"name":{"a":"b"},"ch":4,"self_mute":1}},)"
      R"("channels":{"3":{"n":1},"4":"Raid"},"local_ch":"x","talking":[1,"2",-3,[4]],"whisper_shout":5})");
  ASSERT_TRUE(snap);
  const PluginView &v = snap->view;
  EXPECT_EQ(v.local_sess, 0u);
  EXPECT_EQ(v.local_ch, 0u);
  EXPECT_EQ(v.talking, (std::set<std::uint32_t>{1}));
  // The largest 32-bit id is still a valid key; one more, 4294967296, makes the whole text refused
  // in the test further down.
  EXPECT_EQ(v.users.at(4294967295u), PluginUser{});
  EXPECT_EQ(v.users.at(6), PluginUser{});
  // self_mute given as the number 1 stays false, whereas local_audio takes 1 as true.
  EXPECT_EQ(v.users.at(7), (PluginUser{"", 4, false, false, "", false}));
  EXPECT_EQ(v.channels, (std::map<std::uint32_t, std::string>{{3, ""}, {4, "Raid"}}));
  EXPECT_TRUE(v.whisper_shout.empty());
  EXPECT_FALSE(v.local_audio);  // an old plugin: no local audio, so no commands
  EXPECT_TRUE(v.plugin_connected);
  EXPECT_EQ(snap->plugin_version, "");
}

// Strings, arrays and objects count as true when they are not empty, whatever they hold: [0] and
// [[]] are true, [] is false.
TEST(Snapshot, LocalAudioIsATruthValue) {
  const std::pair<const char *, bool> cases[] = {
      {"true", true},    {"false", false}, {"1", true},     {"0", false},
      {"\"yes\"", true}, {"\"\"", false},  {"null", false}, {"[0]", true},
      {"[]", false},     {"[[]]", true},   {"{}", false},   {"{\"a\":0}", true},
  };
  for (const auto &[value, expected] : cases) {
    auto snap = parse_snapshot(std::string(R"({"local_audio":)") + value + "}");
    ASSERT_TRUE(snap) << value;
    EXPECT_EQ(snap->view.local_audio, expected) << value;
  }
}

// Unlike a mistyped value, a user or channel key that is no 32-bit number fails the whole parse,
// as do a top level that is no object and anything after the closing brace.
TEST(Snapshot, RefusesTextThatIsNoSnapshot) {
  const char *cases[] = {
      "",
      "{",
      "[]",
      "42",
      R"({"users":{"-1":{}}})",
      R"({"users":{"4294967296":{}}})",
      R"({"channels":{"x":"a"}})",
      "{} {}",
      R"({"users":{"01x":{}}})",
      "\"text\"",
      "{\"plugin_path\":\"\xff\"}",  // not UTF-8
  };
  for (const char *text : cases) {
    // A fresh string for each text, so a message left by an earlier case cannot satisfy the check
    // for a message.
    std::string error;
    EXPECT_FALSE(parse_snapshot(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// With the prefix, a person without a hash who is named "c0ffee" gets "name:c0ffee" and does not
// share a key with the hash c0ffee.
TEST(Snapshot, PersonKeyIsTheHashOrTheName) {
  EXPECT_EQ(person_key(PluginUser{"Ann", 1, false, false, "c0ffee", false}), "c0ffee");
  EXPECT_EQ(person_key(PluginUser{"Ann", 1, false, false, "", false}), "name:Ann");
}

TEST(FrameLength, AcceptsOneByteToSixteenMebibytes) {
  // Lowest byte first: 65001 is 0xFDE9 and becomes E9 FD 00 00. Read in the opposite order it
  // would be far above the limit, so that case also pins the byte order.
  auto le = [](std::uint32_t n) {
    return std::string{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
  };
  const std::pair<std::uint32_t, bool> cases[] = {
      {0, false}, {1, true}, {65001, true}, {16u << 20, true}, {(16u << 20) + 1, false}, {0xFFFFFFFFu, false},
  };
  for (const auto &[n, ok] : cases) {
    std::string error;
    auto got = frame_length(le(n).data(), error);
    EXPECT_EQ(got.has_value(), ok) << n;
    if (ok) {
      EXPECT_EQ(*got, n);
    }
  }
}

}  // namespace
}  // namespace veskar::overlay
