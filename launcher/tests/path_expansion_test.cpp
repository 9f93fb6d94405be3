/*
 * Checks how expand_path_spec turns a pattern with placeholders in braces into a path, and when it
 * gives no result. A test sets the ScriptedEnv fields it needs, expands patterns against it and
 * compares the returned text, at times also the variables left in vars. Time and random values
 * stay in vars after their first use, so the order of expansions within a test matters and a new
 * ScriptedEnv starts over.
 */
#include "path_expansion.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace veskar::launcher {
namespace {

using testing::P;

// Scripted answers for the folders, clock and seed; the environment is a plain map.
class ScriptedEnv : public LauncherEnv {
 public:
  std::map<std::string, Text> vars;
  std::optional<Text> temp = P("D:\\tmp\\");
  std::optional<Text> home = P("C:\\Users\\ann");
  std::optional<Text> cache = P("C:\\Users\\ann\\AppData\\Local\\");
  std::optional<Text> program = P("D:\\apps\\Veskar.EXE");
  std::int64_t filetime = 0;
  std::uint32_t seed = 1;

  std::optional<Text> env_get(std::string_view name) override {
    auto it = vars.find(std::string(name));
    // A variable with an empty value counts as unset, like a missing one.
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  void env_set(std::string_view name, const Text &value) override { vars[std::string(name)] = value; }
  void env_unset(std::string_view name) override { vars.erase(std::string(name)); }
  std::optional<Text> temp_folder() override { return temp; }
  std::optional<Text> home_folder() override { return home; }
  std::optional<Text> cache_folder() override { return cache; }
  std::optional<Text> program_path() override { return program; }
  std::optional<Text> full_path(const Text &path) override { return path; }
  std::uint32_t process_id() override { return 777; }
  std::int64_t now_filetime() override { return filetime; }
  std::uint32_t random_seed() override { return seed; }
  std::uint32_t file_checksum(const Text &) override { return 0; }
  MakeDirectory make_directory(const Text &) override { return MakeDirectory::failed; }
  std::unique_ptr<OutputFile> create_file(const Text &, bool) override { return nullptr; }
  long last_error() override { return 0; }
  PathKind path_kind(const Text &) override { return PathKind::missing; }
  bool remove_entry(const Text &) override { return false; }
  bool folder_is_own(const Text &) override { return false; }
};

struct Case {
  const char *pattern;
  const char *expected;  // nullptr: the expansion fails
};

TEST(PathSpec, ExpandsTheTableOfPlaceholders) {
  // A second opening brace drops the unfinished name before it, so a{b{TEMP} loses {b and keeps
  // the a. A name that is never closed is dropped too, but an unknown name or a lone closing brace
  // fails the whole expansion.
  const Case cases[] = {
      {"", ""},
      {"{TEMP}", "D:\\tmp"},
      {"{temp}", "D:\\tmp"},
      {"{TEMP}\\Veskar", "D:\\tmp\\Veskar"},
      {"{HOME}\\x", "C:\\Users\\ann\\x"},
      {"{CACHE_DIR}", "C:\\Users\\ann\\AppData\\Local"},
      {"{PROGRAM}", "D:\\apps\\Veskar.EXE"},
      {"{PROGRAM_BASE}", "D:\\apps\\Veskar"},
      {"{PROGRAM_DIR}", "D:\\apps"},
      {"{PID}", "777"},
      {"a{b{TEMP}", "aD:\\tmp"},
      {"x{TEMP", "x"},
      {"{NOSUCH}", nullptr},
      {"a}b", nullptr},
  };
  for (const Case &c : cases) {
    // A new environment for each pattern, since one expansion can store variables that the next
    // would read.
    ScriptedEnv env;
    auto result = expand_path_spec(env, P(c.pattern));
    if (c.expected) {
      ASSERT_TRUE(result) << c.pattern;
      EXPECT_EQ(*result, P(c.expected)) << c.pattern;
    } else {
      EXPECT_FALSE(result) << c.pattern;
    }
  }
}

TEST(PathSpec, FolderEdgesStripSeparatorsOnlyWithinTheValue) {
  ScriptedEnv env;
  env.temp = P("D:\\tmp\\\\\\");
  env.home = P("C:\\");
  EXPECT_EQ(expand_path_spec(env, P("{TEMP}")), P("D:\\tmp"));
  EXPECT_EQ(expand_path_spec(env, P("{HOME}")), P("C:"));
  // A value of separators only loses them all, but not the literal before it.
  env.temp = P("\\\\");
  EXPECT_EQ(expand_path_spec(env, P("a\\{TEMP}")), P("a\\"));
  // No temporary folder (a refused runtime folder): the expansion fails rather than give a folder at
  // the root.
  env.temp.reset();
  EXPECT_FALSE(expand_path_spec(env, P("{TEMP}\\Veskar")));
  env.home.reset();
  EXPECT_FALSE(expand_path_spec(env, P("{HOME}")));
  env.program.reset();
  EXPECT_FALSE(expand_path_spec(env, P("{PROGRAM_DIR}")));
  env.program = P("D:\\apps\\Veskar");
  EXPECT_EQ(expand_path_spec(env, P("{PROGRAM_BASE}")), P("D:\\apps\\Veskar"));
}

TEST(PathSpec, StoredProcessIdMustBeDigits) {
  ScriptedEnv env;
  env.vars["PAKLET_ONEFILE_PARENT"] = P("42");
  EXPECT_EQ(expand_path_spec(env, P("{PID}")), P("42"));
  env.vars["PAKLET_ONEFILE_PARENT"] = P("12a");
  // A stored id that is not a number fails the expansion; it does not fall back to process_id(),
  // which would give 777.
  EXPECT_FALSE(expand_path_spec(env, P("{PID}")));
}

TEST(PathSpec, RandomTextIsXorshiftInBase64Url) {
  auto bytes = random_bytes(1);
  // Each byte is the low byte of the next 32-bit xorshift state (shifts 13, 17, 5): seed 1 gives
  // 0x42021, then 0x4080601, hence 0x21 and 0x01. Eight bytes make 11 base64url characters without
  // padding.
  const std::array<std::uint8_t, 8> expected{0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(random_text(1), P("IQHFT9HQGrI"));
  // Zero is a fixed point of xorshift and would yield only zero bytes, so seed 0 has to act as
  // seed 1.
  EXPECT_EQ(random_text(0), random_text(1));

  ScriptedEnv env;
  EXPECT_EQ(expand_path_spec(env, P("{RANDOM}-{RANDOM}")), P("IQHFT9HQGrI-IQHFT9HQGrI"));
  EXPECT_EQ(env.vars["PAKLET_ONEFILE_RANDOM"], P("IQHFT9HQGrI"));
  env.seed = 99;  // a later expansion takes the stored text, not a new one
  EXPECT_EQ(expand_path_spec(env, P("{random}")), P("IQHFT9HQGrI"));
}

TEST(PathSpec, TimeValuesAreStoredOnFirstUse) {
  ScriptedEnv env;
  // The clock counts units of 100 ns, so the 120 left over after whole seconds is 12 microseconds,
  // written with six digits.
  env.filetime = 133000000000000000LL + 120;  // 12 microseconds past a whole second
  EXPECT_EQ(expand_path_spec(env, P("{TIME_US}")), P("000012"));
  EXPECT_EQ(expand_path_spec(env, P("{TIME}")), P("133000000000000120"));
  // The clock moves on by more than five seconds, yet both values must stay as first stored.
  env.filetime += 55555555;
  EXPECT_EQ(expand_path_spec(env, P("{TIME}.{TIME_US}")), P("133000000000000120.000012"));
  EXPECT_EQ(env.vars["PAKLET_ONEFILE_START"], P("133000000000000120"));
  EXPECT_EQ(env.vars["PAKLET_ONEFILE_TIME_US"], P("000012"));
}

TEST(PathSpec, NothingIsCutShortAtTheCapacity) {
  ScriptedEnv env;
  EXPECT_TRUE(expand_path_spec(env, Text(4095, 'a'), 4096));
  // One place of the capacity is kept back: 4095 characters fit in 4096, but 4096 do not.
  EXPECT_FALSE(expand_path_spec(env, Text(4096, 'a'), 4096));
  // A value that does not fit the room left fails instead of being cut.
  EXPECT_FALSE(expand_path_spec(env, P("{TEMP}"), 7));
  EXPECT_EQ(expand_path_spec(env, P("{TEMP}"), 8), P("D:\\tmp"));
  // Names between braces are bounded too.
  EXPECT_TRUE(expand_path_spec(env, P("{") + Text(1023, 'x')));
  EXPECT_FALSE(expand_path_spec(env, P("{") + Text(1024, 'x') + P("}")));
}

TEST(PathSpec, EnvironmentNamesOfFortyCharactersAreRefused) {
  ScriptedEnv env;
  std::string long_name(40, 'N');
  // The free function applies the limit on the name; ScriptedEnv::env_set itself would store a
  // name of any length.
  env_set(env, long_name, P("v"));
  EXPECT_TRUE(env.vars.empty());
  env_set(env, std::string(39, 'N'), P("v"));
  EXPECT_EQ(env_get_copy(env, std::string(39, 'N')), P("v"));
}

}  // namespace
}  // namespace veskar::launcher
