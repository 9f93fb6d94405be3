// Small value types for screen geometry (integer pixels) and drawing (float device-independent pixels).
// Plain values, no threads.
#pragma once

namespace veskar::overlay::ui {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point &, const Point &) = default;
};

// Half-open like a Win32 RECT: right and bottom lie just outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool covers(const Rect &o) const {
    return left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
  }
  friend bool operator==(const Rect &, const Rect &) = default;
};

struct RectF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// What a drawing needs of the screen: its width and height in device-independent pixels.
struct SizeF {
  float w = 0;
  float h = 0;
};

}  // namespace veskar::overlay::ui
