// The music player on Linux: one GStreamer playbin (audio only, its own volume) driven by a worker
// thread that takes the calls in order. The worker owns every state change; position() queries the
// pipeline, which GStreamer allows from any thread.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "core/music/queued_player.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay::music {
namespace {

using Clock = std::chrono::steady_clock;

// playbin's "flags": audio, with its own volume element (no video or subtitles are ever wanted), and
// the track fetched into a file as it plays. Ogg's demuxer fed straight from HTTP finds a track's length
// and seeks by reading ahead on its own, after the pipeline has opened: until then it refuses a seek or
// takes one and plays from the start anyway, so an Ogg track started seconds off the shared position.
// Fed from the fetched file it seeks at once and to the sample, as it does for the other kinds.
constexpr guint PLAY_AUDIO = 1u << 1;
constexpr guint PLAY_SOFT_VOLUME = 1u << 4;
constexpr guint PLAY_DOWNLOAD = 1u << 7;
// Opening a track over the network may take this long before it is given up.
constexpr auto OPEN_LIMIT = std::chrono::seconds(20);
// Lining up with the shared timeline once the sound runs: how long to let it run before looking, how
// close is close enough, and how many seeks to spend on it.
constexpr auto LINE_UP_SETTLE = std::chrono::milliseconds(250);
constexpr std::int64_t LINE_UP_CLOSE_MS = 25;
constexpr int LINE_UP_TRIES = 3;

bool gst_ready(std::string *error) {
  static std::once_flag once;
  static bool ok = false;
  static std::string why;
  std::call_once(once, [] {
    GError *err = nullptr;
    ok = gst_init_check(nullptr, nullptr, &err);
    if (!ok) {
      why = err ? err->message : "GStreamer could not start";
      if (err) g_error_free(err);
    }
  });
  if (!ok && error) *error = why;
  return ok;
}

class GstPlayer final : public QueuedPlayer {
 public:
  explicit GstPlayer(GstElement *playbin) : playbin_(playbin) {
    g_object_set(playbin_, "flags", PLAY_AUDIO | PLAY_SOFT_VOLUME | PLAY_DOWNLOAD, nullptr);
    g_signal_connect(playbin_, "source-setup", G_CALLBACK(&GstPlayer::on_source_setup), this);
    worker_ = std::thread([this] { run(); });
  }
  ~GstPlayer() override {
    post(Command::of(Command::quit));
    worker_.join();
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_object_unref(playbin_);
  }
  GstPlayer(const GstPlayer &) = delete;
  GstPlayer &operator=(const GstPlayer &) = delete;

  void set_gain(double linear) override { g_object_set(playbin_, "volume", linear, nullptr); }

