/*
 * Drives PluginDeployment through its two entrances: the install check, which copies the shipped
 * plugin and switches it on in Mumble's settings, and the version report of a connected plugin,
 * which replaces an outdated file. The fixture builds a profile in a temporary folder, and tests
 * alter its paths or its environment before calling make(). Results are read from the returned
 * value, the files on disk and the logged lines. Time is passed in as an argument, so waits of
 * many seconds are tested without sleeping. The rule behind most cases is that Mumble's settings
 * are written only while Mumble is closed, and that a failed write leaves them as they were.
 */
#include "deploy/deployment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "veskar/utf.h"

namespace veskar::deploy {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

// Plain text is enough as plugin content, since files are compared and copied as bytes; the
// version of the loaded plugin arrives separately, as an argument of on_plugin_version.
const std::string NEW = "shipped plugin 2.2.0";
const std::string OLD = "loaded plugin 2.1.9";
// Well away from the clock's zero, so a default-constructed time point cannot pass for a recent
// one.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

std::string fixture() {
  return read_text(test::build_path(VESKAR_DEPLOY_FIXTURES) / "mumble_settings.json");
}

// Counted from the fixture itself, so plugins can be added to that file without touching the tests
// that expect one entry more.
std::size_t fixture_plugins() {
  return parse_settings(fixture())->root["plugins"].size();
}

// A user profile in a temporary folder (its name has a space and non-ASCII letters), the install folder
// with the shipped plugin, and a Mumble process name of this test's own.
class Deployment : public ::testing::Test {
 protected:
  // Only the install folder is filled. The profile does not exist yet, which is how it looks
  // before Mumble's first start.
  void SetUp() override { write_text(shipped, NEW); }

  // Takes the paths and the environment as they are at the moment of the call, so a test must
  // change them first. The log callback holds a pointer to the fixture and env is a bare pointer:
  // both must outlive the returned object.
  PluginDeployment make() {
    DeploymentConfig config;
    config.shipped_plugin = shipped;
    config.mumble.user_dir = user_dir;
    config.mumble.plugins_dir = plugins;
    config.mumble.settings_candidates = {settings, user_dir / "mumble_settings.json"};
    config.mumble_process = process;
    config.log = [this](const std::string &line) { lines.push_back(line); };
    config.env = env;
    return PluginDeployment(std::move(config));
  }

