/*
 * Checks the snapshot text byte for byte, because the reader at the other end of the pipe depends
 * on its exact form. Most tests fill a fresh PluginState under state_mutex, let go of the lock,
 * and then build the text through one helper that takes the lock again. Two tests compare the
 * whole text, and the others search it for a piece that shows one rule. String quoting and the
 * two-message frame are tested without any state, the frame through a callback that stands in for
 * the pipe.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "veskar/version.h"

namespace veskar::plugin {
namespace {

// Takes the lock that build_snapshot requires. A caller must have released state_mutex first,
// which is why the tests fill the state in an inner block.
std::string snapshot_of(PluginState &st) {
  MutexLock lock(st.state_mutex);
  return build_snapshot(st);
}

TEST(Snapshot, EmptyStateIsTheFixedText) {
  PluginState st;
  const std::string text = snapshot_of(st);
  EXPECT_EQ(text, R"({"local_sess":0,"local_ch":0,"talking":[],"whisper_shout":[],"users":{},"channels":{},)"
                  R"("local_audio":true,"plugin_path":"","plugin_version":")" VESKAR_VERSION_TEXT R"("})");
  // 147 bytes with a version of five characters.
  const std::size_t size = 142 + std::strlen(VESKAR_VERSION_TEXT);
  ASSERT_EQ(text.size(), size);
  const auto prefix = snapshot_length_prefix(text.size());
  // With a five-character version the size is 147, so the prefix is 147, 0, 0, 0. The two upper
  // bytes can be fixed zeros because the text stays far below 65536 bytes.
  EXPECT_EQ(prefix,
            (std::array<uint8_t, 4>{static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0}));
}

TEST(Snapshot, PopulatedStateIsByteExact) {
  PluginState st;
  st.plugin_path = R"(C:\p\x.dll)";
  {
    MutexLock lock(st.state_mutex);
    st.local_session = 5;
    // Users 5 and 7 share channel 3 with the local user, while 9 is in channel 4. That makes 9 the
    // one entry without hash and local_mute, and 5 shows the defaults for a local-channel user who
    // has neither.
    st.user_channel = {{5, 3}, {7, 3}, {9, 4}};
    st.user_name = {{5, "Me"}, {7, "Ann"}, {9, "Bo\"b"}};
    st.channel_name = {{3, "Lobby"}, {4, "Raid"}};
    st.talking = {7};
    st.shouting = {9};
    st.self_muted = {5};
    st.user_hash = {{7, "c0ffee"}};
    st.locally_muted = {7};
  }
  const std::string text = snapshot_of(st);
  EXPECT_EQ(
      text,
      R"({"local_sess":5,"local_ch":3,"talking":[7],"whisper_shout":[9],"users":{)"
      R"("5":{"ch":3,"name":"Me","self_mute":true,"self_deaf":false,"hash":"","local_mute":false},)"
      R"("7":{"ch":3,"name":"Ann","self_mute":false,"self_deaf":false,"hash":"c0ffee","local_mute":true},)"
      R"("9":{"ch":4,"name":"Bo\"b","self_mute":false,"self_deaf":false}},)"
      R"("channels":{"3":"Lobby","4":"Raid"},"local_audio":true,"plugin_path":"C:\\p\\x.dll",)"
      R"("plugin_version":")" VESKAR_VERSION_TEXT R"("})");
  EXPECT_EQ(text.size(), 426 + std::strlen(VESKAR_VERSION_TEXT));
}

// Each case fills part of the state and names a piece the text must contain.
struct Case {
  const char *what;
  // Runs with state_mutex already held by the loop below, so it must not lock it. The thread
  // safety analysis cannot see that lock through a std::function, so the lambdas switch the
  // analysis off.
  std::function<void(PluginState &)> fill;
  std::string expected_piece;
};

TEST(Snapshot, EdgeCases) {
  const std::vector<Case> cases = {
      {"whisperers come before shouters, not one sorted list",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         // One merged and sorted list would give [2,4]. The expected [4,2] shows that whispering
         // is walked to its end before shouting begins.
         st.whispering = {4};
         st.shouting = {2};
       },
       R"("whisper_shout":[4,2])"},
      {"ascending order across both walks",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         st.whispering = {8, 3};
         st.shouting = {6, 1};
       },
       R"("whisper_shout":[3,8,1,6])"},
      {"a talker without a channel entry is listed only in talking",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS { st.talking = {42}; },
       R"("talking":[42],"whisper_shout":[],"users":{})"},
      {"ids with the top bit set are unsigned and sort last",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         st.local_session = 1;
         // 0xFFFFFFFF must come out as 4294967295; printed through a signed type it would be -1.
         st.user_channel = {{1, 0xFFFFFFFFu}, {0x80000000u, 2}};
         st.channel_name = {{0xFFFFFFFEu, "Top"}, {0, "Root"}};
       },
       R"("local_ch":4294967295,)"},
      {"channel keys use the same unsigned form",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         // As a signed number 0xFFFFFFFE is -2 and would come before 0. Unsigned, it is 4294967294
         // and follows the root channel.
         st.channel_name = {{0xFFFFFFFEu, "Top"}, {0, "Root"}};
       },
       R"("channels":{"0":"Root","4294967294":"Top"})"},
      {"without a channel entry for the local user, channel 0 is the local channel",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         // User 5 has no channel entry, so local_ch falls back to 0. User 7 in channel 0 then
         // counts as sharing the local channel and gets hash and local_mute, while user 8 in
         // channel 2 does not.
         st.local_session = 5;
         st.user_channel = {{7, 0}, {8, 2}};
         st.user_hash = {{7, "h7"}};
       },
       R"("local_sess":5,"local_ch":0,"talking":[],"whisper_shout":[],"users":{"7":{"ch":0,"name":"",)"
       R"("self_mute":false,"self_deaf":false,"hash":"h7","local_mute":false},"8":{"ch":2,"name":"",)"
       R"("self_mute":false,"self_deaf":false}})"},
      {"a named channel without users is listed; a user's unnamed channel is not",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         // The channel list is made from channel_name alone: channel 4 appears though nobody is in
         // it, and channel 9 is left out though user 3 is there.
         st.user_channel = {{3, 9}};
         st.channel_name = {{4, "Empty"}};
       },
       R"("channels":{"4":"Empty"})"},
      {"a tab is dropped, LF and CR are escaped",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         st.user_channel = {{1, 1}};
         st.user_name = {{1, "A\tB\r\nC"}};
       },
       R"("name":"AB\r\nC")"},
      {"UTF-8 passes unchanged",
       [](PluginState &st) NO_THREAD_SAFETY_ANALYSIS {
         st.user_channel = {{1, 1}};
         // The name holds a two-byte and a three-byte sequence. The expected piece is an ordinary
         // literal, since a raw string would keep the \x escapes as text.
         st.user_name = {{1, "J\xC3\xBCrgen \xE2\x9C\x93"}};
       },
       "\"name\":\"J\xC3\xBCrgen \xE2\x9C\x93\""},
  };
  for (const Case &c : cases) {
    // A new state for each case, so that nothing filled by an earlier one can supply the expected
    // piece.
    PluginState st;
    {
      MutexLock lock(st.state_mutex);
      c.fill(st);
    }
    const std::string text = snapshot_of(st);
    EXPECT_NE(text.find(c.expected_piece), std::string::npos) << c.what << "\n" << text;
  }
}

// The closing brace is part of both pieces. It proves that user 3's object ends after self_deaf,
// where a search for the members alone would also accept a longer object.
TEST(Snapshot, LocalChannelUsersCarrySixMembersOthersFour) {
  PluginState st;
  {
    MutexLock lock(st.state_mutex);
    st.local_session = 1;
    st.user_channel = {{1, 5}, {2, 5}, {3, 6}};
  }
  const std::string text = snapshot_of(st);
  EXPECT_NE(
      text.find(R"("2":{"ch":5,"name":"","self_mute":false,"self_deaf":false,"hash":"","local_mute":false})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("3":{"ch":6,"name":"","self_mute":false,"self_deaf":false})"), std::string::npos);
}

// The "zero" case gives its length of 8 explicitly, because a plain literal would end at the
// embedded NUL. Its six control bytes vanish and leave "ze" before "ro". The byte 0x7f is not
// below 0x20 and stays, and the invalid UTF-8 of the last case is copied as it is.
TEST(QuoteJsonString, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"cr\rlf\n", R"("cr\rlf\n")"},
      {std::string("z\0e\x01\x1f\t\f\b", 8) + "ro", R"("zero")"},
      {"a/b", R"("a/b")"},
      {"del\x7f", "\"del\x7f\""},
      {"\xff\xfe not checked", "\"\xff\xfe not checked\""},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(quote_json_string(in), out);
}

TEST(SendSnapshot, LengthThenTextAsTwoWrites) {
  std::vector<std::string> written;
  auto write = [&](const void *data, size_t size) {
    // Copies the bytes at once: the prefix is a local array of send_snapshot and is gone when that
    // returns.
    written.emplace_back(static_cast<const char *>(data), size);
    return true;
  };
  const std::string text(300, 'x');
  EXPECT_TRUE(send_snapshot(write, text));
  ASSERT_EQ(written.size(), 2u);
  // 300 is 0x012C, so the low byte 2c comes first, then 01. The explicit length of 4 keeps the two
  // zero bytes in the expected string.
  EXPECT_EQ(written[0], std::string("\x2c\x01\x00\x00", 4));
  EXPECT_EQ(written[1], text);

  // A failed length write sends nothing more; a failed text write fails the frame.
  int calls = 0;
  // The callback fails on its first call and would succeed on a second, so a count of 1 proves
  // that the text was not tried after the failed length.
  EXPECT_FALSE(send_snapshot([&](const void *, size_t) { return ++calls > 1; }, text));
  EXPECT_EQ(calls, 1);
  calls = 0;
  // Here the length succeeds and the text fails, so both calls are made and the result is still
  // false.
  EXPECT_FALSE(send_snapshot([&](const void *, size_t) { return ++calls == 1; }, text));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace veskar::plugin
