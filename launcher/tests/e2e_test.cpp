// The launcher programs end to end: built around test payloads, started as a user would start them,
// with their temporary folder pointed at a scratch folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "process.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

namespace veskar::launcher::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr const char *SEP = "\\";
constexpr const char *EXE = ".exe";
#else
constexpr const char *SEP = "/";
constexpr const char *EXE = "";
#endif

// Binary mode keeps every byte as it is on disk. A file that cannot be opened reads as an empty
// string, so a test that must tell missing from empty has to ask fs::exists as well.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Windows text output ends its lines with CR LF; dropping the CR lets one expected string serve
// both systems.
std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

// Polls every 20 ms. The file is looked for before the clock is, so one that appears late in the
// last pause still counts.
bool wait_for(const fs::path &p, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!fs::exists(p)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// u8string returns char8_t characters in C++20, which do not convert to std::string by themselves,
// so they are copied one by one.
std::string utf8(const fs::path &p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// What one start of a launcher left behind: how it ended, what it printed and what its child
// reported. A null report is how the tests see that no child was started.
struct Outcome {
  Exit exit;
  std::string out, err;
  unsigned long pid = 0;
  nlohmann::json report;  // null when the child wrote none
};

class LauncherRun : public ::testing::Test {
 protected:
  LauncherRun() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("veskar-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
#ifndef _WIN32
    ::chmod(root_.c_str(), 0700);
#endif
  }
  ~LauncherRun() override {
    // The overload with an error code does not throw, so a file that is still in use cannot end
    // the test program from inside a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The launcher unpacks into this folder below its temporary folder, which spec() points at
  // root_. Tests change or remove it between starts to set up what the next start finds.
  fs::path target() const {
    return root_ / "Veskar";
  }
  fs::path report_path(const std::string &name = "report.json") const {
    return root_ / name;
  }

  // Prepares a start without running it, so that a test can still change variables, arguments or
  // the working folder. The report name also names the two output files; launchers that run at the
  // same time within one test need different names, or they would overwrite each other's results.
  ProcessSpec spec(const std::string &launcher, std::vector<std::string> args = {},
                   const std::string &report = "report.json") {
    ProcessSpec s;
    s.program = native_path(launcher);
    // Argument 0 is the program's full path, which the first test expects to find again in the
    // child's arguments.
    s.args.push_back(s.program);
    s.args.insert(s.args.end(), args.begin(), args.end());
#ifdef _WIN32
    s.env["TEMP"] = utf8(root_);
    s.env["TMP"] = utf8(root_);
#else
    s.env["XDG_RUNTIME_DIR"] = utf8(root_);
#endif
    s.env["VESKAR_TEST_REPORT"] = utf8(report_path(report));
    // Cleared for each start, so that a value from the shell running the tests cannot hold the
    // child or change its exit code.
    for (const char *v :
         {"VESKAR_TEST_HOLD", "VESKAR_TEST_SLEEP_MS", "VESKAR_TEST_EXIT", "VESKAR_TEST_SIGNAL"}) {
      s.env[v] = std::nullopt;
    }
    s.out_path = utf8(root_ / (report + ".out"));
    s.err_path = utf8(root_ / (report + ".err"));
    return s;
  }

  // Waits for the launcher and only then reads its files, when their content is final. The check
  // on the wait does not stop the function, so a launcher that hangs still yields its output for
  // the later messages.
  Outcome finish(Process &p, const ProcessSpec &s, const std::string &report = "report.json") {
    Outcome o;
    o.pid = p.pid();
    auto exit = p.wait(120s);
    EXPECT_TRUE(exit) << "the launcher did not end";
    if (exit) o.exit = *exit;
    o.out = without_cr(slurp(s.out_path));
    o.err = without_cr(slurp(s.err_path));
    // Parsed only if it exists; otherwise the report stays null.
    if (fs::exists(report_path(report))) o.report = nlohmann::json::parse(slurp(report_path(report)));
    return o;
  }

  Outcome run(const ProcessSpec &s, const std::string &report = "report.json") {
    // A report from an earlier start under the same name would otherwise pass for this one's and
    // hide that no child was started.
    fs::remove(report_path(report));
    Process p(s);
    return finish(p, s, report);
  }

  // Every file of the staged test folder is on disk with its content.
  void expect_unpacked() {
    // Compares in one direction only: each staged file must be in the target with the same bytes,
    // while additional files in the target are not noticed. Tests that care about those look at
    // them separately.
    for (auto &item : fs::recursive_directory_iterator(VESKAR_STAGE_DIR)) {
      if (!item.is_regular_file()) continue;
      auto rel = fs::relative(item.path(), VESKAR_STAGE_DIR);
      ASSERT_TRUE(fs::exists(target() / rel)) << rel;
      EXPECT_EQ(slurp(target() / rel), slurp(item.path())) << rel;
    }
  }

  fs::path root_;
};

TEST_F(LauncherRun, FirstStartHandsOverArgumentsEnvironmentAndExitCode) {
  // The first argument is also the exit code that the test child returns. The others are hard to
  // carry through a command line: blanks, an empty string, a tab, quotes, and backslashes inside,
  // at the end and before the closing quote.
  const std::vector<std::string> args = {
      "7", "with space", "", "tab\there", "say \"hi\"", "C:\\my dir\\", "in\\\\ner", "trail\\\\", "\"", "x"};
  auto s = spec(VESKAR_LAUNCHER_STANDARD, args);
  // Stale values are planted on purpose. The child must see the first three gone and the parent
  // replaced by the launcher's process id, while the two cleared variables must be filled in by
  // the launcher itself.
  s.env["PAKLET_ONEFILE_RANDOM"] = "inherited";
  s.env["PAKLET_ONEFILE_START"] = "inherited";
  s.env["PAKLET_ONEFILE_TIME_US"] = "inherited";
  s.env["PAKLET_ONEFILE_PARENT"] = "1";
  s.env["PAKLET_ONEFILE_DIRECTORY"] = std::nullopt;
  s.env["PAKLET_ORIGINAL_ARGV0"] = std::nullopt;
  auto o = run(s);
  EXPECT_EQ(o.exit.code, 7);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  ASSERT_FALSE(o.report.is_null());
  expect_unpacked();

  auto seen = o.report["args"].get<std::vector<std::string>>();
  ASSERT_EQ(seen.size(), args.size() + 1);
  // Argument 0 is left out here because it is checked on its own below.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), args);
  EXPECT_EQ(seen[0], s.program);  // the launcher's own full path, not the child's
  auto &env = o.report["env"];
  EXPECT_EQ(env["PAKLET_ONEFILE_PARENT"], std::to_string(o.pid));
  EXPECT_TRUE(env["PAKLET_ONEFILE_RANDOM"].is_null());
  EXPECT_TRUE(env["PAKLET_ONEFILE_START"].is_null());
  EXPECT_TRUE(env["PAKLET_ONEFILE_TIME_US"].is_null());
  // The folder is the program path up to its last separator, without it: /a/b/start gives /a/b.
  EXPECT_EQ(env["PAKLET_ONEFILE_DIRECTORY"], s.program.substr(0, s.program.rfind(SEP)));
  EXPECT_EQ(env["PAKLET_ORIGINAL_ARGV0"], s.program);
#ifndef _WIN32
  EXPECT_EQ(o.report["ppid"].get<unsigned long>(), o.pid);
#endif
}

TEST_F(LauncherRun, ExitCodesPassThrough) {
  // Both ends of the range that a POSIX exit status can carry, and one value between them.
  for (int code : {0, 3, 255}) {
    auto o = run(spec(VESKAR_LAUNCHER_STANDARD, {std::to_string(code)}));
    EXPECT_EQ(o.exit.code, code);
  }
#ifndef _WIN32
  auto s = spec(VESKAR_LAUNCHER_STANDARD);
  s.env["VESKAR_TEST_SIGNAL"] = std::to_string(SIGKILL);
  // A child ended by a signal has no exit code, so the launcher reports it as shells do: 128 plus
  // the signal number, which for SIGKILL is 128 + 9 = 137.
  EXPECT_EQ(run(s).exit.code, 128 + SIGKILL);
#endif
}

// Lies 400 days back, so a file written during the test differs clearly even where the file system
// stores times coarsely.
fs::file_time_type old_time() {
  return fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
}

TEST_F(LauncherRun, SecondStartOpensNoFileButTheEmptyOne) {
  ASSERT_EQ(run(spec(VESKAR_LAUNCHER_STANDARD)).exit.code, 0);
  // Any open for writing would move a file's modification time off this old one.
  std::map<fs::path, fs::file_time_type> before;
  for (auto &item : fs::recursive_directory_iterator(target())) {
    if (!item.is_regular_file()) continue;
    fs::last_write_time(item.path(), old_time());
    // The time is read back instead of reusing the value just set, because the file system may
    // round it, and the later comparison is for equality.
    before[item.path()] = fs::last_write_time(item.path());
  }
  // Makes sure that the loop found the staged files; with an empty map the checks below would pass
  // without testing anything.
  ASSERT_EQ(before.size(), 5u);
  auto o = run(spec(VESKAR_LAUNCHER_STANDARD, {"4"}));
  EXPECT_EQ(o.exit.code, 4);
  ASSERT_FALSE(o.report.is_null());
  for (auto &[path, time] : before) {
    if (path.filename() == "keep") {
      EXPECT_GT(fs::last_write_time(path), time) << "an empty entry is made again on every start";
    } else {
      EXPECT_EQ(fs::last_write_time(path), time) << path;
    }
  }
}

TEST_F(LauncherRun, ChangedAndDeletedFilesAreWrittenAgainForeignOnesStay) {
  ASSERT_EQ(run(spec(VESKAR_LAUNCHER_STANDARD)).exit.code, 0);
  // Sets up an edited file, a missing file, a missing folder and a file that the payload does not
  // contain. The next start has to repair the first three and leave the last alone.
  std::ofstream(target() / "lib" / "deep" / "second.txt", std::ios::trunc) << "edited";
  fs::remove(target() / "assets" / "icon.ico");
  fs::remove_all(target() / "lib" / "deep" / "er");
  std::ofstream(target() / "assets" / "foreign.txt") << "not ours";
  ASSERT_EQ(run(spec(VESKAR_LAUNCHER_STANDARD)).exit.code, 0);
  expect_unpacked();
  EXPECT_EQ(slurp(target() / "assets" / "foreign.txt"), "not ours");
}

TEST_F(LauncherRun, ARunningChildsUnchangedProgramStaysAndTheStartGoesOn) {
  auto held = spec(VESKAR_LAUNCHER_STANDARD, {}, "held.json");
  held.env["VESKAR_TEST_HOLD"] = "1";
  fs::remove(report_path("held.json"));
  Process first(held);
  // The report shows that the first child is running, so its program file is in use before the
  // second launcher looks at it.
  ASSERT_TRUE(wait_for(report_path("held.json"), 60s));

  // The same payload finds a program that already matches and does not open it for writing, so the
  // running copy is no obstacle.
  auto o = run(spec(VESKAR_LAUNCHER_STANDARD, {"6"}, "second.json"), "second.json");
  EXPECT_EQ(o.exit.code, 6);
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(o.report.is_null());

  // A different program cannot replace the one that runs: the start stops at its open.
  auto other = run(spec(VESKAR_LAUNCHER_OTHER, {}, "other.json"), "other.json");
  EXPECT_EQ(other.exit.code, 2);
  // This failure goes to the error output and names the full path, unlike the damaged payloads,
  // whose messages go to standard output.
  EXPECT_EQ(other.err,
            "Error, failed to open '" + utf8(target() / (std::string("Veskar") + EXE)) + "' for writing.\n");
  EXPECT_TRUE(other.report.is_null());

  // The first child is still held at this point and ends only now. Its exit code of 0 shows that
  // neither of the other starts disturbed it.
  std::ofstream(report_path("held.json.release")) << "go";
  EXPECT_EQ(finish(first, held, "held.json").exit.code, 0);
}

TEST_F(LauncherRun, StartedAsARelativeCommandFromAConsole) {
  fs::create_directories(root_ / "cwd" / "tools");
  // A copy in a folder of its own lets the launcher be started by a relative path, from which it
  // has to work out its full location.
  fs::copy_file(native_path(VESKAR_LAUNCHER_STANDARD),
                root_ / "cwd" / "tools" / (std::string("start") + EXE));
  auto s = spec(VESKAR_LAUNCHER_STANDARD);
  s.cwd = utf8(root_ / "cwd");
#ifdef _WIN32
  // cmd hands the program "tools\start" as argument 0, exactly as typed.
  s.program = "";
  s.args = {"cmd.exe", "/c", "tools\\start 7 x"};
#else
  s.program = "tools/start";
  s.args = {"tools/start", "7", "x"};
#endif
  auto o = run(s);
  EXPECT_EQ(o.exit.code, 7);
  ASSERT_FALSE(o.report.is_null());
  // Links in the temporary folder's path are resolved, since the expected folder is the real one.
  std::string folder = utf8(fs::canonical(root_ / "cwd" / "tools"));
#ifdef _WIN32
  EXPECT_EQ(o.report["env"]["PAKLET_ORIGINAL_ARGV0"], "tools\\start");
  folder = o.report["env"]["PAKLET_ONEFILE_DIRECTORY"].get<std::string>();
  // Only the shape is checked: a drive letter with its colon and the known ending. The reported
  // folder then serves to check argument 0, so the two must at least agree.
  EXPECT_TRUE(folder.size() > 2 && folder[1] == ':' && folder.ends_with("\\cwd\\tools")) << folder;
  EXPECT_EQ(o.report["args"][0], folder + "\\start.exe");
#else
  EXPECT_EQ(o.report["env"]["PAKLET_ORIGINAL_ARGV0"], "tools/start");
  // The variable for argument 0 keeps the command as it was typed, while the folder and the
  // child's own argument 0 are absolute.
  EXPECT_EQ(o.report["env"]["PAKLET_ONEFILE_DIRECTORY"], folder);
  EXPECT_EQ(o.report["args"][0], folder + "/start");
#endif
  EXPECT_EQ(o.report["args"][1], "7");
  EXPECT_EQ(o.report["args"][2], "x");
}

TEST_F(LauncherRun, AFrameMadeByTheZstdToolUnpacksTheSame) {
  auto o = run(spec(VESKAR_LAUNCHER_ZSTDCLI, {"9"}));
  EXPECT_EQ(o.exit.code, 9);
  EXPECT_EQ(o.out + o.err, "");
  expect_unpacked();
}

TEST_F(LauncherRun, DamagedPayloadsEndWithTheirMessageAndKeepEarlierEntries) {
  const std::string bad_data = "Error, couldn't decode attached data.\n";
  struct Case {
    const char *launcher;
    std::string out;
    std::vector<const char *> intact;
  };
  // Each case names the entries that come before the damage and must therefore be complete on
  // disk. The first two fail before any entry can be read, so their lists are empty.
  const Case cases[] = {
      {VESKAR_LAUNCHER_TRUNC_MAGIC, "Error, couldn't find attached data header.\n", {}},
      {VESKAR_LAUNCHER_BIGWINDOW, bad_data, {}},
      {VESKAR_LAUNCHER_TRUNC_FRAME, bad_data, {"first.txt", "sub/second.txt"}},
      {VESKAR_LAUNCHER_TRUNC_ENTRY, bad_data, {"first.txt", "sub/second.txt"}},
      {VESKAR_LAUNCHER_BAD_NAME, bad_data, {"first.txt", "sub/second.txt"}},
  };
  // Both intact entries of the damaged payloads hold the bytes of this staged file.
  const std::string notes = slurp(fs::path(VESKAR_STAGE_DIR) / "lib" / "deep" / "second.txt");
  for (const Case &c : cases) {
    // Starts from nothing each time, or files from the case before could pass for this one's
    // intact entries.
    fs::remove_all(target());
    auto o = run(spec(c.launcher));
    EXPECT_EQ(o.exit.code, 2) << c.launcher;
    EXPECT_EQ(o.out, c.out) << c.launcher;
    EXPECT_EQ(o.err, "") << c.launcher;
    EXPECT_TRUE(o.report.is_null());
    for (const char *f : c.intact) EXPECT_EQ(slurp(target() / f), notes) << c.launcher << " " << f;
    // An entry name that climbs one level out of the target would end up here.
    EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  }
  fs::remove_all(target());
  // An archive without entries leaves nothing to start.
  auto o = run(spec(VESKAR_LAUNCHER_EMPTY));
  EXPECT_EQ(o.exit.code, 2);
  EXPECT_EQ(o.out, "");
  // The system's error number differs between platforms, so only the beginning and the end are
  // fixed, along with the rule that the message is a single line.
  EXPECT_TRUE(o.err.starts_with("Error, couldn't launch child ([Error ")) << o.err;
  EXPECT_TRUE(o.err.ends_with(")\n") && o.err.find('\n') == o.err.size() - 1) << o.err;
}

TEST_F(LauncherRun, AnEntryWhoseDataMissesItsChecksumStartsNothingAndIsNotLeft) {
#ifdef _WIN32
  const std::string program = "Veskar.exe";
#else
  const std::string program = "Veskar";
#endif
  struct Case {
    const char *launcher;
    std::string damaged;
    std::vector<std::string> intact;
  };
  // In the first case the program itself is damaged. In the second it is already written and good
  // when a later entry fails, and it still must not be started: one bad entry stops the whole
  // start.
  const Case cases[] = {
      {VESKAR_LAUNCHER_BAD_CRC_CHILD, program, {}},
      {VESKAR_LAUNCHER_BAD_CRC_LATER, "sub/second.txt", {program}},
  };
  for (const Case &c : cases) {
    fs::remove_all(target());
    auto o = run(spec(c.launcher));
    EXPECT_EQ(o.exit.code, 2) << c.launcher;
    EXPECT_EQ(o.out, "Error, couldn't decode attached data.\n") << c.launcher;
    EXPECT_EQ(o.err, "") << c.launcher;
    EXPECT_TRUE(o.report.is_null()) << "the child was started";
    // The damaged entry was being written when the mismatch showed, so it has to be removed again
    // and not left under its name.
    EXPECT_FALSE(fs::exists(target() / c.damaged)) << c.launcher;
    for (const std::string &f : c.intact) EXPECT_TRUE(fs::exists(target() / f)) << c.launcher << " " << f;
  }
}

#ifndef _WIN32
// The target folder a link: refused before anything is written where it points.
TEST_F(LauncherRun, ATargetFolderThatIsALinkIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, target());
  auto o = run(spec(VESKAR_LAUNCHER_STANDARD));
  EXPECT_EQ(o.exit.code, 2);
  // The message names the target folder itself, not a file in it, because the refusal comes before
  // the first entry.
  EXPECT_EQ(o.err, "Error, failed to open '" + utf8(target()) + "' for writing.\n");
  EXPECT_TRUE(o.report.is_null());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Real signals stand in for console events: the child gets 5 s, then it is ended, then so is the launcher.
TEST_F(LauncherRun, ASignalGivesAChildThatEndsInTimeItsExit) {
  auto s = spec(VESKAR_LAUNCHER_STANDARD);
  // 1.5 s is well inside the 5 s that the child is given, so it can finish by itself.
  s.env["VESKAR_TEST_SLEEP_MS"] = "1500";
  fs::remove(report_path());
  Process p(s);
  // The signal must not be sent before the child runs, or there would be nothing for the launcher
  // to wait for.
  ASSERT_TRUE(wait_for(report_path(), 60s));
  p.send_signal(SIGTERM);
  auto o = finish(p, s);
  // The child's own end wakes the main thread too, so either the signal's default action or the
  // child's exit code may end the launcher; the child itself must have finished on its own.
  EXPECT_TRUE(o.exit.signal == SIGTERM || o.exit.code == 0) << o.exit.code;
  // The child leaves this file when it ends by itself; the next test checks that a killed one does
  // not.
  EXPECT_TRUE(fs::exists(report_path("report.json.done")));
}

TEST_F(LauncherRun, ASignalEndsAChildThatOutstaysFiveSeconds) {
  auto s = spec(VESKAR_LAUNCHER_STANDARD);
  s.env["VESKAR_TEST_HOLD"] = "1";
  fs::remove(report_path());
  Process p(s);
  ASSERT_TRUE(wait_for(report_path(), 60s));
  // The child's id comes from its report, since p knows only the launcher's. It is read while the
  // child is held, for the check at the end that the child has gone too.
  unsigned long child = nlohmann::json::parse(slurp(report_path()))["pid"].get<unsigned long>();
  auto begin = Clock::now();
  p.send_signal(SIGHUP);
  auto o = finish(p, s);
  // A loose bound for slow machines: it shows that the wait is limited, not that it lasts exactly
  // 5 s.
  EXPECT_LT(Clock::now() - begin, 60s);
  // The killed child wakes the main thread as well, so the launcher may end with the child's code.
  EXPECT_TRUE(o.exit.signal == SIGHUP || o.exit.code == 128 + SIGKILL) << o.exit.code;
  EXPECT_FALSE(process_alive(child));
  EXPECT_FALSE(fs::exists(report_path("report.json.done")));
}
#endif

}  // namespace
}  // namespace veskar::launcher::testing