  // The existence of the user folder is the sign that Mumble has been started once; without it
  // nothing is installed.
  void mumble_has_run() { fs::create_directories(user_dir); }
  // Hashes the path as the fixture spells it. That equals the key in the settings only while the
  // spelling is already the canonical one, so the tests with links or other spellings work out
  // their own.
  std::string key() const { return plugin_key(forward_slash_path(default_plugin)); }
  // Adds the entry the way the deployment does, then sets its switch. An ASSERT that fails here
  // leaves only this helper, not the calling test.
  void settings_with_entry(bool enabled) {
    auto doc = parse_settings(fixture());
    ASSERT_TRUE(doc);
    ASSERT_TRUE(add_entry(doc->root, key(), forward_slash_path(default_plugin), nullptr));
    doc->root["plugins"][key()]["enabled"] = enabled;
    write_text(settings, write_settings(*doc));
  }
  // Compares whole lines, so a changed wording or path in the log fails the test.
  bool logged(const std::string &line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The order of the members matters: each path is built from those above it, and the temporary
  // folder must come first. The paths are computed once, so a test that moves user_dir must also
  // set plugins, default_plugin and, where needed, settings again.
  test::TempDir tmp;
  fs::path profile = tmp.path() / path_from_utf8("J\xC3\xB6rg M\xC3\xBCller");
  fs::path install = tmp.path() / "install";
  fs::path shipped = install / "plugin" / PLUGIN_FILE_NAME;
  fs::path user_dir = profile / "Roaming" / "Mumble" / "Mumble";
  fs::path plugins = user_dir / "Plugins";
  fs::path default_plugin = plugins / PLUGIN_FILE_NAME;
  fs::path replaced = plugins / REPLACED_FILE_NAME;
  fs::path settings = profile / "Local" / "Mumble" / "Mumble" / "mumble_settings.json";
  // concat adds to the file name without a separator, giving mumble_settings.json.veskar.bak
  // beside the original.
  fs::path backup = fs::path(settings).concat(".veskar.bak");
  // The new settings are written here first and then swapped in, so a leftover file of this name
  // means a rewrite that was not tidied up.
  fs::path copy = fs::path(settings).concat(".veskar.tmp");
  std::string process = test::unique_process_name();
  DeployEnv *env = nullptr;  // the real system unless a test fakes part of it
  std::vector<std::string> lines;
};

// Four entry states with three situations each make twelve rows; "just started" without "running"
// cannot occur and is left out. The only row that lets the entry be written is a missing entry
// with Mumble closed. Only unreadable and enabled entries wait for Mumble's first seconds to pass,
// since the plugin may still be about to connect.
TEST(DeploymentDecision, TableAndNotices) {
  using E = EntryState;
  using R = DeployResult;
  struct Case {
    E state;
    bool running, just_started;
    R result;
    bool enable;
  };
  const Case cases[] = {
      {E::unreadable, false, false, R::none, false},  {E::unreadable, true, true, R::none, false},
      {E::unreadable, true, false, R::enable, false}, {E::missing, false, false, R::none, true},
      {E::missing, true, true, R::installed, false},  {E::missing, true, false, R::installed, false},
      {E::enabled, false, false, R::none, false},     {E::enabled, true, true, R::none, false},
      {E::enabled, true, false, R::installed, false}, {E::disabled, false, false, R::none, false},
      {E::disabled, true, true, R::enable, false},    {E::disabled, true, false, R::enable, false},
  };
  for (const auto &c : cases) {
    Decision d = decide(c.state, c.running, c.just_started);
    // The streamed digits name the failing row: state, running and just started.
    EXPECT_EQ(d.result, c.result) << int(c.state) << c.running << c.just_started;
    EXPECT_EQ(d.enable_entry, c.enable) << int(c.state) << c.running << c.just_started;
  }

  fs::path folder = path_from_utf8("/opt/Veskar/plugin");
  EXPECT_EQ(notice_for(R::none, folder), std::nullopt);
  EXPECT_EQ(notice_for(R::restart, folder)->text, "Plugin updated. Restart Mumble");
  EXPECT_EQ(notice_for(R::installed, folder)->text, "Plugin installed. Restart Mumble");
  // The escaped bytes are the UTF-8 form of the arrow between the two menu names.
  EXPECT_EQ(notice_for(R::enable, folder)->text, "Turn on Veskar in Mumble: Configure \xE2\x86\x92 Plugins");
  EXPECT_EQ(notice_for(R::manual, folder),
            (Notice{R::manual, "Mumble plugin is outdated", "Open the plugin folder", folder}));
  EXPECT_TRUE(notice_for(R::restart, folder)->button.empty());
}

TEST_F(Deployment, MumbleNeverStartedTouchesNothing) {
  PluginDeployment d = make();
  EXPECT_EQ(d.check_plugin_install(t0, false), std::nullopt);
  // Seven seconds is past the six seconds of absence that otherwise bring a notice, so the silence
  // comes from the missing user folder.
  EXPECT_EQ(d.check_plugin_install(t0 + 7s, false), std::nullopt);
  EXPECT_EQ(d.ensure_installed(t0 + 8s), DeployResult::none);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(lines.empty());
}

TEST_F(Deployment, InstallsAndSwitchesOnWhileMumbleIsClosed) {
  mumble_has_run();
  const std::string original = fixture();
  write_text(settings, original);
  PluginDeployment d = make();

  // None, although a file was copied and an entry written: Mumble is closed and will load the
  // plugin at its next start, so there is nothing to ask of the user.
  EXPECT_EQ(d.ensure_installed(t0), DeployResult::none);
  EXPECT_EQ(read_text(default_plugin), NEW);
  EXPECT_TRUE(logged("plugin install: copied to " + path_utf8(default_plugin)));
  EXPECT_TRUE(logged("plugin install: enabled in " + path_utf8(settings)));
  EXPECT_EQ(read_text(backup), original);
  EXPECT_FALSE(fs::exists(copy));

  auto doc = parse_settings(read_text(settings));
  ASSERT_TRUE(doc);
  // If the key were missing, the brackets would add a null value and the comparison below would
  // report it.
  SettingsJson &entry = doc->root["plugins"][key()];
  EXPECT_EQ(entry, SettingsJson::parse(R"({"enabled": true, "keyboard_monitoring_allowed": false,
      "path": ")" + forward_slash_path(default_plugin) +
                                       R"(", "positional_data_enabled": false})"));
  // With the new entry taken out again, the text must match the original byte for byte, which also
  // covers the order of the keys, the number formats and the white space.
  doc->root["plugins"].erase(key());
  EXPECT_EQ(write_settings(*doc), original) << "everything but the entry stays as it was";

  // Switched on and Mumble closed: nothing more to do.
  lines.clear();
  EXPECT_EQ(d.ensure_installed(t0 + 1s), DeployResult::none);
  EXPECT_TRUE(lines.empty());

  // Mumble dropped the entry and changed its file; the backup still holds the very first file.
  std::string changed = original;
  // Built from the original, so the entry is missing again. If the fixture no longer held de_DE,
  // replace would throw instead of letting the test pass unnoticed.
  changed.replace(changed.find("de_DE"), 5, "fr_FR");
  write_text(settings, changed);
  EXPECT_EQ(d.ensure_installed(t0 + 2s), DeployResult::none);
  EXPECT_EQ(find_entry(parse_settings(read_text(settings))->root, key()).state, EntryState::enabled);
  // The second rewrite must not overwrite the backup, or the user's file from before the first
  // change would be lost.
  EXPECT_EQ(read_text(backup), original);
}

TEST_F(Deployment, NeverWritesSettingsWhileMumbleRuns) {
  mumble_has_run();
  const std::string original = fixture();
  write_text(settings, original);
  PluginDeployment d = make();
  test::StandIn mumble(tmp.path(), process);

  // A missing entry needs no waiting time: Mumble is running without the plugin, and only a
  // restart after the entry is written can help.
  EXPECT_EQ(d.ensure_installed(t0), DeployResult::installed);
  EXPECT_EQ(read_text(default_plugin), NEW) << "the file is copied even while Mumble runs";
  EXPECT_EQ(read_text(settings), original);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(copy));

