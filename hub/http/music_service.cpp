/*
 * Keeps each channel's music stored, moving and backed by audio files. Changes take one path: an
 * edit runs inside the storage, and only if it altered something does the result go to the live
 * state and the other instances. Uploads, skips and the timer all use that path. The timer runs on
 * the network loop and hands whatever touches the storage or the disk to the blocking pool.
 * start() fills the live state before the first tick, which looks there for tracks that have
 * ended.
 */
#include "http/music_service.h"

#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/log.h"
#include "core/secrets.h"
#include "media/audio_probe.h"

namespace veskar::hub {

namespace fs = std::filesystem;

MusicService::MusicService(boost::asio::io_context &io, boost::asio::thread_pool &blocking, Storage &storage,
                           LiveState &live, std::string media_dir)
    : io_(io),
      blocking_(blocking),
      storage_(storage),
      live_(live),
      media_dir_(std::move(media_dir)),
      timer_(io) {}

void MusicService::start() {
  fs::create_directories(media_dir_);
  for (const auto &m : storage_.music_channels()) live_.music_changed(m);
  // Called for its side effect: it fills the cached limit, so the network threads' check of
  // Content-Length knows the clan's setting before the first upload.
  max_upload_bytes();
  tick();
}

void MusicService::stop() {
  // The flag is set before the cancel is posted: a tick whose wait had already ended gets no error
  // from cancel(), and only the flag keeps it from arming the timer again.
  stopped_ = true;
  boost::asio::post(io_, [this] { timer_.cancel(); });
}

void MusicService::tick() {
  timer_.expires_after(std::chrono::milliseconds(TICK_MS));
  timer_.async_wait([this](const boost::system::error_code &ec) {
    if (ec || stopped_) return;
    // The exchange comes last, so the flag is taken only when a job is really posted to clear it.
    // While one round is still running, later ticks post no second one.
    if (!live_.music_due(hub_clock_ms()).empty() && !advancing_.exchange(true))
      boost::asio::post(blocking_, [this] { advance_due(); });
    // Once a minute: files no track uses, and uploads that never finished.
    if (++ticks_ % (60000 / TICK_MS) == 0)
      boost::asio::post(blocking_, [this] {
        // At 250 ms a tick this runs on every 240th. The exception is caught here because one
        // leaving a thread pool's handler would end the process.
        try {
          sweep(600);
        } catch (const std::exception &e) {
          log_error("music", e.what());
        }
      });
    tick();
  });
}

void MusicService::advance_due() {
  try {
    // One clock reading serves the whole round, so the search for due channels and every advance
    // agree on the time.
    const int64_t now = hub_clock_ms();
    for (const auto &channel : live_.music_due(now))
      apply(channel, [now](ChannelMusic &m) {
        music_advance(m, now);
        return MusicError::none;
      });
  } catch (const std::exception &e) {
    log_error("music", e.what());
  }
  // Outside the try, so a failed round also clears the flag and the next tick can start another.
  advancing_ = false;
}

// The edit works on the state the storage hands it, not on the live copy. An edit that changes
// nothing is returned to the caller but not broadcast.
MusicChange MusicService::apply(const std::string &channel,
                                const std::function<MusicError(ChannelMusic &)> &edit) {
  MusicChange change = storage_.change_music(channel, edit);
  if (change.changed) {
    live_.music_changed(change.music);
    live_.announce(ClusterEvent{ClusterEvent::Kind::music, change.music.channel_id});
  }
  return change;
}

// A missing setting or one that is not a number leaves the default of 50 MB, which is 50 * 1024 *
// 1024 = 52428800 bytes.
int64_t MusicService::max_upload_bytes() {
  int64_t mb = DEFAULT_MAX_UPLOAD_MB;
  if (auto v = storage_.setting("music_max_upload_mb")) {
    try {
      mb = std::stoll(*v);
    } catch (...) {
    }
  }
  max_upload_ = mb * 1024 * 1024;
  return max_upload_;
}

// Size and permission are checked before anything touches the disk. Refusals the uploader can
// understand come back as UploadRefused; a media folder that cannot be written throws.
std::variant<MusicTrack, UploadRefused> MusicService::add_upload(const std::string &bytes,
                                                                 const std::string &file_name,
                                                                 const std::string &channel,
                                                                 const MusicActor &who,
                                                                 const std::string &who_name) {
  const int64_t limit = max_upload_bytes();
  if (static_cast<int64_t>(bytes.size()) > limit)
    return UploadRefused{
        413, "The file is larger than the clan's limit of " + std::to_string(limit / (1024 * 1024)) + " MB."};
  if (!music_may(MusicAction::add, who, nullptr))
    return UploadRefused{403, "Only members in the channel " + channel + " add music to it."};
  // Checked where it will stay: a random name first, the digest's once it is known to be audio.
  const std::string temp = media_dir_ + "/.upload-" + random_token();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out a full disk here, before the file is probed, and the partial file is
    // removed.
    if (!out.flush()) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("cannot write to the media folder " + media_dir_);
    }
  }
  auto probed = probe_audio(temp);
  if (auto *no = std::get_if<AudioRefusal>(&probed)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return UploadRefused{
        415,
        "This is not an audio file the hub can read (MP3, Ogg Vorbis, Opus, FLAC, M4A/AAC or "
        "WAV): " +
            no->reason + "."};
  }
  const AudioInfo &info = std::get<AudioInfo>(probed);
  MusicTrack t;
  t.file = token_digest(bytes) + "." + info.extension;
  t.size = static_cast<int64_t>(bytes.size());
  t.content_type = info.content_type;
  t.duration_ms = info.duration_ms;
  t.title = info.title;
  // Without a title in the file its name serves: "My Song.mp3" gives "My Song".
  if (t.title.empty()) {
    std::string base = fs::path(file_name).stem().string();
    t.title = clean_text(base, 200);
    if (t.title.empty()) t.title = "Untitled";
  }
  t.artist = info.artist;
  t.added_by = who.member_id;
  t.added_by_name = who_name;
  // The same bytes uploaded again are the same file; the rename also refreshes its age for the sweep.
  std::error_code ec;
  // The temporary file lies in the same folder, so the rename stays on one file system and the
  // final name never shows a half-written file.
  fs::rename(temp, media_dir_ + "/" + t.file, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot keep the upload in the media folder " + media_dir_);
  }
  const int64_t now = hub_clock_ms();
  // If the queue refuses the track, the file stays behind; the sweep takes it once it is old
  // enough and no track uses it.
  MusicChange change = apply(channel, [&](ChannelMusic &m) { return music_add(m, t, who, now); });
  if (change.error == MusicError::queue_full)
    return UploadRefused{
        409, "The queue of " + channel + " is full (" + std::to_string(MUSIC_QUEUE_MAX) + " tracks)."};
  if (change.error != MusicError::none) return UploadRefused{403, "Not allowed for your role."};
  // The new track is the last one of the state.
  return change.music.queue.empty() ? *change.music.now : change.music.queue.back();
}

int MusicService::sweep(int64_t min_age_s) {
  const auto used_list = storage_.music_files_in_use();
  const std::set<std::string> used(used_list.begin(), used_list.end());
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(min_age_s);
  int removed = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(media_dir_, ec)) {
    std::error_code e;
    if (!entry.is_regular_file(e) || used.count(entry.path().filename().string())) continue;
    // The list of used files was read before the folder, so a file queued since then is missing
    // from it. Its recent write time is what keeps it.
    if (entry.last_write_time(e) > cutoff) continue;
    if (fs::remove(entry.path(), e)) ++removed;
  }
  return removed;
}

}  // namespace veskar::hub
