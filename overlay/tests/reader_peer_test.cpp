// The reader against a peer that serves the state pipe with frames of its own choosing: the plugin's
// own pipe server end, driven by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "link_fixture.h"
#include "pipe_server.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;
using plugin::PipeKind;
using plugin::PipeServer;
using plugin::StopSignal;

// Builds the four-byte length that goes ahead of a snapshot, lowest byte first: 50 becomes 32 00
// 00 00 in hex, and 16777217 becomes 01 00 00 01. The shifts bind tighter than the mask, so each
// term is one byte of n.
std::string le32(std::uint32_t n) {
  return std::string{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
}

const std::string SNAPSHOT =
    R"({"local_sess":5,"local_ch":3,"talking":[],"whisper_shout":[],"users":{"5":{"ch":3,"name":"Me","self_mute":false,"self_deaf":false,"hash":"","local_mute":false}},"channels":{"3":"Lobby"},"local_audio":true,"plugin_path":"p","plugin_version":"2.2.0"})";

// The stop signal has to be prepared before the server is built from it, so the server sits behind
// a pointer and is made in the constructor body.
struct Peer {
  StopSignal stop;
  std::unique_ptr<PipeServer> server;
  Peer() {
    EXPECT_TRUE(stop.prepare());
    server = std::make_unique<PipeServer>(PipeKind::state, stop);
  }
  // Signals stop first and then destroys the server while the signal it was built with is still
  // alive.
  ~Peer() {
    stop.set();
    server.reset();
  }
  // Makes the pipe and then blocks until the reader connects; without a pipe it returns false and
  // does not wait.
  bool accept() { return server->create() && server->wait_for_client(); }
  // A good frame is two messages, the length and then the text. The length counts bytes, not
  // characters.
  bool frame(const std::string &text) {
    const std::string len = le32(static_cast<std::uint32_t>(text.size()));
    return server->write_message(len.data(), len.size()) && server->write_message(text.data(), text.size());
  }
  bool raw(const std::string &bytes) { return server->write_message(bytes.data(), bytes.size()); }
};

class ReaderPeer : public ::testing::Test {
 protected:
  void SetUp() override { test::use_private_runtime_dir(); }
};

// One peer and one application go through every case, so each round also needs the reader to have
// recovered from the round before.
TEST_F(ReaderPeer, ABrokenFrameEmptiesTheViewAndTheReaderComesBack) {
  struct Case {
    const char *what;
    std::string bytes;  // sent after one good snapshot
  };
  // The 3-byte case gives its size explicitly because its zero bytes would otherwise end the
  // string early.
  const Case cases[] = {
      {"length above the limit", le32((16u << 20) + 1)},
      {"length 0", le32(0)},
      {"length message of 3 bytes", std::string("\x05\x00\x00", 3)},
      {"text shorter than announced", le32(50) + std::string(20, ' ')},
      {"text that is no JSON", le32(5) + "{oops"},
  };
  Peer peer;
  test::RunningApp app;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.frame(SNAPSHOT));
    ASSERT_TRUE(test::eventually([&] { return app.view().local_sess == 5; }));
    EXPECT_TRUE(app.view().plugin_connected);
    const auto sent = std::chrono::steady_clock::now();
    // Cases named "text..." hold a valid length and a body, which must go out as two messages like
    // a real frame. The "length..." cases go out whole, so the wording of a name decides how its
    // bytes are sent.
    if (c.bytes.size() > 4 && std::string(c.what).rfind("text", 0) == 0) {
      ASSERT_TRUE(peer.raw(c.bytes.substr(0, 4)));
      ASSERT_TRUE(peer.raw(c.bytes.substr(4)));
    } else {
      ASSERT_TRUE(peer.raw(c.bytes));
    }
    ASSERT_TRUE(test::eventually([&] { return !app.view().plugin_connected; }));
    // One copy of the view, so the checks below all look at the same state.
    PluginView v = app.view();
    EXPECT_EQ(v.local_sess, 0u);
    EXPECT_TRUE(v.users.empty());
    EXPECT_TRUE(v.channels.empty());
    EXPECT_FALSE(v.local_audio);
    EXPECT_EQ(app.on_ui([&] { return app.app().context().plugin_version; }), "");
    // The reader drops its end; the peer sees it go and offers the pipe again, as the plugin does.
    peer.server->close(true);
    // Returns only when the reader has connected again, so the time checked next covers both the
    // dropped connection and the retry.
    ASSERT_TRUE(peer.accept());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    ASSERT_TRUE(peer.frame(SNAPSHOT));
    ASSERT_TRUE(test::eventually([&] { return app.view().plugin_connected; }));
    peer.server->close(true);
  }
  const std::string log = app.log();
  // One reason for each case, in the order of the table; 16777217 is the 16 MiB limit plus one.
  for (const char *reason :
       {"bad snapshot length 16777217", "bad snapshot length 0", "short read: 3 of 4 bytes",
        "short read: 20 of 50 bytes", "snapshot is not valid JSON"})
    EXPECT_NE(log.find(std::string("plugin pipe err: ") + reason), std::string::npos) << reason << "\n"
                                                                                      << log;
  EXPECT_NE(log.find("plugin: local_ch=3 local_sess=5 users=1 channels=1"), std::string::npos) << log;
}

TEST_F(ReaderPeer, AbsentPipeIsLoggedOnceAndTheFirstSnapshotFillsTheView) {
  test::RunningApp app;
  std::this_thread::sleep_for(2500ms);  // a few retries without a pipe
  Peer peer;
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.frame(SNAPSHOT));
  // Waits for the session rather than the connection, because the version read next arrives with
  // the snapshot.
  ASSERT_TRUE(test::eventually([&] { return app.view().local_sess == 5; }));
  EXPECT_EQ(app.on_ui([&] { return app.app().context().plugin_version; }), "2.2.0");
  const std::string log = app.log();
  // The retries during the sleep must not add lines, so exactly one is expected however many there
  // were.
  EXPECT_EQ(test::count_of(log, "plugin pipe not ready (err="), 1u) << log;
  EXPECT_NE(log.find(") \xE2\x80\x94 waiting"), std::string::npos);
  EXPECT_EQ(test::count_of(log, "plugin pipe connected"), 1u) << log;
  EXPECT_EQ(test::count_of(log, "local_sess changed to 5 \xE2\x80\x94 resyncing mute/deaf socket"), 1u)
      << log;
}

}  // namespace
}  // namespace veskar::overlay