  mumble.stop();
  // The same object picks the work up once Mumble has gone, and only now is the backup made.
  EXPECT_EQ(d.ensure_installed(t0 + 1s), DeployResult::none);
  EXPECT_EQ(find_entry(parse_settings(read_text(settings))->root, key()).state, EntryState::enabled);
  EXPECT_EQ(read_text(backup), original);
}

TEST_F(Deployment, SwitchedOffEntryAsksTheUserOnlyWhileMumbleRuns) {
  mumble_has_run();
  write_text(default_plugin, NEW);
  settings_with_entry(false);
  const std::string before = read_text(settings);
  PluginDeployment d = make();
  // Held by pointer so that the process can be ended in the middle of the test.
  auto mumble = std::make_unique<test::StandIn>(tmp.path(), process);

  // Nothing before the plugin has been absent for 6 s; then ENABLE at once, in Mumble's first seconds.
  EXPECT_EQ(d.check_plugin_install(t0, false), std::nullopt);
  EXPECT_EQ(d.check_plugin_install(t0 + 5900ms, false), std::nullopt);
  auto notice = d.check_plugin_install(t0 + 6s, false);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->result, DeployResult::enable);

  // A connected plugin is left to the version rule; its absence is counted anew after it goes.
  EXPECT_EQ(d.check_plugin_install(t0 + 7s, true), notice);
  EXPECT_EQ(d.on_plugin_version("", ""), std::nullopt);
  mumble.reset();
  EXPECT_EQ(d.check_plugin_install(t0 + 8s, false), std::nullopt);
  // Called directly, ensure_installed does not wait for the six seconds, so this result is due to
  // Mumble being closed.
  EXPECT_EQ(d.ensure_installed(t0 + 9s), DeployResult::none);
  EXPECT_EQ(read_text(settings), before) << "a switched-off entry is the user's choice";
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Deployment, SwitchedOnEntryWaitsOutMumblesFirstTwentySeconds) {
  mumble_has_run();
  write_text(default_plugin, NEW);
  settings_with_entry(true);
  PluginDeployment d = make();
  auto mumble = std::make_unique<test::StandIn>(tmp.path(), process);

  // The twenty seconds run from the first check that sees the process, not from its real start.
  // The limit is inclusive: 19.9 s still waits, 20 s reports.
  EXPECT_EQ(d.ensure_installed(t0), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 10s), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 19900ms), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 20s), DeployResult::installed);

  // Mumble restarted between two checks: a new process id starts the count again.
  mumble.reset();
  mumble = std::make_unique<test::StandIn>(tmp.path(), process);
  // The count restarts at 25 s, so 44 s is 19 s into it and 45 s is exactly 20.
  EXPECT_EQ(d.ensure_installed(t0 + 25s), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 44s), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 45s), DeployResult::installed);

  // Closed, then started again with the same clock: seen anew.
  mumble.reset();
  // This check sees Mumble closed, which ends the count; the next one begins at 50 s and is
  // complete at 70 s.
  EXPECT_EQ(d.ensure_installed(t0 + 46s), DeployResult::none);
  mumble = std::make_unique<test::StandIn>(tmp.path(), process);
  EXPECT_EQ(d.ensure_installed(t0 + 50s), DeployResult::none);
  EXPECT_EQ(d.ensure_installed(t0 + 70s), DeployResult::installed);
}

