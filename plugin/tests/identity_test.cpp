// Loads the built plugin library the way Mumble does and checks what it says about itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module_path.h"
#include "mumble_api.h"

#include "plugin_library.h"
#include "veskar/version.h"

namespace veskar::plugin {
namespace {

using testing::Library;

// The library stays loaded until `lib` goes out of scope at the end of the test. That matters
// because the returned strings are not to be released by the caller, so their bytes are read while
// the library is still mapped.
TEST(PluginIdentity, ExportsAllEntryPointsAndIdentifiesItself) {
  Library lib;
  ASSERT_TRUE(lib.loaded()) << VESKAR_PLUGIN_FILE;
  for (const char *name : MUMBLE_PLUGIN_EXPORTS) EXPECT_NE(lib.symbol(name), nullptr) << name;

  struct Text {
    const char *export_name;
    std::string expected;
  };
  for (const Text &t :
       {Text{"mumble_getName", "Veskar [" VESKAR_VERSION_TEXT "]"}, Text{"mumble_getAuthor", "Veskar"},
        Text{"mumble_getDescription", "Sends voice activity and channel state to Veskar app."}}) {
    // One function type serves all three text exports, since each takes no argument and returns a
    // mumble_string_t.
    const auto fn = lib.get<mumble_getName_fn>(t.export_name);
    ASSERT_NE(fn, nullptr);
    const mumble_string_t s = fn();
    EXPECT_EQ(s.size, t.expected.size()) << t.export_name;
    EXPECT_EQ(std::string(s.data, s.size), t.expected);
    // The size leaves out the terminator, yet a zero byte must follow the text for readers that
    // ignore the size.
    EXPECT_EQ(s.data[s.size], '\0');
    EXPECT_FALSE(s.needsReleasing);
  }

  struct Version {
    const char *export_name;
    int32_t major, minor, patch;
  };
  for (const Version &v :
       {Version{"mumble_getAPIVersion", 1, 2, 0}, Version{"mumble_getPluginFunctionsVersion", 1, 2, 0},
        Version{"mumble_getVersion", 2, 2, 0}}) {
    const mumble_version_t got = lib.get<mumble_getAPIVersion_fn>(v.export_name)();
    EXPECT_EQ(got.major, v.major) << v.export_name;
    EXPECT_EQ(got.minor, v.minor) << v.export_name;
    EXPECT_EQ(got.patch, v.patch) << v.export_name;
  }
  EXPECT_EQ(lib.get<mumble_getFeatures_fn>("mumble_getFeatures")(), 2u);
}

// Shutdown must return when no start came before it, and again on a second call. There is nothing
// to compare: a crash or a hang is the failure.
TEST(PluginIdentity, ShutdownWithoutStartJoinsNothing) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  const auto shutdown = lib.get<mumble_shutdown_fn>("mumble_shutdown");
  shutdown();
  shutdown();
}

// Zero means the lookup failed and 1024 means the buffer was filled, so usable lengths run from 1
// to 1023.
TEST(ModulePath, LengthRule) {
  EXPECT_FALSE(module_path_length_usable(0));
  EXPECT_TRUE(module_path_length_usable(1));
  EXPECT_TRUE(module_path_length_usable(1023));
  EXPECT_FALSE(module_path_length_usable(1024));
}

#ifdef _WIN32
// The path is 3 ASCII characters and 1021 two-byte ones. Given length 1023, 1020 of those remain,
// hence 3 + 2040 = 2043 bytes.
TEST(ModulePath, FullBufferMeansCutShort) {
  std::wstring path = L"C:\\";
  path.resize(1024, L'\x00e9');  // two UTF-8 bytes each
  EXPECT_EQ(path_from_module_result(path.c_str(), 1024), "");
  const std::string whole = path_from_module_result(path.c_str(), 1023);
  EXPECT_EQ(whole.size(), 3u + 2u * 1020u);
  EXPECT_EQ(whole.substr(0, 3), "C:\\");
  EXPECT_EQ(path_from_module_result(path.c_str(), 0), "");
}
#endif

TEST(ModulePath, CapturesTheFileThatHoldsTheCode) {
  // Linked statically into this test program, the code's file is the program itself.
  const std::string path = capture_plugin_path();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("plugin_tests"), std::string::npos) << path;
}

}  // namespace
}  // namespace veskar::plugin
