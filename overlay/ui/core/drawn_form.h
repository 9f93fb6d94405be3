// A small window of the program's own, drawn through the Canvas where the system offers no standard
// controls (Linux): headings and note lines, labelled fields in columns (a line of text, a toggle, a
// choice that steps through its list, a hotkey field that shows the combination pressed in it), a row of
// buttons and a status line. The keyboard focus moves with Tab and Shift+Tab and with a click; Enter
// presses the default button and Escape the cancel one. The window system hands over keys and clicks
// and shows the frames; what a button means is the owner's. A form taller than the room it is given
// scrolls its fields (the wheel, and the focus moving into view) above a fixed row of buttons. Portable;
// user interface thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/canvas.h"
#include "ui/core/geometry.h"
#include "ui/core/text_entry.h"

namespace veskar::overlay::ui {

using FormSize = SizeF;  // the window a form needs, or the room it is given

class DrawnForm {
 public:
  enum class Kind { heading, note, text, toggle, choice, hotkey, button };
  enum class Role { plain, accept, cancel };  // what Enter and Escape press
  struct Control {
    Kind kind = Kind::note;
    std::string key;  // the entry's key (fields, buttons); empty for headings and notes
    std::string label;
    int column = 0;
    TextEntry entry;  // text and hotkey fields
    bool on = false;  // toggles
    std::vector<std::string> choices;
    std::vector<std::string> shown;  // the choices' texts on screen, when they differ from the values
    std::size_t choice = 0;
    Role role = Role::plain;
    bool in_column = false;  // a button among the fields (it scrolls with them), not in the bottom row
    bool hidden = false;     // neither drawn nor focusable, and no room kept (a button, a keyed note)
    bool read_only = false;  // a text field that shows a value the player cannot type over now
    RectF box;  // the control's own box (a field's, not its label's) in the form's own, unscrolled
                // coordinates, set by layout(); shown_box() gives where it is on the window
  };

  // Layout sizes, in device-independent pixels.
  static constexpr float MARGIN = 16, ROW = 28, LABEL_W = 176, FIELD_W = 150, GAP = 24, FIELD_H = 24,
                         BUTTON_W = 96, BUTTON_H = 28, FONT = 13, HEADING_H = 28, NOTE_LINE = 15,
                         NOTE_PAD = 4, STATUS_MIN_W = 160;

  void add_heading(std::string text, int column = 0);
  void add_note(std::string text, int column = 0);  // small text, wrapped over the column's width
  // A note the owner rewrites (set_label): a status line, a code. It keeps one line while empty.
  void add_keyed_note(std::string key, std::string text, int column = 0);
  void add_keyed_heading(std::string key, std::string text, int column = 0);
  void add_text(std::string key, std::string label, std::string initial, std::size_t max_chars = 0,
                int column = 0);
  void add_toggle(std::string key, std::string label, bool on, int column = 0);
  void add_choice(std::string key, std::string label, std::vector<std::string> choices,
                  const std::string &current, int column = 0, std::vector<std::string> shown = {});
  void add_hotkey(std::string key, std::string label, std::string binding, int column = 0);
  void add_button(std::string key, std::string label, Role role = Role::plain);
  // A button among a column's fields; buttons added one after another share a line.
  void add_column_button(std::string key, std::string label, int column = 0);
  void set_status(std::string text) { status_ = std::move(text); }
  const std::string &status() const { return status_; }

  // A field's value as entries() gives it ("1"/"0" for a toggle, the choice's text).
  void set_value(const std::string &key, const std::string &value);
  std::map<std::string, std::string> entries() const;
  const Control *control(const std::string &key) const;
  void set_label(const std::string &key, std::string text);
  void set_hidden(const std::string &key, bool hidden);
  void set_read_only(const std::string &key, bool read_only);
  const Control *focused() const;
  void focus(const std::string &key);

  // The most height the window may take (0: as tall as its fields). Taller fields scroll.
  void set_max_height(float h) { max_h_ = h; }
  // Places every control; the window's size. Call after adding and before paint() or hits.
  FormSize layout(const TextMeasure &m);
  void paint(Canvas &c) const;
  // Where a control is on the window now: its box moved by the scroll, unless it is a bottom-row one.
  RectF shown_box(const Control &c) const;
  float scroll() const { return scroll_; }
  float scroll_range() const { return scroll_range_; }

  // What an input asks of the owner: nothing, a new frame, or a button's action.
  struct Action {
    enum class Kind { none, redraw, button };
    Kind kind = Kind::none;
    std::string button;  // the button's key
  };
  Action key(const KeyInput &k);
  Action press(float x, float y);
  // The wheel: dy device-independent pixels down (negative: up). A redraw when the fields moved.
  Action wheel(float dy);

 private:
  Control &add(Kind kind, std::string key, std::string label, int column);
  void move_focus(int step);
  Action activate(Control &c);
  bool scrolls(const Control &c) const { return c.kind != Kind::button || c.in_column; }
  void reveal_focus();
  void paint_control(Canvas &c, const Control &k, bool focus, const RectF &b) const;
  std::vector<Control> controls_;
  std::optional<std::size_t> focus_;
  std::string status_;
  RectF status_box_;
  FormSize size_;
  float max_h_ = 0;
  float view_bottom_ = 0;  // the fields show above this line; below it the buttons and the status
  float scroll_ = 0, scroll_range_ = 0;
  const TextMeasure *measure_ = nullptr;
};

}  // namespace veskar::overlay::ui