TEST_F(Deployment, UnreadableSettingsAreNeverWritten) {
  // No JSON file at all (settings kept in the registry), a broken file, a "plugins" we cannot add to.
  const std::optional<std::string> variants[] = {std::nullopt, std::string("{\"plugins\": {"),
                                                 std::string("{\"plugins\": [1, 2]}")};
  // Each round gets its own folder and sets the fixture's paths to it, so no plugin or settings
  // file is carried over from the variant before.
  for (const auto &text : variants) {
    SCOPED_TRACE(text.value_or("<no file>"));
    test::TempDir dir;
    user_dir = dir.path() / "Roaming";
    plugins = user_dir / "Plugins";
    default_plugin = plugins / PLUGIN_FILE_NAME;
    settings = dir.path() / "Local" / "mumble_settings.json";
    fs::create_directories(user_dir);
    if (text) write_text(settings, *text);
    PluginDeployment d = make();

    EXPECT_EQ(d.ensure_installed(t0), DeployResult::none);
    EXPECT_EQ(read_text(default_plugin), NEW) << "the plugin is still copied";
    {
      test::StandIn mumble(dir.path(), process);
      // First sight of this process, so the twenty seconds end at t0 + 21 s. The result is then
      // enable and not installed, because nothing can be written here and the user has to use
      // Mumble's own switch.
      EXPECT_EQ(d.ensure_installed(t0 + 1s), DeployResult::none);
      EXPECT_EQ(d.ensure_installed(t0 + 21s), DeployResult::enable);
    }
    EXPECT_EQ(d.ensure_installed(t0 + 22s), DeployResult::none);
    // Without a settings file none may be created, neither here nor at the second candidate
    // checked below.
    EXPECT_EQ(fs::exists(settings), text.has_value());
    if (text) {
      EXPECT_EQ(read_text(settings), *text);
    }
    EXPECT_FALSE(fs::exists(user_dir / "mumble_settings.json"));
    // Built from the current path, because the backup member still names the file of the original
    // profile.
    EXPECT_FALSE(fs::exists(fs::path(settings).concat(".veskar.bak")));
  }
}

TEST_F(Deployment, MumbleStartingDuringTheRewriteKeepsTheFile) {
  mumble_has_run();
  write_text(default_plugin, NEW);
  const std::string original = fixture();
  write_text(settings, original);
  // Closed for the check and the first look inside the rewrite, running just before the swap.
  struct StartsDuringTheRewrite : test::ForwardingEnv {
    int calls = 0;
    // Calls one and two answer "closed", the third answers with a process id.
    std::int64_t find_process(std::string_view) override { return ++calls >= 3 ? 4242 : 0; }
  } fake;
  env = &fake;
  PluginDeployment d = make();

  // The result was decided while Mumble still looked closed; the abandoned rewrite shows only in
  // the log, and a later check can try again.
  EXPECT_EQ(d.ensure_installed(t0), DeployResult::none);
  // Pins the number of looks at the process list. With one more or one less, the fake would start
  // Mumble at another moment and the test would miss the gap before the swap.
  EXPECT_EQ(fake.calls, 3);
  EXPECT_EQ(read_text(settings), original);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(logged("plugin install: could not enable in Mumble's settings: Mumble has started"));
}

TEST_F(Deployment, AnUnreadableProcessListCountsAsRunning) {
  mumble_has_run();
  const std::string original = fixture();
  write_text(settings, original);
  struct UnreadableList : test::ForwardingEnv {
    std::int64_t find_process(std::string_view) override { return -1; }
  } fake;
  env = &fake;
  PluginDeployment d = make();

  // A list that cannot be read gives -1. Taking that for "closed" could overwrite settings that a
  // running Mumble holds, so the answer is the one for a running Mumble with a missing entry.
  EXPECT_EQ(d.ensure_installed(t0), DeployResult::installed);
  EXPECT_EQ(read_text(settings), original);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Deployment, InstalledPluginPrefersReportedThenSettingsThenDefault) {
  mumble_has_run();
  PluginDeployment d = make();
  EXPECT_EQ(d.installed_plugin(""), fs::path());
  // A path reported by the plugin is taken as it is, even though no such file exists here; the
  // path from the settings must exist, as the next checks show.
  EXPECT_EQ(d.installed_plugin(path_utf8(tmp.path() / "x.dll")), tmp.path() / "x.dll");

  fs::path elsewhere = tmp.path() / "other place" / PLUGIN_FILE_NAME;
  // The entry stands under the key "k", which is no digest of its path, and is still found.
  // Forward slashes keep the path valid inside JSON without escaping.
  std::string settings_text =
      R"({"plugins": {"k": {"enabled": true, "path": ")" + forward_slash_path(elsewhere) + R"("}}})";
  write_text(settings, settings_text);
  EXPECT_EQ(d.installed_plugin(""), fs::path()) << "the named file does not exist";
  write_text(default_plugin, OLD);
  EXPECT_EQ(d.installed_plugin(""), default_plugin);
  write_text(elsewhere, OLD);
  // Both sides are normalised, since the path went through the settings text and may come back
  // spelled differently.
  EXPECT_EQ(fs::weakly_canonical(d.installed_plugin("")), fs::weakly_canonical(elsewhere));
}

