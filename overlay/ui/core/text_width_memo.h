// The widths a canvas has measured, keyed by size, weight and text: a view asks for the same names every
// frame, and shaping them again each time would cost more than the frame's drawing. Bounded, because
// names come and go over an evening. Not thread-safe; one canvas's thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace veskar::overlay::ui {

class TextWidthMemo {
 public:
  static constexpr std::size_t MAX_WIDTHS = 4096;  // past this, the memo starts again empty

  // The width kept for this text at this size (to a quarter point) and weight, or measure()'s, kept.
  template <typename Measure>
  float get(std::string_view utf8, float size, int weight, Measure &&measure) {
    std::string key = std::to_string(std::lround(size * 4));
    key += '/';
    key += std::to_string(weight);
    key += '/';
    key.append(utf8);
    if (auto it = widths_.find(key); it != widths_.end()) return it->second;
    const float width = measure();
    if (widths_.size() > MAX_WIDTHS) widths_.clear();
    widths_.emplace(std::move(key), width);
    return width;
  }

 private:
  std::unordered_map<std::string, float> widths_;
};

}  // namespace veskar::overlay::ui
