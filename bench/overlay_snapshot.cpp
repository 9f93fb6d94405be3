// Parse and apply one 1,000-user snapshot: parsing, replacing the shared view, running the preferences
// over it and building the rows the window draws, as one snapshot costs the application.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/local_audio.h"
#include "core/plugin_view.h"
#include "core/rows.h"
#include "core/shared_view.h"
#include "overlay_snapshot_text.h"

using namespace veskar::overlay;

namespace {
// The preferences as the application feeds them: the stored audio choices, no nicknames or priorities.
struct Prefs : PersonPrefs {
  explicit Prefs(const LocalAudio &audio) : audio_(audio) {}
  const std::string *nickname(const std::string &, const std::string &) const override { return nullptr; }
  int priority_rank(const std::string &, const std::string &) const override { return -1; }
  AudioPreference audio(const std::string &key) const override { return audio_.preference(key); }
  // Held by reference, so the LocalAudio must outlive this object.
  const LocalAudio &audio_;
};
}  // namespace

// Feeds the same text 300 times through one set of objects, so every round after the first
// replaces an existing view. A text that does not parse ends the run with 1.
int main() {
  const std::string text = bench_snapshot_text(1000, 20);
  SharedView client;
  SpeakTracker tracker;
  RowModel rows;
  const Settings settings;
  int sent = 0;
  // Commands are only counted here; the total over all rounds is printed at the end.
  LocalAudio audio([&](std::string_view, std::uint32_t, int) { ++sent; }, nullptr);
  nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
  for (int i = 1000; i < 1100; ++i) prefs["name:Player" + std::to_string(i)] = {{"mute", false}, {"db", 3}};
  audio.load(prefs);
  const Prefs person_prefs(audio);

  std::vector<double> us, parse_us;
  for (int round = 0; round < 300; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto snap = parse_snapshot(text);
    if (!snap) return 1;
    parse_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Moves the view out of the parsed result, so snap->view must not be read after this.
    client.replace_view(std::move(snap->view));
    const auto view = client.snapshot();
    // Runs before build_rows, which reads the audio choices through person_prefs and the speaking
    // state from tracker.
    audio.on_view(view);
    // The time is simulated, 100 further each round (0 up to 29900), so it does not depend on how
    // fast the rounds run.
    tracker.update(*view, round * 100);
    rows = build_rows(*view, settings, person_prefs, tracker, round * 100);
    (void)talking_now(*view);
    // Counted from t0, so the total includes the parsing that parse_us also records alone.
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The percentiles below index the sorted samples: with 300 rounds the median is element 150 and
  // p95 is element 285.
  std::sort(us.begin(), us.end());
  std::sort(parse_us.begin(), parse_us.end());
  std::printf(
      "overlay snapshot: %zu bytes, 1000 users (20 in the local channel), parse+apply median %.0f us (min "
      "%.0f, p95 %.0f; "
      "target <= 2000 us), of which parsing median %.0f us; %zu local rows, %d commands\n",
      text.size(), us[us.size() / 2], us.front(), us[us.size() * 95 / 100], parse_us[parse_us.size() / 2],
      rows.local.size(), sent);
  return 0;
}