TEST_F(Deployment, OutdatedPluginIsReplacedOncePerConnection) {
  mumble_has_run();
  write_text(default_plugin, OLD);
  const std::string reported = path_utf8(default_plugin);
  PluginDeployment d = make();

  auto notice = d.on_plugin_version("2.1.9", reported);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Plugin updated. Restart Mumble");
  EXPECT_EQ(read_text(default_plugin), NEW);
  EXPECT_TRUE(logged("plugin update: " + reported + " replaced"));

  // The same version again in this connection is not handled twice.
  write_text(default_plugin, OLD);
  EXPECT_EQ(d.on_plugin_version("2.1.9", reported), notice);
  EXPECT_EQ(read_text(default_plugin), OLD);

  // The pipe closed: forgotten, so the next connection of the outdated plugin is handled again.
  EXPECT_EQ(d.on_plugin_version("", ""), std::nullopt);
  EXPECT_EQ(d.on_plugin_version("2.1.9", reported), notice);
  EXPECT_EQ(read_text(default_plugin), NEW);

  // A current plugin removes the notice.
  EXPECT_EQ(d.on_plugin_version("2.2.0", reported), std::nullopt);
  EXPECT_EQ(d.notice(), std::nullopt);
}

TEST_F(Deployment, VersionAlreadyInPlaceGivesRestartWithoutCopying) {
  mumble_has_run();
  write_text(default_plugin, NEW);
  PluginDeployment d = make();
  // The file on disk is already the shipped one, but the running Mumble still reports the old
  // version it loaded. Only a restart is missing.
  auto notice = d.on_plugin_version("2.1.9", path_utf8(default_plugin));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->result, DeployResult::restart);
  // The streamed front() is evaluated only if the check fails, and then there is a line to show.
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_FALSE(fs::exists(replaced));
}

TEST_F(Deployment, PluginHeldOpenByMumbleIsMovedAside) {
  mumble_has_run();
  write_text(default_plugin, OLD);
  // An earlier update may have left a file under this name; it must not stop the move.
  write_text(replaced, "left over from an earlier update");
  const std::string reported = path_utf8(default_plugin);
  PluginDeployment d = make();
  // Allows others to read and to move the file but keeps it open, as a loaded plugin would be.
  test::HeldFile loaded(default_plugin, test::Sharing::read_and_move);
  ASSERT_TRUE(loaded.held());

  auto notice = d.on_plugin_version("2.1.9", reported);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->result, DeployResult::restart) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(read_text(default_plugin), NEW);
  // Read through the handle opened before the update: the old content must not have been
  // overwritten in place.
  EXPECT_EQ(loaded.read_all(), OLD) << "Mumble goes on with the file it loaded";
#ifdef _WIN32
  EXPECT_EQ(read_text(replaced), OLD);
#endif
  EXPECT_TRUE(logged("plugin update: " + reported + " replaced"));

  // Mumble restarted with the new plugin: the moved file goes.
  loaded.release();
  // The current version proves that Mumble no longer uses the old file, so this is the moment to
  // delete it.
  EXPECT_EQ(d.on_plugin_version("2.2.0", reported), std::nullopt);
  EXPECT_FALSE(fs::exists(replaced));
  EXPECT_EQ(read_text(default_plugin), NEW);
}

TEST_F(Deployment, PluginLoadedByMumbleIsReplacedAndKeepsWorking) {
  mumble_has_run();
  fs::create_directories(plugins);
  // A real library this time, because text cannot be loaded; its bytes are kept to recognise the
  // file after the move.
  fs::copy_file(test::build_path(VESKAR_DEPLOY_PROBE), default_plugin);
  const std::string loaded_bytes = read_text(default_plugin);
  const std::string reported = path_utf8(default_plugin);
  PluginDeployment d = make();
  test::LoadedLibrary mumble_holds(default_plugin);
  ASSERT_TRUE(mumble_holds.loaded());

  ASSERT_EQ(d.on_plugin_version("2.1.9", reported)->result, DeployResult::restart)
      << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(read_text(default_plugin), NEW);
  // Calls into the library after the update. Writing over the file in place could have changed the
  // code under the running program.
  EXPECT_EQ(mumble_holds.probe(), 42) << "the loaded code is untouched";
#ifdef _WIN32
  EXPECT_EQ(read_text(replaced), loaded_bytes);
#endif

  // Must come before the next report, because Windows does not delete a library that is still
  // loaded.
  mumble_holds.unload();
  EXPECT_EQ(d.on_plugin_version("2.2.0", reported), std::nullopt);
  EXPECT_FALSE(fs::exists(replaced));
}

#ifdef _WIN32
TEST_F(Deployment, PluginThatCannotBeMovedStaysAndAsksForManualUpdate) {
  mumble_has_run();
  write_text(default_plugin, OLD);
  PluginDeployment d = make();
  // Others may read the file but not move or write it, so neither way of replacing it is open.
  test::HeldFile loaded(default_plugin, test::Sharing::read);
  ASSERT_TRUE(loaded.held());

  auto notice = d.on_plugin_version("2.1.9", path_utf8(default_plugin));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->result, DeployResult::manual);
  // The user is sent to the folder with the shipped plugin, from where it can be copied by hand.
  EXPECT_EQ(notice->folder, shipped.parent_path());
  loaded.release();
  EXPECT_EQ(read_text(default_plugin), OLD);
  EXPECT_FALSE(fs::exists(replaced));
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the rest of the line depends on the failure reported.
  EXPECT_EQ(lines[0].rfind("plugin update failed: ", 0), 0u) << lines[0];
}

