// Snapshot bytes as the reader gets them: the 4-byte length, then the text, parsed and pushed through
// everything that consumes a view (lists, preferences).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/local_audio.h"
#include "core/overlay_model.h"
#include "core/plugin_reader.h"
#include "core/plugin_view.h"

using namespace veskar::overlay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 4) {
    std::string error;
    (void)frame_length(reinterpret_cast<const char *>(data), error);
  }
  const std::string text(reinterpret_cast<const char *>(data), size);
  auto snap = parse_snapshot(text);
  if (!snap) return 0;
  OverlayModel model;
  model.refresh(snap->view);
  (void)model.talking_now();
  int sent = 0;
  LocalAudio audio([&](std::string_view, std::uint32_t, int) { ++sent; }, nullptr);
  audio.load({{"name:", {{"mute", true}, {"db", 3}}}});
  audio.on_view(snap->view);
  for (const auto &row : model.local_rows()) {
    audio.set_mute(row.user_id, !row.local_mute);
    audio.step_volume(row.user_id, -31);
  }
  return 0;
}
