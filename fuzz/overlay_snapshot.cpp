// Snapshot bytes as the reader gets them: the 4-byte length, then the text, parsed and pushed through
// everything that consumes a view (preferences, speaking times, rows).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/local_audio.h"
#include "core/plugin_reader.h"
#include "core/plugin_view.h"
#include "core/rows.h"

using namespace veskar::overlay;

namespace {
struct Prefs : PersonPrefs {
  explicit Prefs(const LocalAudio &audio) : audio_(audio) {}
  // The key "name:" has a nickname that is set but empty, other keys have none.
  const std::string *nickname(const std::string &key, const std::string &) const override {
    return key == "name:" ? &empty_ : nullptr;
  }
  // Taking 1 from a remainder of 0 wraps in size_t and becomes -1 as an int, so ranks run from -1
  // to 1: "name:" has 5 characters, and 5 % 3 - 1 = 1.
  int priority_rank(const std::string &key, const std::string &) const override { return key.size() % 3 - 1; }
  AudioPreference audio(const std::string &key) const override { return audio_.preference(key); }
  const LocalAudio &audio_;
  const std::string empty_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // frame_length gets a bare pointer without a size, so shorter inputs must skip it.
  if (size >= 4) {
    std::string error;
    (void)frame_length(reinterpret_cast<const char *>(data), error);
  }
  // The first four bytes stay in the text, so one input serves both as length and as snapshot.
  const std::string text(reinterpret_cast<const char *>(data), size);
  auto snap = parse_snapshot(text);
  if (!snap) return 0;
  (void)talking_now(snap->view);
  int sent = 0;
  LocalAudio audio([&](std::string_view, std::uint32_t, int) { ++sent; }, nullptr);
  audio.load({{"name:", {{"mute", true}, {"db", 3}}}});
  audio.on_view(snap->view);
  const Prefs prefs(audio);
  SpeakTracker tracker;
  tracker.update(snap->view, 0);
  Settings settings;
  // The input's parity picks the setting, which leaves its bytes whole for the parser.
  settings.active_only = size % 2 == 0;
  const RowModel rows = build_rows(snap->view, settings, prefs, tracker, 1000);
  (void)next_row_change(snap->view, settings, tracker, 1000);
  for (const auto &row : rows.local) {
    audio.set_mute(row.id, !row.muted);
    audio.step_volume(row.id, -31);
  }
  return 0;
}
