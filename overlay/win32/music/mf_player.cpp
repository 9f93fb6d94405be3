// The music player on Windows: the track fetched whole with WinHTTP, decoded to float PCM by a Media
// Foundation source reader over an in-memory byte stream, and rendered through a WASAPI shared-mode
// stream with the player's gain applied to the samples. One worker thread (in the COM multithreaded
// apartment) owns every COM object and takes the calls in order; the other threads see only atomics,
// the call queue (its own lock), the error text under mu_, and the heard position under position_mu_.
#include <windows.h>
// Media Foundation before the audio client: the other order defines the kernel-streaming types twice.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
// The audio client and the device list, after Media Foundation.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "core/music/queued_player.h"
#include "veskar/com_ptr.h"
#include "veskar/thread_annotations.h"
#include "veskar/utf.h"
#include "win32/music/track_fetch_win32.h"

// In mfplat.dll and its import library, not in the cross compiler's headers.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream *stream, IMFByteStream **byte_stream);

namespace veskar::overlay::music {
namespace {

using Clock = std::chrono::steady_clock;

// The shared-mode buffer asked for: long enough that a late wake of the worker never starves the
// device, short enough that a volume change is heard at once.
constexpr REFERENCE_TIME BUFFER_100NS = 1000000;  // 100 ms
// How often the worker tops the buffer up while playing, and looks for work while idle.
constexpr auto PLAYING_TICK = std::chrono::milliseconds(10);
constexpr auto IDLE_TICK = std::chrono::milliseconds(200);
// A start whose first samples took longer than this to decode begins where the shared position has got to
// meanwhile.
constexpr std::int64_t CATCH_UP_MS = 20;
// A device that keeps going away is given up after this many new outputs for one track.
constexpr int MAX_REOPENS = 10;
// A reader adds at most this to the last clock reading, so a stalled device is not taken for playing.
constexpr std::int64_t MAX_EXTRAPOLATION_100NS = 1000000;  // 100 ms

// The performance counter in 100 ns units, the unit IAudioClock::GetPosition gives its reading's time in.
std::int64_t qpc_now_100ns() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);  // cannot fail since Windows XP
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart / frequency * 10000000 + now.QuadPart % frequency * 10000000 / frequency;
}

// Memory the COM task allocator handed over.
template <class T>
struct TaskMem {
  T *p = nullptr;
  ~TaskMem() { CoTaskMemFree(p); }
};

// A failed call inside the worker; it never leaves the worker, where it becomes the player's error.
struct Failed {
  std::string what;
  HRESULT hr = E_FAIL;
};

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void check(HRESULT hr, const char *call) {
  if (FAILED(hr)) throw Failed{std::string(call) + " failed (" + hex(hr) + ")", hr};
}

// One open track and its output stream: worker-thread only.
struct Track {
  ComPtr<IMFSourceReader> reader;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioRenderClient> render;
  ComPtr<IAudioClock> clock;
  UINT32 buffer_frames = 0;
  UINT32 channels = 0;
  UINT32 rate = 0;
  UINT64 clock_frequency = 1;
  int reopens = 0;             // outputs opened again after their device went away
  bool started = false;        // the client runs
  bool ended = false;          // the reader gave its last sample
  std::vector<float> pending;  // decoded samples not yet in the device's buffer
  std::size_t pending_at = 0;
  // Where the current segment (since the last seek) began in the track, and the device clock then.
  std::int64_t base_ms = 0;
  UINT64 clock_origin = 0;
  // After a seek: the target, so samples before it (a reader lands on a block boundary) are dropped.
  std::optional<std::int64_t> trim_to_100ns;

  ~Track() {
    // Nothing is left to do when this fails: the client's release ends the stream anyway.
    if (client && started) client->Stop();
  }
};

class MfPlayer final : public QueuedPlayer {
 public:
  // Waits for the worker to start COM and Media Foundation; *error says why when they did not.
  explicit MfPlayer(std::string *error) {
    std::promise<std::string> started;
    auto result = started.get_future();
    worker_ = std::thread([this, &started] { run(started); });
    startup_error_ = result.get();
    if (error) *error = startup_error_;
  }
  bool ready() const { return startup_error_.empty(); }
  ~MfPlayer() override {
    post(Command::of(Command::quit));
    worker_.join();
  }
  MfPlayer(const MfPlayer &) = delete;
  MfPlayer &operator=(const MfPlayer &) = delete;