  std::optional<std::int64_t> position_ms() const override {
    if (!loaded_.load()) return std::nullopt;
    gint64 pos = 0;
    if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &pos) || pos < 0) return std::nullopt;
    return pos / GST_MSECOND;
  }
  std::string error() const override {
    MutexLock lock(mu_);
    return error_;
  }

 private:
  static void on_source_setup(GstElement *, GstElement *source, gpointer self) {
    auto *player = static_cast<GstPlayer *>(self);
    std::string bearer;
    {
      MutexLock lock(player->mu_);
      bearer = player->bearer_;
    }
    if (bearer.empty() || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "extra-headers")) return;
    const std::string value = "Bearer " + bearer;
    GstStructure *headers =
        gst_structure_new("extra-headers", "Authorization", G_TYPE_STRING, value.c_str(), nullptr);
    g_object_set(source, "extra-headers", headers, nullptr);
    gst_structure_free(headers);
  }

  void fail(const std::string &why) {
    {
      MutexLock lock(mu_);
      error_ = why;
    }
    gst_element_set_state(playbin_, GST_STATE_NULL);
    loaded_ = false;
    playing_ = false;
  }

  // Waits for the pipeline to settle after a state change or a flushing seek; false when it failed, took
  // too long, or a newer load or stop came in.
  bool settle() {
    const auto until = Clock::now() + OPEN_LIMIT;
    while (Clock::now() < until) {
      const GstStateChangeReturn r = gst_element_get_state(playbin_, nullptr, nullptr, 100 * GST_MSECOND);
      if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return true;
      if (r == GST_STATE_CHANGE_FAILURE) {
        drain_bus();
        if (error().empty()) fail("the track could not be opened");
        return false;
      }
      if (drain_bus() || superseded()) return false;
    }
    fail("the track did not open in time");
    return false;
  }

  // Plays from where the pipeline stands, then brings the sound in line with the asked position.
  void start_playing(const Command &c) {
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
    if (!settle()) return;
    playing_ = true;
    line_up(c);
  }

  // Starting to play takes the sink a moment the shared timeline does not wait for, and each seek costs
  // a little more. Once the sound runs, the player compares where it is with where the others are and
  // makes up the difference with a seek that aims as far ahead as the last seek took, a couple of times
  // at most. A call that arrives meanwhile comes first.
  void line_up(const Command &c) {
    for (int attempt = 0; attempt < LINE_UP_TRIES; ++attempt) {
      if (!idle_for(LINE_UP_SETTLE)) return;
      gint64 pos = 0;
      if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &pos) || pos < 0) continue;
      const std::int64_t off = pos / GST_MSECOND - c.position_now();
      if (std::llabs(off) <= LINE_UP_CLOSE_MS) return;
      const auto started = Clock::now();
      if (!seek_to(c.position_now() + seek_cost_ms_)) return;
      seek_cost_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    }
  }

  // Waits `span` unless a call comes in first (false then).
  bool idle_for(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    return queue_.idle_until(until);
  }

  // A refused seek ends the track with an error: playing it from anywhere else would be out of step
  // with the others without anyone knowing.
  bool seek_to(std::int64_t position_ms) {
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek_simple(playbin_, GST_FORMAT_TIME, flags,
                                 std::max<std::int64_t>(0, position_ms) * GST_MSECOND)) {
      drain_bus();
      if (error().empty()) fail("the track cannot be played from the channel's position");
      return false;
    }
    return settle();
  }

  void apply(const Command &c) {
    switch (c.kind) {
      case Command::load: {
        gst_element_set_state(playbin_, GST_STATE_NULL);
        loaded_ = false;
        playing_ = false;
        {
          MutexLock lock(mu_);
          bearer_ = c.bearer;
          error_.clear();
        }
        g_object_set(playbin_, "uri", c.url.c_str(), nullptr);
        if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
          drain_bus();
          if (error().empty()) fail("the track could not be opened");
          return;
        }
        if (!settle()) return;
        loaded_ = true;
        if (!seek_to(c.position_now())) return;
        if (c.play) start_playing(c);
        break;
      }
      case Command::resume:
        if (!loaded_) return;
        if (!seek_to(c.position_now())) return;
        start_playing(c);
        break;
      case Command::pause:
        if (!loaded_) return;
        gst_element_set_state(playbin_, GST_STATE_PAUSED);
        playing_ = false;
        break;
      case Command::seek:
        if (!loaded_) return;
        seek_to(c.position_now());
        break;
      case Command::stop:
        gst_element_set_state(playbin_, GST_STATE_NULL);
        loaded_ = false;
        playing_ = false;
        break;
      case Command::quit:
        break;
    }
  }

  // Errors and the end of the stream; true when the track failed.
  bool drain_bus() {
    GstBus *bus = gst_element_get_bus(playbin_);
    bool failed = false;
    while (GstMessage *m =
               gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        fail(err ? err->message : "the track could not be played");
        if (err) g_error_free(err);
        failed = true;
      } else {
        playing_ = false;  // the end: the hub moves the queue on
      }
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    return failed;
  }

  void run() {
    for (;;) {
      std::optional<Command> c = queue_.take(Clock::now() + std::chrono::milliseconds(200));
      if (!c) {
        drain_bus();  // an error or the end may arrive while nothing is asked
        continue;
      }
      if (c->kind == Command::quit) return;
      apply(*c);
      drain_bus();
    }
  }

  GstElement *const playbin_;
  mutable Mutex mu_;
  std::string bearer_ GUARDED_BY(mu_);
  std::string error_ GUARDED_BY(mu_);
  std::int64_t seek_cost_ms_ = 0;  // what the last lining-up seek took; worker thread only
  std::atomic<bool> loaded_{false};
  std::thread worker_;
};

}  // namespace

std::unique_ptr<MusicPlayer> make_music_player(std::string *error) {
  if (!gst_ready(error)) return nullptr;
  GstElement *playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) {
    if (error) *error = "GStreamer's playbin is missing (gstreamer1.0-plugins-base)";
    return nullptr;
  }
  return std::make_unique<GstPlayer>(playbin);
}

}  // namespace veskar::overlay::music
