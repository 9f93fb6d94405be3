// A whole update round against a real HTTP server on 127.0.0.1: the offer, the download (continued
// after a cut), the checks, and every refusal leaving nothing that could be installed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/platform.h"
#include "core/update/app_updates.h"
#include "core/update/install_plan.h"
#include "core/update/update_crypto.h"
#include "core/update/update_service.h"
#include "core/update/updater.h"
#include "tests/test_dirs.h"
#include "tests/update/http_server.h"

namespace veskar::overlay::update {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;

// Repeatable content: the same size and seed give the same bytes, so a test can compare what was
// downloaded with what it offered. For seed 1, byte 1 is (131 + 1) >> 3 = 16.
std::string bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// Gives each test its own folder, server and release key, with 2.2.0 as the running version. A
// test puts a release on the server with offer(), runs a round through an Updater from updater(),
// then looks at the state, the log and the files left in the download folder.
class SelfUpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = generate_signing_key();
    ASSERT_TRUE(key_);
    config_.source_url = server_.url("/updates/");
    config_.current = *parse_version("2.2.0");
    config_.trusted_key = key_->public_key();
    config_.folder = dir_.path() / "updates";
  }

  // Offers `body` as version `version`, signed by `signer` (the trusted key by default).
  Manifest offer(const std::string &version, const std::string &body, const SigningKey *signer = nullptr,
                 const std::string &name = "") {
    // The signed fields must be set before signed_text() is taken. The installer is served whole
    // and with ranges; a test that needs a cut or altered one calls put() for the same path after
    // offer(), since a later offer() of that name would undo it.
    Manifest m;
    m.version = *parse_version(version);
    m.installer = name.empty() ? "VeskarInstaller-" + version + ".exe" : name;
    m.size = body.size();
    m.sha256 = sha256(body);
    m.signature = *(signer ? signer : key_.get())->sign(signed_text(m));
    server_.put("/updates/manifest.json", {manifest_json(m)});
    server_.put("/updates/" + m.installer, {body});
    return m;
  }

  Updater updater() {
    // The Updater works with the fixture's transport and log, so it must not outlive the fixture,
    // nor be used after transport_ is replaced. The lock is needed because a round may run on the
    // update service's thread while the test reads the log.
    return Updater(config_, *transport_, [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }
  std::string log_text() {
    std::lock_guard lock(log_mutex_);
    std::string out;
    for (const auto &l : log_) out += l + "\n";
    return out;
  }
  // With the error_code overloads a folder that does not exist gives an empty list instead of an
  // exception. Sorting is needed because directory order is unspecified.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(config_.folder, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  TestHttpServer server_;
  std::unique_ptr<SigningKey> key_;
  std::unique_ptr<UpdateTransport> transport_ = make_update_transport();
  UpdaterConfig config_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(SelfUpdateFlow, ANewerReleaseIsDownloadedVerifiedAndReady) {
  // 307205 bytes: the 5 past a round size make the last read of any even-sized buffer a partial
  // one.
  const std::string body = bytes(300 * 1024 + 5, 1);
  offer("2.3.0", body);
  Updater u = updater();
  EXPECT_EQ(u.check(), UpdateState::ready) << log_text();
  const auto ready = u.ready();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->version.text(), "2.3.0");
  EXPECT_EQ(ready->installer, config_.folder / "VeskarInstaller-2.3.0.exe");
  EXPECT_EQ(test::read_text(ready->installer), body);
  EXPECT_NE(log_text().find("update: Veskar 2.3.0 is ready"), std::string::npos) << log_text();
  std::string error;
  EXPECT_TRUE(u.confirm_ready(error)) << error;

  // The next round finds it ready and fetches nothing but the manifest.
  const auto before = server_.requests().size();
  EXPECT_EQ(u.check(), UpdateState::ready);
  EXPECT_EQ(server_.requests().size(), before + 1);
}

// Each refusal is logged once, leaves no installer that the hand-over could run, and keeps an
// update that was already verified.
TEST_F(SelfUpdateFlow, RefusesBadSignatureTamperingDowngradeAndCutDownloads) {
  const auto stranger = generate_signing_key();
  ASSERT_TRUE(stranger);
  const std::string body = bytes(70000, 2);
  // Each case sets up the server, then names a piece of the expected log line and the files that
  // may remain. The server keeps its files from case to case, so an arrange step must set whatever
  // its refusal depends on; the last two need to touch nothing but the manifest.
  const struct {
    const char *name;
    std::function<void()> arrange;
    const char *logged;
    std::vector<std::string> left;
  } cases[] = {
      {"bad signature", [&] { offer("2.3.0", body, stranger.get()); }, "signature does not verify", {}},
      {"tampered installer",
       [&] {
         offer("2.3.0", body);
         std::string changed = body;
         // Flipping one bit keeps the size at 70000, so the size check passes and the hash has to
         // catch it.
         changed[40000] ^= 1;
         server_.put("/updates/VeskarInstaller-2.3.0.exe", {changed});
       },
       "installer hash",
       {}},
      {"longer installer",
       [&] {
         offer("2.3.0", body);
         // One byte more than the signed size, which is refused for its length before the hash
         // comes into it.
         server_.put("/updates/VeskarInstaller-2.3.0.exe", {body + "x"});
       },
       "longer than expected",
       {}},
      {"downgrade", [&] { offer("2.1.9", body); }, "version 2.1.9 is not newer than the running 2.2.0", {}},
      {"same version", [&] { offer("2.2.0", body); }, "version 2.2.0 is not newer", {}},
      {"cut download",
       [&] {
         offer("2.3.0", body);
         // 30000 of 70000 bytes arrive. This is the one case that leaves a file: the ".part" that
         // a later round can continue, under a name that is not the installer's.
         server_.put("/updates/VeskarInstaller-2.3.0.exe", {body, 30000});
       },
       "download of VeskarInstaller-2.3.0.exe failed",
       {"VeskarInstaller-2.3.0.exe.part"}},
      {"no manifest",
       [&] { server_.remove("/updates/manifest.json"); },
       "manifest not fetched: server answered 404",
       {}},
      {"manifest not JSON",
       [&] { server_.put("/updates/manifest.json", {"<html>"}); },
       "not a JSON object",
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the ".part" of an earlier case would be continued or counted as left over by
    // the next one.
    fs::remove_all(config_.folder);
    {
      std::lock_guard lock(log_mutex_);
      log_.clear();
    }
    c.arrange();
    // A new Updater for each case, because one that already holds a verified update answers ready
    // even when a round fails.
    Updater u = updater();
    EXPECT_EQ(u.check(), UpdateState::refused);
    EXPECT_FALSE(u.ready());
    const std::string log = log_text();
    // log_text() ends each entry with a newline, so the number of newlines is the number of
    // entries, as long as no entry contains one itself.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("update refused: ", 0), 0u) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(files(), c.left);
    std::string error;
    EXPECT_FALSE(u.confirm_ready(error));
  }
}

TEST_F(SelfUpdateFlow, ACutDownloadContinuesWhereItStopped) {
  const std::string body = bytes(200000, 3);
  offer("2.3.0", body);
  // offer() has served the file whole; this replaces it with one that closes after 120000 of
  // 200000 bytes. The manifest stays as it was, so its size and hash still describe the full body.
  server_.put("/updates/VeskarInstaller-2.3.0.exe", {body, 120000});
  Updater u = updater();
  EXPECT_EQ(u.check(), UpdateState::refused);
  EXPECT_EQ(fs::file_size(config_.folder / "VeskarInstaller-2.3.0.exe.part"), 120000u);

  server_.put("/updates/VeskarInstaller-2.3.0.exe", {body});
  EXPECT_EQ(u.check(), UpdateState::ready) << log_text();
  // The manifest is fetched first in a round, so the last request is the installer's. The server
  // answers with bytes 120000-199999, and the 80000 new bytes complete the file.
  EXPECT_EQ(server_.requests().back(), "/updates/VeskarInstaller-2.3.0.exe range=bytes=120000-");
  EXPECT_EQ(test::read_text(u.ready()->installer), body);
  // The finished download takes the installer's name, and no ".part" stays beside it.
  EXPECT_EQ(files(), std::vector<std::string>{"VeskarInstaller-2.3.0.exe"});
}

TEST_F(SelfUpdateFlow, AServerWithoutRangesSendsTheWholeFileAgain) {
  const std::string body = bytes(90000, 4);
  offer("2.3.0", body);
  // The last argument turns ranges off: the second request still asks to continue at 50000 but
  // gets status 200 and the body from its start. The client has to drop what it had; appending
  // would give 140000 bytes instead of 90000.
  server_.put("/updates/VeskarInstaller-2.3.0.exe", {body, 50000, false});
  Updater u = updater();
  EXPECT_EQ(u.check(), UpdateState::refused);
  server_.put("/updates/VeskarInstaller-2.3.0.exe", {body, std::nullopt, false});
  EXPECT_EQ(u.check(), UpdateState::ready) << log_text();
  EXPECT_EQ(test::read_text(u.ready()->installer), body);
}

TEST_F(SelfUpdateFlow, ANewerReleaseReplacesAReadyOneAndAFailedRoundKeepsIt) {
  offer("2.3.0", bytes(5000, 5));
  Updater u = updater();
  ASSERT_EQ(u.check(), UpdateState::ready);
  // The round itself fails, yet check() reports ready: the state tells whether a verified
  // installer is at hand, not how the latest round went.
  server_.put("/updates/manifest.json", {"garbage"});
  EXPECT_EQ(u.check(), UpdateState::ready);
  EXPECT_EQ(u.ready()->version.text(), "2.3.0");

  // A newer release whose download is cut leaves the verified one in place, file and all.
  const std::string next = bytes(6000, 6);
  offer("2.4.0", next);
  // Replaces the whole 2.4.0 installer that offer() has just put there with one cut at half its
  // length.
  server_.put("/updates/VeskarInstaller-2.4.0.exe", {next, 3000});
  EXPECT_EQ(u.check(), UpdateState::ready);
  EXPECT_EQ(u.ready()->version.text(), "2.3.0");
  std::string error;
  EXPECT_TRUE(u.confirm_ready(error)) << error;

  // Offering 2.4.0 again lifts the cut. Once it is verified, the 2.3.0 installer is deleted, as
  // the list of files below shows.
  offer("2.4.0", next);
  EXPECT_EQ(u.check(), UpdateState::ready);
  EXPECT_EQ(u.ready()->version.text(), "2.4.0");
  EXPECT_EQ(files(), std::vector<std::string>{"VeskarInstaller-2.4.0.exe"});
}

// Both releases use one file name, so the unfinished 2.4.0 download must not touch the file that
// 2.3.0 was verified as. The sizes differ, 7000 and 8000 bytes, and reading the file back shows
// which of the two it holds.
TEST_F(SelfUpdateFlow, AReusedInstallerNameIsReplacedOnlyOnceTheNewOneIsVerified) {
  const std::string first = bytes(7000, 11), second = bytes(8000, 12);
  offer("2.3.0", first, nullptr, "VeskarSetup.exe");
  Updater u = updater();
  ASSERT_EQ(u.check(), UpdateState::ready);
  offer("2.4.0", second, nullptr, "VeskarSetup.exe");
  server_.put("/updates/VeskarSetup.exe", {second, 4000});
  EXPECT_EQ(u.check(), UpdateState::ready);
  ASSERT_TRUE(u.ready());
  EXPECT_EQ(u.ready()->version.text(), "2.3.0");
  std::string error;
  EXPECT_TRUE(u.confirm_ready(error)) << error;
  EXPECT_EQ(test::read_text(u.ready()->installer), first);

  // The signed 2.4.0 manifest is still on the server, so lifting the cut is enough for the round
  // to finish.
  server_.put("/updates/VeskarSetup.exe", {second});
  EXPECT_EQ(u.check(), UpdateState::ready) << log_text();
  EXPECT_EQ(u.ready()->version.text(), "2.4.0");
  EXPECT_EQ(test::read_text(u.ready()->installer), second);
  EXPECT_TRUE(u.confirm_ready(error)) << error;
}

TEST_F(SelfUpdateFlow, AnInstallerChangedOnDiskAfterItsCheckIsNeverHandedOver) {
  offer("2.3.0", bytes(5000, 7));
  Updater u = updater();
  ASSERT_EQ(u.check(), UpdateState::ready);
  {
    // Opening for both reading and writing keeps the content, where writing alone would empty the
    // file. Byte 100 was (13100 + 7) >> 3 = 1638, which is 102 as a byte, so '!' (33) does change
    // it while the size stays 5000. The block closes the file, so the change is on disk before
    // confirm_ready() hashes it.
    std::fstream f(u.ready()->installer, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(100);
    f.put('!');
  }
  std::string error;
  EXPECT_FALSE(u.confirm_ready(error));
  EXPECT_NE(error.find("installer hash"), std::string::npos) << error;
  // A failed confirmation also withdraws the update and deletes its file, so a later hand-over
  // finds nothing to run.
  EXPECT_FALSE(u.ready());
  EXPECT_TRUE(files().empty());
}

TEST_F(SelfUpdateFlow, TheServiceChecksAtStartAndWhenAsked) {
  // 2.1.0 is older than the running 2.2.0, so the first round is refused. The callback must still
  // come, since it reports the end of a round whatever its result.
  offer("2.1.0", bytes(100, 8));
  Updater u = updater();
  std::mutex m;
  std::condition_variable cv;
  int rounds = 0;
  {
    // Declared after the Updater, the counter and the condition variable, and so destroyed before
    // them; its callback uses them by reference. The block ends the service before rounds is read
    // without the lock.
    UpdateService service(u, [&](UpdateState) {
      std::lock_guard lock(m);
      ++rounds;
      cv.notify_all();
    });
    const auto wait_rounds = [&](int n) {
      std::unique_lock lock(m);
      // Testing the count rather than waiting for a bare notification means that a round finished
      // before this call is not missed. The 30 seconds are a limit for failure, not a delay.
      return cv.wait_for(lock, std::chrono::seconds(30), [&] { return rounds >= n; });
    };
    ASSERT_TRUE(wait_rounds(1));
    // Must come before request_check(), or the second round could still read the old manifest.
    offer("2.3.0", bytes(100, 9));
    service.request_check();
    ASSERT_TRUE(wait_rounds(2));
    EXPECT_EQ(u.state(), UpdateState::ready);
  }
  EXPECT_EQ(rounds, 2);  // nothing more until six hours have passed
}

// Quitting during a download: the update thread ends without waiting for the rest, and the next start
// continues from the bytes that arrived.
TEST_F(SelfUpdateFlow, QuittingStopsADownloadAndTheNextStartContinuesIt) {
  const std::string body = bytes(2 * 1024 * 1024, 10);
  offer("2.3.0", body);
  TestHttpServer::File slow(body);
  // The server sends 204800 bytes and then waits 1.5 seconds, leaving time to quit with the
  // download under way.
  slow.pause_after = 200 * 1024;
  slow.pause_ms = 1500;
  server_.put("/updates/VeskarInstaller-2.3.0.exe", slow);
  const fs::path part = config_.folder / "VeskarInstaller-2.3.0.exe.part";
  {
    Updater u = updater();
    UpdateService service(u, nullptr);
    std::error_code ec;
    // Waits up to 5 seconds (500 times 10 ms) for the first bytes on disk. Quitting earlier would
    // leave nothing to continue, and the test would prove nothing.
    for (int i = 0; i < 500 && !(fs::exists(part, ec) && fs::file_size(part, ec) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(part)) << log_text();
  }
  EXPECT_NE(log_text().find("cancelled"), std::string::npos) << log_text();
  // How much had arrived depends on timing, so the size is read here and used for the range
  // expected below, not assumed to be 204800.
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());

  server_.put("/updates/VeskarInstaller-2.3.0.exe", {body});
  // Stands for the next program start: the transport and the Updater are new, and just the folder
  // carries over. The first Updater is already gone, so nothing still uses the transport replaced
  // here. The server's single thread may still be in its pause, in which case the next check waits
  // for it.
  transport_ = make_update_transport();
  Updater again = updater();
  EXPECT_EQ(again.check(), UpdateState::ready) << log_text();
  EXPECT_EQ(server_.requests().back(),
            "/updates/VeskarInstaller-2.3.0.exe range=bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(test::read_text(again.ready()->installer), body);
}

// Two downloads at once would write the same file: the second is turned away while the first runs.
TEST_F(SelfUpdateFlow, OnlyOneDownloadRunsAtATime) {
  const std::string body = bytes(400 * 1024, 13);
  TestHttpServer::File slow(body);
  // The pause after 102400 bytes keeps the first download running while the second is tried.
  slow.pause_after = 100 * 1024;
  slow.pause_ms = 1500;
  server_.put("/updates/big.exe", slow);
  fs::create_directories(config_.folder);
  std::string first_error;
  bool first_ok = false;
  std::thread first([&] {
    first_ok = transport_->download(server_.url("/updates/big.exe"), config_.folder / "a.part", body.size(),
                                    first_error);
  });
  std::error_code ec;
  // The second attempt must not start until the first is surely running; bytes in a.part show that
  // it is.
  for (int i = 0; i < 500 && !(fs::exists(config_.folder / "a.part", ec) &&
                               fs::file_size(config_.folder / "a.part", ec) > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A separate transport object, so this shows that the limit holds across transports and not just
  // within one.
  const auto other = make_update_transport();
  std::string error;
  // EXPECT and not ASSERT: returning from the test before first.join() would destroy a running
  // std::thread, which ends the whole program.
  EXPECT_FALSE(
      other->download(server_.url("/updates/big.exe"), config_.folder / "b.part", body.size(), error));
  EXPECT_EQ(error, "another download is running");
  // first_ok and first_error are written by the other thread without a lock, so they may be read
  // only after the join.
  first.join();
  EXPECT_TRUE(first_ok) << first_error;
  EXPECT_EQ(test::read_text(config_.folder / "a.part"), body);
}

}  // namespace
}  // namespace veskar::overlay::update

namespace veskar::overlay::update {
namespace {

// The hand-over's process call: the installer runs on its own with exactly the planned arguments, the
// install folder with its blank arriving whole.
// The running program's side: a ready update reaches the interface thread once (a later round finding
// the same release says nothing again), and the button hands over to that very installer, which is
// told to wait for this program and its launcher and to start the new version.
TEST_F(SelfUpdateFlow, TheProgramHearsOfAReadyUpdateOnceAndHandsItOver) {
  std::ifstream in(VESKAR_FAKE_INSTALLER, std::ios::binary);
  const std::string installer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as an empty string; this stops the test before it offers
  // that as a release.
  ASSERT_GT(installer.size(), 1000u);
  offer("2.3.0", installer);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> posted;  // the interface thread's queue
  std::vector<std::string> ready;
  AppUpdatesConfig config;
  config.updater = config_;
  config.install_dir = dir_.path() / "Veskar";
  // The fake installer writes args.txt into this folder but does not create it.
  fs::create_directories(config.install_dir);
  config.program_pid = own_process_id();
  config.launcher_pid = 4321;
  // Declared after the queue, its lock and the ready list, so it is destroyed before them; its
  // callbacks hold references to them.
  AppUpdates updates(
      config, make_update_transport(),
      [&](std::function<void()> fn) {
        std::lock_guard lock(m);
        posted.push_back(std::move(fn));
        cv.notify_all();
      },
      [](const std::string &) {}, [&](const std::string &version) { ready.push_back(version); });
  // Waits for `want` posted functions, then runs them on this thread. They are moved out and the
  // lock is released first, because a function that posts another one would otherwise block on m.
  // After 60 seconds it runs whatever is there, so a missing post shows as a wrong count and not
  // as a hang.
  auto run_posted = [&](std::size_t want) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return posted.size() >= want; });
    auto fns = std::move(posted);
    posted.clear();
    lock.unlock();
    for (auto &fn : fns) fn();
    return fns.size();
  };
  // Holds even if the first round has already ended on its own thread: the result travels through
  // the queue, and nothing has run the queue yet.
  EXPECT_FALSE(updates.hand_over(true)) << "nothing is ready yet";
  ASSERT_EQ(run_posted(1), 1u) << "the check at start";
  EXPECT_EQ(ready, std::vector<std::string>{"2.3.0"});
  EXPECT_EQ(updates.ready_version(), "2.3.0");
  updates.check_now();  // "Check for updates": the same release again, quietly
  ASSERT_EQ(run_posted(1), 1u);
  // Still one entry: the repeated round posted its function but announced nothing new.
  EXPECT_EQ(ready.size(), 1u);

  ASSERT_TRUE(updates.hand_over(true));
  const fs::path args = config.install_dir / "args.txt";
  // The fake installer writes a temporary file and renames it, so once args.txt exists its content
  // is complete. The wait is at most 10 seconds.
  for (int i = 0; i < 500 && !fs::exists(args); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string given = test::read_text(args);
  EXPECT_NE(given.find("/WAITPID=" + std::to_string(own_process_id())), std::string::npos) << given;
  EXPECT_NE(given.find("/WAITLAUNCHER=4321"), std::string::npos) << given;
  EXPECT_NE(given.find("/RESTART"), std::string::npos) << given;
  EXPECT_NE(given.find("/S\n"), std::string::npos) << given;
}

TEST(SelfUpdateHandover, StartsTheInstallerWithThePlannedArguments) {
  test::TempDir dir;
  HandoverRequest r;
  r.installer = path_from_utf8(VESKAR_FAKE_INSTALLER);
  // The blank shows that the folder reaches the installer as one argument.
  r.install_dir = dir.path() / "Program Files";
  fs::create_directories(r.install_dir);
  r.program_pid = 1234;
  r.launcher_pid = 99;
  std::string error;
  const auto plan = plan_install(r, error);
  ASSERT_TRUE(plan) << error;
  ASSERT_TRUE(start_installer(*plan, error)) << error;
  const fs::path args = r.install_dir / "args.txt";
  // The same layout the fake installer writes, one argument per line, so comparing the whole text
  // catches a missing, extra or reordered argument.
  std::string expected;
  for (const auto &a : plan->args) expected += a + "\n";
  // The installer writes its arguments while this reads: the file can exist before its last line does.
  std::string seen;
  for (int i = 0; i < 300 && (seen = test::read_text(args)) != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, expected);

  // A program that cannot be started has to be reported through the result and the error text.
  InstallPlan missing{dir.path() / "no-such-installer.exe", plan->args};
  EXPECT_FALSE(start_installer(missing, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace veskar::overlay::update