  void set_gain(double linear) override { gain_ = static_cast<float>(linear < 0 ? 0 : linear); }

  std::optional<std::int64_t> position_ms() const override {
    if (!loaded_.load()) return std::nullopt;
    MutexLock lock(position_mu_);
    std::int64_t at = heard_.heard_100ns;
    if (heard_.moving)
      at += std::clamp<std::int64_t>(qpc_now_100ns() - heard_.at_100ns, 0, MAX_EXTRAPOLATION_100NS);
    return at / 10000;
  }
  std::string error() const override {
    MutexLock lock(mu_);
    return error_;
  }

 private:
  void fail(const std::string &why) {
    {
      MutexLock lock(mu_);
      error_ = why;
    }
    drop();
  }

  void drop() {
    loaded_ = false;
    playing_ = false;
    track_.reset();
  }

  void open(const Command &c) {
    FetchedTrack fetched;
    const std::string why = fetch_track(
        c.url, c.bearer, [this] { return superseded(); }, &fetched);
    if (!why.empty()) {
      if (!superseded()) fail(why);
      return;
    }
    auto t = std::make_unique<Track>();

    // The downloaded bytes as a Media Foundation byte stream. Its content type and the address let the
    // source resolver pick the container's handler without guessing from the bytes alone.
    ComPtr<IStream> memory;
    *memory.put() = SHCreateMemStream(fetched.bytes.data(), static_cast<UINT>(fetched.bytes.size()));
    if (!memory) throw Failed{"SHCreateMemStream failed"};
    fetched.bytes = {};
    ComPtr<IMFByteStream> stream;
    check(MFCreateMFByteStreamOnStream(memory.get(), stream.put()), "MFCreateMFByteStreamOnStream");
    ComPtr<IMFAttributes> stream_attributes;
    if (SUCCEEDED(stream->QueryInterface(IID_IMFAttributes, stream_attributes.put_void()))) {
      if (!fetched.content_type.empty())
        check(stream_attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE,
                                           utf8_to_wide(fetched.content_type).c_str()),
              "IMFAttributes::SetString(content type)");
      check(stream_attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, utf8_to_wide(c.url).c_str()),
            "IMFAttributes::SetString(origin)");
    }
    {
      const HRESULT hr = MFCreateSourceReaderFromByteStream(stream.get(), nullptr, t->reader.put());
      if (FAILED(hr))
        throw Failed{"the track could not be decoded (MFCreateSourceReaderFromByteStream: " + hex(hr) + ")"};
    }
    check(t->reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE),
          "IMFSourceReader::SetStreamSelection(all)");
    {
      const HRESULT hr =
          t->reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM), TRUE);
      if (FAILED(hr)) throw Failed{"the track has no audio (" + hex(hr) + ")"};
    }

    // The output: the default device in shared mode, at its mix format's rate and channel count, so
    // the engine mixes without converting; the reader converts the track to that when it can.
    TaskMem<WAVEFORMATEX> mix;
    activate_default_output(*t, &mix);
    if (!set_reader_output(*t, mix.p->nSamplesPerSec, mix.p->nChannels))
      set_reader_output(*t, 0, 0);  // it cannot: the track's own format, which the engine converts
    ComPtr<IMFMediaType> chosen;
    check(
        t->reader->GetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM), chosen.put()),
        "IMFSourceReader::GetCurrentMediaType");
    check(chosen->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &t->rate), "reading the decoded rate");
    check(chosen->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &t->channels), "reading the decoded channels");
    if (t->rate == 0 || t->channels == 0) throw Failed{"the track's decoded format is empty"};
    start_output(*t, *mix.p);
    track_ = std::move(t);
  }

  // The default render device's client, and its mix format.
  static void activate_default_output(Track &t, TaskMem<WAVEFORMATEX> *mix) {
    ComPtr<IMMDeviceEnumerator> devices;
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                           devices.put_void()),
          "CoCreateInstance(MMDeviceEnumerator)");
    ComPtr<IMMDevice> device;
    check(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), "GetDefaultAudioEndpoint");
    check(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, t.client.put_void()),
          "IMMDevice::Activate(IAudioClient)");
    check(t.client->GetMixFormat(&mix->p), "IAudioClient::GetMixFormat");
  }

  // The client's stream in the decoded format (float, t.rate, t.channels), its buffer and clock.
  static void start_output(Track &t, const WAVEFORMATEX &mix) {
    const DWORD flags = t.rate == mix.nSamplesPerSec && t.channels == mix.nChannels
                            ? 0
                            : AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = static_cast<WORD>(t.channels);
    format.Format.nSamplesPerSec = t.rate;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = static_cast<WORD>(4 * t.channels);
    format.Format.nAvgBytesPerSec = t.rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof format - sizeof format.Format;
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = t.channels == mix.nChannels && mix.wFormatTag == WAVE_FORMAT_EXTENSIBLE
                               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(&mix)->dwChannelMask
                           : t.channels == 1 ? SPEAKER_FRONT_CENTER
                           : t.channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT
                                             : 0;  // unknown layout: the engine maps the channels in order
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    check(t.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_100NS, 0, &format.Format, nullptr),
          "IAudioClient::Initialize");
    check(t.client->GetBufferSize(&t.buffer_frames), "IAudioClient::GetBufferSize");
    check(t.client->GetService(__uuidof(IAudioRenderClient), t.render.put_void()),
          "IAudioClient::GetService(IAudioRenderClient)");
    check(t.client->GetService(__uuidof(IAudioClock), t.clock.put_void()),
          "IAudioClient::GetService(IAudioClock)");
    check(t.clock->GetFrequency(&t.clock_frequency), "IAudioClock::GetFrequency");
    if (t.clock_frequency == 0) throw Failed{"the audio clock has no frequency"};
  }

  // The device went away (unplugged, or its server ended): the track goes on from where it was heard
  // on whatever is the default device now. False when there is none.
  bool reopen_output() {
    Track &t = *track_;
    if (++t.reopens > MAX_REOPENS) return false;
    const bool was_playing = playing_;
    // Where the sound would be had it not stopped: the others kept playing meanwhile.
    std::int64_t at = 0;
    {
      MutexLock lock(position_mu_);
      at = (heard_.heard_100ns + (heard_.moving ? qpc_now_100ns() - heard_.at_100ns : 0)) / 10000;
    }
    t.render.reset();
    t.clock.reset();
    t.client.reset();
    t.started = false;
    try {
      TaskMem<WAVEFORMATEX> mix;
      activate_default_output(t, &mix);
      start_output(t, *mix.p);
      seek_to(at);
      if (was_playing) start();
      return true;
    } catch (const Failed &) {
      return false;
    }
  }

  // Asks the reader for float samples at `rate` and `channels` (0: the track's own); false when it
  // cannot give that.
  static bool set_reader_output(Track &t, UINT32 rate, UINT32 channels) {
    ComPtr<IMFMediaType> type;
    check(MFCreateMediaType(type.put()), "MFCreateMediaType");
    check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "IMFMediaType::SetGUID(major)");
    check(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float), "IMFMediaType::SetGUID(subtype)");
    check(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32), "IMFMediaType::SetUINT32(bits)");
    if (rate && channels) {
      check(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate), "IMFMediaType::SetUINT32(rate)");
      check(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels), "IMFMediaType::SetUINT32(channels)");
      check(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4 * channels), "IMFMediaType::SetUINT32(block)");
      check(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 4 * channels * rate),
            "IMFMediaType::SetUINT32(bytes)");
    }
    const HRESULT hr = t.reader->SetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM),
                                                     nullptr, type.get());
    if (rate && channels) return SUCCEEDED(hr);
    if (FAILED(hr))
      throw Failed{"the track cannot be decoded to PCM (IMFSourceReader::SetCurrentMediaType: " + hex(hr) +
                   ")"};
    return true;
  }

  // Moves the reader and the output to position_ms: the device's buffer emptied, the first samples
  // decoded into it, the clock's origin taken for the heard position.
  void seek_to(std::int64_t position_ms) {
    Track &t = *track_;
    if (position_ms < 0) position_ms = 0;
    if (t.started) {
      check(t.client->Stop(), "IAudioClient::Stop");
      t.started = false;
    }
    check(t.client->Reset(), "IAudioClient::Reset");
    PROPVARIANT at;
    PropVariantInit(&at);
    at.vt = VT_I8;
    at.hVal.QuadPart = position_ms * 10000;
    check(t.reader->SetCurrentPosition(GUID_NULL, at), "IMFSourceReader::SetCurrentPosition");
    t.pending.clear();
    t.pending_at = 0;
    t.ended = false;
    t.trim_to_100ns = position_ms * 10000;
    t.base_ms = position_ms;
    UINT64 qpc = 0;
    check(t.clock->GetPosition(&t.clock_origin, &qpc), "IAudioClock::GetPosition");
    fill();
    publish(t.base_ms * 10000, qpc_now_100ns(), false);
  }

  void start() {
    Track &t = *track_;
    if (!t.started) {
      check(t.client->Start(), "IAudioClient::Start");
      t.started = true;
    }
    playing_ = true;
  }

  // Decodes the next samples into t.pending; false at the end of the track.
  bool decode() {
    Track &t = *track_;
    for (;;) {
      DWORD flags = 0;
      LONGLONG time = 0;
      ComPtr<IMFSample> sample;
      check(t.reader->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM), 0, nullptr, &flags,
                                 &time, sample.put()),
            "IMFSourceReader::ReadSample");
      if (flags & MF_SOURCE_READERF_ERROR) throw Failed{"the track could not be decoded further"};
      if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return false;
      if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
        // The output stream was made for one rate and channel count; a track that changes them midway
        // is not played on in the wrong one.
        ComPtr<IMFMediaType> type;
        check(t.reader->GetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM),
                                            type.put()),
              "IMFSourceReader::GetCurrentMediaType");
        UINT32 rate = 0, channels = 0;
        check(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate), "reading the decoded rate");
        check(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels), "reading the decoded channels");
        if (rate != t.rate || channels != t.channels) throw Failed{"the track changes its format midway"};
      }
      if (!sample) continue;  // a gap in the stream
      ComPtr<IMFMediaBuffer> buffer;
      check(sample->ConvertToContiguousBuffer(buffer.put()), "IMFSample::ConvertToContiguousBuffer");
      BYTE *data = nullptr;
      DWORD bytes = 0;
      check(buffer->Lock(&data, nullptr, &bytes), "IMFMediaBuffer::Lock");
      // Unlocked when this pass ends, also when the copy runs out of memory; an Unlock that failed
      // would leave nothing to undo, the buffer being released right after.
      struct Unlock {
        IMFMediaBuffer *buffer;
        ~Unlock() { buffer->Unlock(); }
      } unlock{buffer.get()};
      const auto *samples = reinterpret_cast<const float *>(data);
      std::size_t frames = bytes / (4 * t.channels), skip = 0;
      if (t.trim_to_100ns) {
        if (time < *t.trim_to_100ns)
          skip = std::min<std::size_t>(
              frames, static_cast<std::size_t>((*t.trim_to_100ns - time) * t.rate / 10000000));
        else
          t.base_ms = time / 10000;  // the track resumes later than asked (a gap): the heard position says so
        if (skip < frames) t.trim_to_100ns.reset();
      }
      if (t.pending_at == t.pending.size()) {
        t.pending.clear();
        t.pending_at = 0;
      }
      t.pending.insert(t.pending.end(), samples + skip * t.channels, samples + frames * t.channels);
      if (t.pending_at < t.pending.size()) return true;
    }
  }

  // Tops the device's buffer up with decoded samples at the player's gain.
  void fill() {
    Track &t = *track_;
    UINT32 padding = 0;
    check(t.client->GetCurrentPadding(&padding), "IAudioClient::GetCurrentPadding");
    UINT32 room = t.buffer_frames - padding;
    while (room > 0) {
      if (t.pending_at == t.pending.size()) {
        if (t.ended || !decode()) {
          t.ended = true;
          return;
        }
      }
      const UINT32 frames =
          std::min<UINT32>(room, static_cast<UINT32>((t.pending.size() - t.pending_at) / t.channels));
      BYTE *out = nullptr;
      check(t.render->GetBuffer(frames, &out), "IAudioRenderClient::GetBuffer");
      const float gain = gain_.load();
      auto *dst = reinterpret_cast<float *>(out);
      const float *src = t.pending.data() + t.pending_at;
      for (std::size_t i = 0, n = std::size_t{frames} * t.channels; i < n; ++i) dst[i] = src[i] * gain;
      check(t.render->ReleaseBuffer(frames, 0), "IAudioRenderClient::ReleaseBuffer");
      t.pending_at += std::size_t{frames} * t.channels;
      room -= frames;
    }
  }

  // While playing: the buffer topped up, the heard position published, the end noticed.
  void pump() {
    Track &t = *track_;
    fill();
    publish_position();
    if (t.ended && t.pending_at == t.pending.size()) {
      UINT32 padding = 0;
      check(t.client->GetCurrentPadding(&padding), "IAudioClient::GetCurrentPadding");
      if (padding == 0) {  // the last sample has been played: the hub moves the queue on
        check(t.client->Stop(), "IAudioClient::Stop");
        t.started = false;
        playing_ = false;
        publish_position();
      }
    }
  }

  void pause_here() {
    Track &t = *track_;
    if (t.started) {
      check(t.client->Stop(), "IAudioClient::Stop");
      t.started = false;
    }
    if (playing_) publish_position();
    playing_ = false;
  }

  // The heard position: the segment's start plus what the device clock says has been played since.
  // The clock's reading carries the moment it was true, so a reader between two readings can add the
  // time since while the sound moves on.
  void publish_position() {
    Track &t = *track_;
    UINT64 at = 0, qpc = 0;
    check(t.clock->GetPosition(&at, &qpc), "IAudioClock::GetPosition");
    const auto since = at > t.clock_origin ? at - t.clock_origin : 0;
    const auto heard = t.base_ms * 10000 + static_cast<std::int64_t>(since * 10000000 / t.clock_frequency);
    publish(heard, static_cast<std::int64_t>(qpc), t.started);
  }

  void publish(std::int64_t heard_100ns, std::int64_t at_100ns, bool moving) {
    MutexLock lock(position_mu_);
    heard_ = {heard_100ns, at_100ns, moving};
  }

  void apply(const Command &c) {
    switch (c.kind) {
      case Command::load:
        drop();
        {
          MutexLock lock(mu_);
          error_.clear();
        }
        open(c);
        if (!track_) return;
        {
          const std::int64_t first = c.position_now();
          seek_to(first);
          loaded_ = true;
          if (c.play) {
            // Opening the first samples cost time the others kept playing through: catch up.
            if (c.position_now() - first > CATCH_UP_MS) seek_to(c.position_now());
            start();
          }
        }
        break;
      case Command::resume:
        if (!track_) return;
        seek_to(c.position_now());
        start();
        break;
      case Command::pause:
        if (!track_) return;
        pause_here();
        break;
      case Command::seek:
        if (!track_) return;
        seek_to(c.position_now());
        if (playing_) start();
        break;
      case Command::stop:
        drop();
        break;
      case Command::quit:
        break;
    }
  }

  void run(std::promise<std::string> &started) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT mf = SUCCEEDED(com) ? MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET) : com;
    if (FAILED(mf)) {
      started.set_value(std::string(FAILED(com) ? "CoInitializeEx" : "MFStartup") + " failed (" + hex(mf) +
                        ")");
      if (SUCCEEDED(com)) CoUninitialize();
      // The owner sends quit at once; nothing else is taken.
      queue_.wait_for_quit();
      return;
    }
    started.set_value({});
    for (;;) {
      std::optional<Command> c = queue_.take(Clock::now() + (playing_ ? PLAYING_TICK : IDLE_TICK));
      if (c && c->kind == Command::quit) break;
      try {
        if (c) apply(*c);
        if (track_ && playing_) pump();
      } catch (const Failed &f) {
        if (f.hr != AUDCLNT_E_DEVICE_INVALIDATED || !track_) {
          fail(f.what);
        } else if (!reopen_output()) {
          fail("the audio device went away and no other one plays (" + f.what + ")");
        }
      } catch (const std::exception &e) {  // out of memory while decoding
        fail(e.what());
      }
    }
    track_.reset();  // before Media Foundation and COM go
    MFShutdown();
    CoUninitialize();
  }

  mutable Mutex mu_;
  std::string error_ GUARDED_BY(mu_);
  std::unique_ptr<Track> track_;  // the worker's
  std::atomic<bool> loaded_{false};
  struct Heard {
    std::int64_t heard_100ns = 0;  // the position in the track...
    std::int64_t at_100ns = 0;     // ...at this performance-counter time
    bool moving = false;           // the device was playing then
  };
  mutable Mutex position_mu_;
  Heard heard_ GUARDED_BY(position_mu_);
  std::atomic<float> gain_{1.0f};
  std::string startup_error_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<MusicPlayer> make_music_player(std::string *error) {
  auto player = std::make_unique<MfPlayer>(error);
  if (!player->ready()) return nullptr;
  return player;
}

}  // namespace veskar::overlay::music