TEST_F(Deployment, FailedCopyAfterTheMovePutsTheOldPluginBack) {
  mumble_has_run();
  write_text(default_plugin, OLD);
  PluginDeployment d = make();
  test::HeldFile loaded(default_plugin, test::Sharing::read_and_move);
  // The shipped file cannot be opened by anyone else, so the move aside succeeds and the copy
  // after it fails. The moved file must then return to its place, or Mumble would have no plugin
  // at its next start.
  test::HeldFile locked_source(shipped, test::Sharing::none);
  ASSERT_TRUE(loaded.held() && locked_source.held());

  EXPECT_EQ(d.on_plugin_version("2.1.9", path_utf8(default_plugin))->result, DeployResult::manual);
  EXPECT_EQ(read_text(default_plugin), OLD);
  EXPECT_FALSE(fs::exists(replaced));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("plugin update failed: ", 0), 0u) << lines[0];
}
#endif

TEST_F(Deployment, NothingToUpdateWithGivesManual) {
  mumble_has_run();
  PluginDeployment d = make();
  // No path is reported, and neither the settings nor the default place has a plugin, so there is
  // no target; the log line shows it as empty.
  auto notice = d.on_plugin_version("1.0", "");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->result, DeployResult::manual);
  EXPECT_EQ(notice->button, "Open the plugin folder");
  EXPECT_TRUE(logged("plugin update: nothing to do it with (source=" + path_utf8(shipped) + " target=)"));

  fs::remove(shipped);
  write_text(default_plugin, OLD);
  // Closes the connection, so that the next report is handled as a new one.
  d.on_plugin_version("", "");
  // A version that cannot be read as a number counts as outdated. With the shipped file gone there
  // is no source, and the installed file must stay.
  EXPECT_EQ(d.on_plugin_version("garbage", path_utf8(default_plugin))->result, DeployResult::manual);
  EXPECT_TRUE(
      logged("plugin update: nothing to do it with (source= target=" + path_utf8(default_plugin) + ")"));
  EXPECT_EQ(read_text(default_plugin), OLD);
}

// A Mumble that runs (or not) without a process of its own: the process list of the real system is
// shared with the tests that run their stand-ins at the same time.
struct FixedMumble : test::ForwardingEnv {
  explicit FixedMumble(std::int64_t pid) : pid(pid) {}
  // Gives the same answer for any name: 0 means closed, another number is the id of a running
  // Mumble.
  std::int64_t find_process(std::string_view) override { return pid; }
  std::int64_t pid;
};

// Mumble keys its entries by the plugin file's canonical path. With the profile reached through a link,
// the entry must be written and read under that key, or Mumble never sees it and we read our own.
TEST_F(Deployment, ProfileReachedThroughALinkUsesTheCanonicalPath) {
  const fs::path real_profile = tmp.path() / "real home";
  fs::create_directories(real_profile);
  const fs::path linked = tmp.path() / "home";
  if (!test::link_folder(real_profile, linked)) GTEST_SKIP() << "this system makes no folder links";
  // All paths go through the link from here on; key() would now hash the link's spelling and is
  // not used in this test.
  user_dir = linked / "Roaming" / "Mumble" / "Mumble";
  plugins = user_dir / "Plugins";
  default_plugin = plugins / PLUGIN_FILE_NAME;
  settings = linked / "Local" / "Mumble" / "Mumble" / "mumble_settings.json";
  mumble_has_run();
  write_text(settings, fixture());
  // Only the temporary folder is resolved, because the plugin does not exist yet. It is resolved
  // at all because the system's own temporary folder may lie behind a link.
  const std::string real_path = forward_slash_path(fs::canonical(tmp.path()) / "real home" / "Roaming" /
                                                   "Mumble" / "Mumble" / "Plugins" / PLUGIN_FILE_NAME);
  // If both spellings were equal, the test would pass without proving anything.
  ASSERT_NE(real_path, forward_slash_path(default_plugin));

  EXPECT_EQ(make().ensure_installed(t0), DeployResult::none);
  auto doc = parse_settings(read_text(settings));
  ASSERT_TRUE(doc);
  // Also catches a second entry written under the key of the link's spelling.
  EXPECT_EQ(doc->root["plugins"].size(), fixture_plugins() + 1) << "one entry added, none else";
  EntryLookup entry = find_entry(doc->root, plugin_key(real_path));
  ASSERT_EQ(entry.state, EntryState::enabled) << real_path << "\n" << write_settings(*doc);
  EXPECT_EQ(entry.entry["path"], real_path);

  // The user switched it off in Mumble, which runs: that entry is the one read, so he is asked.
  doc->root["plugins"][plugin_key(real_path)]["enabled"] = false;
  write_text(settings, write_settings(*doc));
  FixedMumble running(4242);
  env = &running;
  // A lookup under the link's key would find no entry and give installed; enable shows that the
  // switched-off entry was read. It comes at once, without the twenty seconds.
  EXPECT_EQ(make().ensure_installed(t0), DeployResult::enable);
}

