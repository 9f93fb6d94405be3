// The canvases' policy for keeping pictures of drawn rows: where a box lands in device pixels and the key
// that look gets, a picture only for a look seen in an earlier frame, and which pictures a frame's end lets
// go. Image is the canvas's own picture (a cairo surface, a Direct2D bitmap). Owned by one canvas; its
// thread (the user interface's); no locks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "ui/core/geometry.h"

namespace veskar::overlay::ui {

// A box at a scale, snapped out to whole device pixels.
struct PicturePlace {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t key = 0;  // the caller's key mixed with all that changes the picture's pixels
  int width() const { return static_cast<int>(x1 - x0); }
  int height() const { return static_cast<int>(y1 - y0); }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

template <class Image>
class PictureCache {
 public:
  // A look not drawn for KEEP_FRAMES frames goes, and beyond MAX_PICTURES every one the frame did not draw.
  static constexpr std::uint64_t KEEP_FRAMES = 120;
  static constexpr std::size_t MAX_PICTURES = 256;

  // The picture covers whole device pixels; where the box sits inside its first pixel changes the
  // antialiasing, so that offset is part of the key, as are the scale and the size.
  static PicturePlace place(std::uint64_t key, const RectF &box, float scale) {
    PicturePlace p;
    p.x0 = std::floor(box.x * scale);
    p.y0 = std::floor(box.y * scale);
    p.x1 = std::ceil(box.right() * scale);
    p.y1 = std::ceil(box.bottom() * scale);
    std::uint64_t k = key;
    for (const long part :
         {std::lround((box.x * scale - p.x0) * 8), std::lround((box.y * scale - p.y0) * 8),
          std::lround(scale * 100), static_cast<long>(p.width()), static_cast<long>(p.height())})
      k = (k ^ static_cast<std::uint64_t>(part)) * 1099511628211ull;
    p.key = k;
    return p;
  }

  void begin_frame() { ++frame_; }

  // The picture kept for this key, marked as drawn this frame; null when there is none.
  const Image *use(std::uint64_t key) {
    const auto it = pictures_.find(key);
    if (it == pictures_.end()) return nullptr;
    it->second.used = frame_;
    return &it->second.image;
  }

  // Making a picture costs more than drawing once, so only a look seen in an earlier frame gets one: false
  // (and the look noted) the first time, true when it comes back in a later frame.
  bool worth_a_picture(std::uint64_t key) {
    const auto seen = seen_.find(key);
    if (seen == seen_.end() || seen->second == frame_) {
      seen_[key] = frame_;
      return false;
    }
    seen_.erase(seen);
    return true;
  }

  const Image &keep(std::uint64_t key, Image image) {
    auto &slot = pictures_.insert_or_assign(key, Slot{std::move(image), frame_}).first->second;
    return slot.image;
  }

  // Pictures of rows that looked like this lately stay for when they look so again; past MAX_PICTURES only
  // this frame's stay, so a list whose rows keep changing cannot pile them up.
  void end_frame() {
    const std::uint64_t keep = pictures_.size() > MAX_PICTURES ? 0 : KEEP_FRAMES;
    for (auto it = pictures_.begin(); it != pictures_.end();)
      it = frame_ - it->second.used > keep ? pictures_.erase(it) : std::next(it);
    const std::uint64_t keep_seen = seen_.size() > 4 * MAX_PICTURES ? 0 : KEEP_FRAMES;
    for (auto it = seen_.begin(); it != seen_.end();)
      it = frame_ - it->second > keep_seen ? seen_.erase(it) : std::next(it);
  }

  void clear_pictures() { pictures_.clear(); }
  void clear() {
    pictures_.clear();
    seen_.clear();
  }
  std::size_t size() const { return pictures_.size(); }

 private:
  struct Slot {
    Image image;
    std::uint64_t used = 0;  // the frame that last drew it
  };
  std::unordered_map<std::uint64_t, Slot> pictures_;
  std::unordered_map<std::uint64_t, std::uint64_t> seen_;  // key -> frame, of looks drawn without a picture
  std::uint64_t frame_ = 0;
};

}  // namespace veskar::overlay::ui
