/*
 * Checks the settings reader, the writer and the plugin-entry functions with literal JSON and one
 * fixture file. Most tests run text through parse_settings, then call an entry function on
 * doc->root or write the document back, and compare the outcome. Comparisons of written text are
 * byte-exact, so number spelling, member order, four-space indentation and the final newline are
 * all pinned. The tests share nothing but the fixture, which they only read.
 */
#include "deploy/mumble_settings.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace veskar::deploy {
namespace {

std::string fixture() {
  return test::read_text(test::build_path(VESKAR_DEPLOY_FIXTURES) / "mumble_settings.json");
}

TEST(MumbleSettings, RewritesAModelFileByteForByte) {
  std::string text = fixture();
  // Stops on an empty fixture, so that a parse failure below points at the parser and not at the
  // file.
  ASSERT_FALSE(text.empty());
  auto doc = parse_settings(text);
  ASSERT_TRUE(doc);
  // Holds only while the fixture has the writer's own layout; the same data with other indentation
  // would fail here.
  EXPECT_EQ(write_settings(*doc), text);
}

TEST(MumbleSettings, NumbersKeepTheirTextWhateverTheIndentation) {
  // The library's own writer would print 100000.0, 0.1, 0.4431372582912445 and 0 here.
  auto doc = parse_settings(
      R"({"a":1E5,"b":[0.10,-0.0,0.44313725829124451],"c":{"d":-12,"e":18446744073709551615,"f":-0,"g":"-0"}})");
  ASSERT_TRUE(doc);
  // Compact input comes out with four spaces per level, but each number stays as spelled: 1E5
  // keeps its exponent form and 0.10 its last zero. 18446744073709551615 is the largest unsigned
  // 64-bit value. The string "-0" must keep its quotes, so that it stays distinct from the number
  // -0.
  EXPECT_EQ(write_settings(*doc),
            "{\n"
            "    \"a\": 1E5,\n"
            "    \"b\": [\n"
            "        0.10,\n"
            "        -0.0,\n"
            "        0.44313725829124451\n"
            "    ],\n"
            "    \"c\": {\n"
            "        \"d\": -12,\n"
            "        \"e\": 18446744073709551615,\n"
            "        \"f\": -0,\n"
            "        \"g\": \"-0\"\n"
            "    }\n"
            "}\n");
}

TEST(MumbleSettings, KeepsMemberOrderNonAsciiTextAndByteOrderMark) {
  std::string text = "\xEF\xBB\xBF{\"z\": \"J\xC3\xB6rg \\u00fc\", \"a\": [], \"m\": {}}";
  auto doc = parse_settings(text);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->bom);
  EXPECT_EQ(write_settings(*doc),
            "\xEF\xBB\xBF{\n    \"z\": \"J\xC3\xB6rg \xC3\xBC\",\n    \"a\": [],\n    \"m\": {}\n}\n");
}

TEST(MumbleSettings, RejectsAnythingButAWellFormedObject) {
  // Closed by 600 brackets below, this is valid JSON by syntax, so that case is rejected for its
  // nesting depth alone.
  const std::string deep(600, '[');
  const std::string bad[] = {"",
                             "[]",
                             "\"text\"",
                             "null",
                             "{",
                             "{\"a\": 1,}",
                             "{\"a\": 1} x",
                             "{\"a\": \"\xC3\"}",  // cut-off UTF-8
                             "{\"a\": " + deep + std::string(600, ']') + "}",
                             "{\"a\": 01}"};
  for (const auto &text : bad) {
    // Fresh for each case, so a message left by an earlier one cannot satisfy the check below.
    std::string error;
    EXPECT_FALSE(parse_settings(text, &error)) << text.substr(0, 40);
    EXPECT_FALSE(error.empty());
  }
}

TEST(MumbleSettings, AddingTheEntryChangesNothingElse) {
  std::string text = fixture();
  auto doc = parse_settings(text);
  ASSERT_TRUE(doc);
  const std::string key = plugin_key("C:/Users/A/Plugins/VeskarPlugin.dll");
  ASSERT_TRUE(add_entry(doc->root, key, "C:/Users/A/Plugins/VeskarPlugin.dll", nullptr));

  // Goes through text again, so the checks cover what a later reader of the file gets and not just
  // the tree in memory.
  auto reread = parse_settings(write_settings(*doc));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->root["plugins"][key],
            SettingsJson::parse(R"({"enabled": true, "keyboard_monitoring_allowed": false,
                                     "path": "C:/Users/A/Plugins/VeskarPlugin.dll",
                                     "positional_data_enabled": false})"));
  // With the entry taken out again, the fixture's bytes must return. This needs a fixture that
  // already has a "plugins" object, since a newly created one would stay behind empty.
  reread->root["plugins"].erase(key);
  EXPECT_EQ(write_settings(*reread), text);
}

