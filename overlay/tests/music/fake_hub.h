// The hub's side of the music session's tests on both platforms: a clock of its own far from the
// overlay's (as the hub's Unix time is), the overlays it answers clock samples for, and the `music`
// states it sends, built as docs/hub-protocol.md writes them. Header-only; the test's one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/music/music_session.h"
#include "veskar/test_support.h"

namespace veskar::overlay::music::fake_hub {

using namespace std::chrono_literals;

inline std::int64_t local_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The hub's clock runs this far from the local steady one.
inline constexpr std::int64_t HUB_OFFSET_MS = 1766300000000;
inline std::int64_t hub_now() {
  return local_ms() + HUB_OFFSET_MS;
}

// One overlay: its player and session, and what the session sent to the hub.
struct Overlay {
  std::unique_ptr<MusicPlayer> player;
  std::vector<Json> sent;
  std::unique_ptr<MusicSession> session;

  Overlay(const std::string &member, const std::string &role, const std::string &token) {
    std::string error;
    player = make_music_player(&error);
    EXPECT_TRUE(player) << error;
    session = std::make_unique<MusicSession>(
        *player, token, [this](const Json &m) { sent.push_back(m); }, [] { return local_ms(); });
    session->connected(true);
    session->on_message(
        Json{{"type", "hello"}, {"protocol", 1}, {"member", {{"name", member}, {"role", role}}}});
    session->set_volume(100);
  }
  // Every clock sample sent is answered at once.
  void answer() {
    for (const Json &m : sent)
      if (m["type"] == "clock")
        session->on_message(Json{{"type", "clock"}, {"seq", m["seq"]}, {"hub_ms", hub_now()}});
    std::erase_if(sent, [](const Json &m) { return m["type"] == "clock"; });
  }
  std::optional<std::int64_t> position() const { return player->position_ms(); }
};

// Runs the sessions' ticks (four a second, as the window's) for `span`.
inline void run(const std::vector<Overlay *> &overlays, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    for (Overlay *o : overlays) {
      o->session->tick();
      o->answer();
    }
    std::this_thread::sleep_for(250ms);
  }
}

// Runs the sessions' ticks until `done` holds (true) or `limit` has passed (false).
inline bool run_until(const std::vector<Overlay *> &overlays, const std::function<bool()> &done,
                      std::chrono::milliseconds limit = 20s) {
  return testing::eventually(
      [&] {
        run(overlays, 250ms);
        return done();
      },
      limit);
}

inline Json track(std::int64_t id, const std::string &url, const std::string &by) {
  return Json{{"id", id},         {"title", "Tone " + std::to_string(id)},
              {"artist", "Test"}, {"duration_ms", 40000},
              {"added_by", by},   {"url", url}};
}

inline Json state(const std::optional<std::string> &channel, std::optional<Json> now,
                  std::vector<Json> queue = {}) {
  Json m{{"type", "music"}, {"revision", 1}};
  m["channel"] = channel ? Json(*channel) : Json(nullptr);
  m["now"] = now ? *now : Json(nullptr);
  m["queue"] = queue;
  return m;
}

inline Json playing(Json t, std::int64_t started_at_hub_ms) {
  t["started_at_ms"] = started_at_hub_ms;
  t["paused_at_ms"] = nullptr;
  return t;
}

inline Json paused(Json t, std::int64_t at_ms) {
  t["started_at_ms"] = nullptr;
  t["paused_at_ms"] = at_ms;
  return t;
}

}  // namespace veskar::overlay::music::fake_hub