#ifdef _WIN32
// The same file under another spelling: letter case, and the short name where the system has one.
TEST_F(Deployment, OtherSpellingsOfTheProfileGetTheFinalPath) {
  mumble_has_run();
  write_text(settings, fixture());
  // The profile folder must exist for canonical and for the short name below, which is why
  // mumble_has_run comes first.
  const std::string real_path = forward_slash_path(fs::canonical(profile) / "Roaming" / "Mumble" / "Mumble" /
                                                   "Plugins" / PLUGIN_FILE_NAME);
  std::wstring upper = profile.wstring();
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  std::wstring short_name(32768, L'\0');
  // On success the call returns the length without the closing zero. On failure it returns 0,
  // which leaves an empty name that the loop skips.
  short_name.resize(GetShortPathNameW(profile.c_str(), short_name.data(), 32768));
  for (const fs::path &spelling : {fs::path(upper), fs::path(short_name)}) {
    if (spelling.empty() || spelling == profile) continue;
    SCOPED_TRACE(path_utf8(spelling));
    // Starts each spelling without an entry; otherwise the second one would find the entry written
    // for the first and test nothing.
    fs::remove(settings);
    write_text(settings, fixture());
    user_dir = spelling / "Roaming" / "Mumble" / "Mumble";
    plugins = user_dir / "Plugins";
    EXPECT_EQ(make().ensure_installed(t0), DeployResult::none);
    auto doc = parse_settings(read_text(settings));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root["plugins"].size(), fixture_plugins() + 1) << "one entry added, none else";
    EntryLookup entry = find_entry(doc->root, plugin_key(real_path));
    ASSERT_EQ(entry.state, EntryState::enabled) << write_settings(*doc);
    EXPECT_EQ(entry.entry["path"], real_path);
  }
}

// The rewritten file keeps the access rights the user gave Mumble's file, not the folder's.
TEST_F(Deployment, RewriteKeepsTheSettingsFilesAccessRights) {
  mumble_has_run();
  write_text(settings, fixture());
  // A protected DACL with a single rule, full access for this user. Being protected, it takes no
  // rights from the folder, unlike a newly created file.
  const std::wstring private_dacl = L"D:P(A;;FA;;;" + test::user_sid() + L")";
  ASSERT_TRUE(test::set_dacl(settings, private_dacl));
  // Read back instead of comparing with the text above, as the system may word the same DACL
  // differently.
  const std::wstring before = test::dacl_text(settings);
  // Wine 8 takes the call but goes on reporting the DACL it derives from the file's Unix mode.
  if (before.rfind(L"D:P", 0) != 0) GTEST_SKIP() << "this system keeps no DACL set on a file";

  EXPECT_EQ(make().ensure_installed(t0), DeployResult::none);
  EXPECT_EQ(find_entry(parse_settings(read_text(settings))->root, key()).state, EntryState::enabled);
  EXPECT_EQ(test::dacl_text(settings), before);
}
#else
// Mumble's file holds the client's certificate: a rewrite must not widen its mode or give it away.
TEST_F(Deployment, RewriteKeepsTheSettingsFilesModeAndOwner) {
  mumble_has_run();
  write_text(settings, fixture());
  ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
  // Only root can give a file to another account, so the owner is checked only then; the mode is
  // checked for everyone.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(settings.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(make().ensure_installed(t0), DeployResult::none);
  EXPECT_EQ(find_entry(parse_settings(read_text(settings))->root, key()).state, EntryState::enabled);
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so an added
  // special bit would fail as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}
#endif

// Failures the real system does not give on demand: a disk that fills while the copy is written, a
// swap that is refused. Mumble's file stays as it was and no copy is left behind.
TEST_F(Deployment, AFailedRewriteLeavesMumblesFileAsItWas) {
  struct Failing : test::ForwardingEnv {
    bool fail_write = false;
    Result<void> write_file(const fs::path &path, std::string_view bytes, const fs::path &like) override {
      if (!fail_write) return real().write_file(path, bytes, like);
      // Leaves the first ten bytes on disk before reporting the error, like a disk that fills up,
      // so there is a damaged copy to clean away.
      real().write_file(path, bytes.substr(0, 10), like);
      return Error{0, "disk full"};
    }
    Result<void> move_file(const fs::path &from, const fs::path &to, bool replace) override {
      // Refuses only a move that may replace its target, which is the swap; other moves go
      // through.
      if (replace) return Error{0, "refused"};
      return real().move_file(from, to, replace);
    }
  };
  mumble_has_run();
  // The plugin is already in place, so no copy of it is due and the failures hit the settings.
  write_text(default_plugin, NEW);
  const std::string original = fixture();
  for (bool fail_write : {true, false}) {
    SCOPED_TRACE(fail_write ? "write" : "swap");
    write_text(settings, original);
    Failing failing;
    failing.fail_write = fail_write;
    // The fake lives for one round. The object from make() ends with its own statement, so the
    // pointer is not used after the fake is gone.
    env = &failing;
    lines.clear();

    // A failed rewrite brings no notice for the user while Mumble is closed; the reason is found
    // in the log.
    EXPECT_EQ(make().ensure_installed(t0), DeployResult::none);
    EXPECT_EQ(read_text(settings), original);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(logged(std::string("plugin install: could not enable in Mumble's settings: ") +
                       (fail_write ? "disk full" : "refused")));
  }
}

TEST_F(Deployment, LeftoversOfAnInterruptedRewriteAreRemoved) {
  mumble_has_run();
  write_text(default_plugin, NEW);
  const std::string original = fixture();
  write_text(settings, original);
  // One leftover for each kind of write: the new settings, the backup and the plugin file.
  const fs::path leftovers[] = {copy, fs::path(backup).concat(".veskar-copy"),
                                fs::path(default_plugin).concat(".veskar-copy")};
  for (const fs::path &file : leftovers) write_text(file, "cut short");
  // Mumble runs, so nothing is rewritten now: the leftovers go all the same.
  FixedMumble running(4242);
  env = &running;
  PluginDeployment d = make();

  EXPECT_EQ(d.ensure_installed(t0), DeployResult::installed);
  for (const fs::path &file : leftovers) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(logged("plugin install: removed " + path_utf8(file) + ", left by an interrupted write"));
  }
  EXPECT_EQ(read_text(settings), original);
  EXPECT_EQ(read_text(default_plugin), NEW);
}