TEST(MumbleSettings, AddEntryCreatesPluginsAndCompletesAPartialEntry) {
  auto doc = parse_settings(R"({"settings_version": 1})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(add_entry(doc->root, "k", "/p/libVeskarPlugin.so", nullptr));
  // A created "plugins" object goes after the existing members, so back() is that object, holding
  // the one new entry.
  EXPECT_EQ(doc->root.back().size(), 1u);
  EXPECT_EQ(doc->root.items().begin().key(), "settings_version");
  EXPECT_EQ(find_entry(doc->root, "k").state, EntryState::enabled);

  // Here add_entry switches "enabled" on, sets the path and fills in the absent keyboard flag with
  // false. Values it has no reason to touch survive: the positional flag stays true and the
  // unknown "x" stays 2.
  doc = parse_settings(R"({"plugins": {"k": {"enabled": false, "positional_data_enabled": true, "x": 2}}})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(add_entry(doc->root, "k", "/p/libVeskarPlugin.so", nullptr));
  const auto &entry = doc->root["plugins"]["k"];
  EXPECT_EQ(entry["enabled"], true);
  EXPECT_EQ(entry["positional_data_enabled"], true);
  EXPECT_EQ(entry["keyboard_monitoring_allowed"], false);
  EXPECT_EQ(entry["x"], 2);
  EXPECT_EQ(entry["path"], "/p/libVeskarPlugin.so");

  for (const char *text : {R"({"plugins": []})", R"({"plugins": {"k": 3}})"}) {
    doc = parse_settings(text);
    ASSERT_TRUE(doc);
    // Copied before the call, to prove that a refused add_entry leaves the tree as it was, without
    // a half-made entry.
    SettingsJson before = doc->root;
    std::string error;
    EXPECT_FALSE(add_entry(doc->root, "k", "/p", &error)) << text;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(doc->root, before);
  }
}

TEST(MumbleSettings, FindEntryTellsTheEntryState) {
  struct Case {
    const char *text;
    EntryState state;
  };
  // Only the JSON boolean true counts as enabled; the string "true", an empty entry and null are
  // disabled, because the key exists. Missing means there is no such key, and unreadable means
  // "plugins" itself is not an object.
  const Case cases[] = {
      {R"({})", EntryState::missing},
      {R"({"plugins": {}})", EntryState::missing},
      {R"({"plugins": {"other": {"enabled": true}}})", EntryState::missing},
      {R"({"plugins": {"k": {"enabled": true}}})", EntryState::enabled},
      {R"({"plugins": {"k": {"enabled": false}}})", EntryState::disabled},
      {R"({"plugins": {"k": {"enabled": "true"}}})", EntryState::disabled},
      {R"({"plugins": {"k": {}}})", EntryState::disabled},
      {R"({"plugins": {"k": null}})", EntryState::disabled},
      {R"({"plugins": []})", EntryState::unreadable},
      {R"({"plugins": "k"})", EntryState::unreadable},
  };
  for (const auto &c : cases) {
    auto doc = parse_settings(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(find_entry(doc->root, "k").state, c.state) << c.text;
  }
}

TEST(MumbleSettings, EntryPathForFileMatchesTheFileNameOnly) {
  // The first three entries must be passed over: "a" merely ends in the wanted name, "b" has a
  // number as its path and "c" is not an object. "d" matches in spite of its backslashes and
  // letter case, and wins over "e" because it comes first.
  auto doc = parse_settings(R"({"plugins": {
      "a": {"path": "C:/x/NotVeskarPlugin.dll"},
      "b": {"path": 7},
      "c": "C:/x/VeskarPlugin.dll",
      "d": {"path": "D:\\Games\\Mumble\\plugins\\veskarplugin.DLL"},
      "e": {"path": "C:/later/VeskarPlugin.dll"}}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(entry_path_for_file(doc->root, "VeskarPlugin.dll"),
            "D:\\Games\\Mumble\\plugins\\veskarplugin.DLL");
  EXPECT_EQ(entry_path_for_file(doc->root, "libVeskarPlugin.so"), std::nullopt);
}

TEST(MumbleSettings, KeyIsTheSha1OfTheForwardSlashPath) {
  // Constants from sha1sum over the UTF-8 text.
  EXPECT_EQ(plugin_key("C:/Users/A/AppData/Roaming/Mumble/Mumble/Plugins/VeskarPlugin.dll"),
            "ee3420547ffca50ce4c6731370e4bfecfd6d587e");
  // The multi-byte letters and the space show that the path's UTF-8 bytes are hashed directly,
  // with no escaping or local code page.
  EXPECT_EQ(
      plugin_key("C:/Users/J\xC3\xB6rg M\xC3\xBCller/AppData/Roaming/Mumble/Mumble/Plugins/VeskarPlugin.dll"),
      "bfcdb035775766f1e5eb2ae3591ccefa1acf1843");
  EXPECT_EQ(
      plugin_key("C:/Users/\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 \xD0\x9B\xD0\xB8/AppData/Roaming/Mumble/Mumble/"
                 "Plugins/VeskarPlugin.dll"),
      "8476e7e33cb94dfd6e4d1854926a970655775718");
  EXPECT_EQ(
      plugin_key("/home/j\xC3\xB6rg m\xC3\xBCller/.local/share/Mumble/Mumble/Plugins/libVeskarPlugin.so"),
      "32fa5039e08dcf76906abfbde014fbb14d14674a");
}

}  // namespace
}  // namespace veskar::deploy