#ifndef _WIN32
// Mumble uses the first settings file that exists among its program's folder,
// ~/.local/share/Mumble/Mumble, ~/.config/Mumble/Mumble and ~/.config; the same one is rewritten.
TEST(DeploymentPlaces, RewritesTheSettingsFileMumbleUses) {
  test::TempDir tmp;
  const fs::path home = tmp.path() / "home", bin = tmp.path() / "bin";
  // An executable named like Mumble makes its folder the first place to look for settings.
  write_text(bin / MUMBLE_PROCESS_NAME, "#!/bin/sh\n");
  fs::permissions(bin / MUMBLE_PROCESS_NAME, fs::perms::owner_all);
  const char *old_path = std::getenv("PATH");
  // Our folder goes in front, so it wins over a Mumble installed on the machine, while other
  // programs can still be found.
  test::ScopedEnvVar path_var("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin"));
  test::ScopedEnvVar home_var("HOME", home.string());
  test::ScopedEnvVar data_var("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnvVar config_var("XDG_CONFIG_HOME", std::nullopt);
  const fs::path places[] = {
      bin / "mumble_settings.json", home / ".local/share/Mumble/Mumble/mumble_settings.json",
      home / ".config/Mumble/Mumble/mumble_settings.json", home / ".config/mumble_settings.json"};
  const std::string original = fixture();
  // Marks Mumble as having run; without this folder nothing would be installed.
  fs::create_directories(home / ".local/share/Mumble/Mumble");
  write_text(tmp.path() / "install" / "plugin" / PLUGIN_FILE_NAME, NEW);

  for (std::size_t first = 0; first < std::size(places); ++first) {
    SCOPED_TRACE(places[first]);
    // The backups go too, as the round before left one beside the file it rewrote.
    for (const fs::path &place : places) {
      fs::remove(place);
      fs::remove(fs::path(place).concat(".veskar.bak"));
    }
    // Creates the file at this place and at each later one. With first = 2, for example, the two
    // files under .config exist and the one in .config/Mumble/Mumble must be rewritten.
    for (std::size_t i = first; i < std::size(places); ++i) write_text(places[i], original);
    std::vector<std::string> lines;
    // The places are worked out from the environment, so the scoped variables above must already
    // be set.
    DeploymentConfig config = default_deployment_config(
        tmp.path() / "install", [&](const std::string &line) { lines.push_back(line); });
    FixedMumble closed(0);
    config.env = &closed;
    PluginDeployment d(std::move(config));

    EXPECT_EQ(d.ensure_installed(t0), DeployResult::none);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "plugin install: enabled in " + places[first].string()),
              lines.end());
    auto doc = parse_settings(read_text(places[first]));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root["plugins"].size(), fixture_plugins() + 1) << "one entry added, none else";
    // The files further down the list exist as well but are not the one Mumble reads, so they must
    // stay unchanged.
    for (std::size_t i = first + 1; i < std::size(places); ++i) EXPECT_EQ(read_text(places[i]), original);
  }
}
#endif

}  // namespace
}  // namespace veskar::deploy
