/*
 * Keeps an ordered list of controls, gives each a box in its column or in the bottom row, paints
 * them, and turns keys, clicks and the wheel into an Action for the owner. layout has to run
 * before paint and press, which work from the boxes, the size and the scroll range it leaves, and
 * again after a change to labels or hidden controls moves things. Boxes are stored unscrolled;
 * shown_box applies the scroll offset for painting and hit testing alike. The focus is an index
 * into the list, whose order is also the Tab order.
 */
#include "ui/core/drawn_form.h"

#include <algorithm>
#include <cmath>

#include "ui/core/hotkey.h"
#include "ui/core/settings_form.h"

namespace veskar::overlay::ui {
namespace {

constexpr Color BACKGROUND{0.118f, 0.141f, 0.173f, 1};
constexpr Color TEXT{0.902f, 0.914f, 0.933f, 1};
constexpr Color LABEL{0.70f, 0.73f, 0.78f, 1};
constexpr Color FIELD{0.071f, 0.086f, 0.106f, 1};
constexpr Color BORDER{0.27f, 0.31f, 0.36f, 1};
constexpr Color FOCUS{0.0f, 0.784f, 0.847f, 1};
constexpr Color SELECTION{0.0f, 0.45f, 0.55f, 1};
constexpr Color BUTTON{0.18f, 0.21f, 0.25f, 1};
constexpr Color ACCEPT{0.055f, 0.486f, 0.525f, 1};

// The kind alone decides for a control just being added. The overload below also rules out hidden
// ones; a read-only field can still take the focus.
bool focusable(DrawnForm::Kind k) {
  return k != DrawnForm::Kind::heading && k != DrawnForm::Kind::note;
}
bool focusable(const DrawnForm::Control &c) {
  return focusable(c.kind) && !c.hidden;
}

}  // namespace

// The callers fill in the returned control before adding another, because adding may move the
// stored controls and leave the reference dangling.
DrawnForm::Control &DrawnForm::add(Kind kind, std::string key, std::string label, int column) {
  Control c;
  c.kind = kind;
  c.key = std::move(key);
  c.label = std::move(label);
  // layout uses the column as an index, so a negative one is raised to 0.
  c.column = std::max(0, column);
  controls_.push_back(std::move(c));
  // The first control that can take the focus gets it, so a form with a field or button starts
  // with a focus.
  if (!focus_ && focusable(kind)) focus_ = controls_.size() - 1;
  return controls_.back();
}

void DrawnForm::add_heading(std::string text, int column) {
  add(Kind::heading, {}, std::move(text), column);
}

void DrawnForm::add_note(std::string text, int column) {
  add(Kind::note, {}, std::move(text), column);
}

void DrawnForm::add_keyed_note(std::string key, std::string text, int column) {
  add(Kind::note, std::move(key), std::move(text), column);
}

void DrawnForm::add_keyed_heading(std::string key, std::string text, int column) {
  add(Kind::heading, std::move(key), std::move(text), column);
}

void DrawnForm::add_text(std::string key, std::string label, std::string initial, std::size_t max_chars,
                         int column) {
  add(Kind::text, std::move(key), std::move(label), column).entry = TextEntry(std::move(initial), max_chars);
}

void DrawnForm::add_toggle(std::string key, std::string label, bool on, int column) {
  add(Kind::toggle, std::move(key), std::move(label), column).on = on;
}

void DrawnForm::add_choice(std::string key, std::string label, std::vector<std::string> choices,
                           const std::string &current, int column, std::vector<std::string> shown) {
  Control &c = add(Kind::choice, std::move(key), std::move(label), column);
  c.choices = std::move(choices);
  // Display texts are taken only when there is one for each choice; otherwise the choices
  // themselves are painted.
  if (shown.size() == c.choices.size()) c.shown = std::move(shown);
  const auto it = std::find(c.choices.begin(), c.choices.end(), current);
  // An unknown current value selects the first choice, unlike set_value, which leaves the
  // selection alone.
  c.choice = it == c.choices.end() ? 0 : static_cast<std::size_t>(it - c.choices.begin());
}

void DrawnForm::add_hotkey(std::string key, std::string label, std::string binding, int column) {
  add(Kind::hotkey, std::move(key), std::move(label), column).entry = TextEntry(std::move(binding));
}

// Without in_column the button belongs to the bottom row, so its column of 0 has no effect on its
// place.
void DrawnForm::add_button(std::string key, std::string label, Role role) {
  add(Kind::button, std::move(key), std::move(label), 0).role = role;
}

void DrawnForm::add_column_button(std::string key, std::string label, int column) {
  add(Kind::button, std::move(key), std::move(label), column).in_column = true;
}

void DrawnForm::set_label(const std::string &key, std::string text) {
  for (Control &c : controls_)
    if (c.key == key) c.label = text;
}

void DrawnForm::set_hidden(const std::string &key, bool hidden) {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i].key != key) continue;
    controls_[i].hidden = hidden;
    // The focus goes to the next control in the list that can take it, wrapping at the end.
    // Showing a control leaves the focus where it is.
    if (hidden && focus_ == i) move_focus(1);
  }
}

void DrawnForm::set_read_only(const std::string &key, bool read_only) {
  for (Control &c : controls_)
    if (c.key == key) c.read_only = read_only;
}

// Kinds that hold no value ignore the call. No Action comes back, so repainting is up to the
// caller.
void DrawnForm::set_value(const std::string &key, const std::string &value) {
  for (Control &c : controls_) {
    if (c.key != key) continue;
    switch (c.kind) {
      case Kind::text:
      case Kind::hotkey:
        c.entry.set(value);
        break;
      case Kind::toggle:
        // Only exactly "1" switches it on, matching what entries writes.
        c.on = value == "1";
        break;
      case Kind::choice: {
        const auto it = std::find(c.choices.begin(), c.choices.end(), value);
        // A value that is not among the choices keeps the present selection.
        if (it != c.choices.end()) c.choice = static_cast<std::size_t>(it - c.choices.begin());
        break;
      }
      default:
        break;
    }
  }
}

// Hidden and read-only controls are included; headings, notes and buttons are not. If two controls
// share a key, the later one's value stands.
std::map<std::string, std::string> DrawnForm::entries() const {
  std::map<std::string, std::string> out;
  for (const Control &c : controls_) {
    switch (c.kind) {
      case Kind::text:
      case Kind::hotkey:
        out[c.key] = c.entry.text();
        break;
      case Kind::toggle:
        out[c.key] = std::string(1, c.on ? '1' : '0');  // GCC 12 warns falsely (-Wrestrict) on a literal
        break;
      case Kind::choice:
        // Gives the choice itself, not its display text. A control without choices leaves its key
        // out of the map.
        if (c.choice < c.choices.size()) out[c.key] = c.choices[c.choice];
        break;
      default:
        break;
    }
  }
  return out;
}

// Headings and notes added without a key have an empty one, so an empty key is made to find
// nothing rather than the first of them. The pointer is good only until controls are added.
const DrawnForm::Control *DrawnForm::control(const std::string &key) const {
  for (const Control &c : controls_)
    if (!c.key.empty() && c.key == key) return &c;
  return nullptr;
}

const DrawnForm::Control *DrawnForm::focused() const {
  return focus_ ? &controls_[*focus_] : nullptr;
}

// An unknown key, or one whose control is hidden or cannot take the focus, leaves the focus as it
// was.
void DrawnForm::focus(const std::string &key) {
  for (std::size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].key == key && focusable(controls_[i])) focus_ = i;
  reveal_focus();
}

RectF DrawnForm::shown_box(const Control &c) const {
  return scrolls(c) ? RectF{c.box.x, c.box.y - scroll_, c.box.w, c.box.h} : c.box;
}

void DrawnForm::reveal_focus() {
  if (!focus_ || scroll_range_ <= 0) return;
  const Control &c = controls_[*focus_];
  if (!scrolls(c)) return;
  // Scrolls just far enough: with view_bottom_ at 300, a box ending at 344 sets the offset to 48
  // and then ends at 296. The top edge is checked second, so it wins when a box is taller than the
  // view.
  if (c.box.bottom() - scroll_ > view_bottom_ - 4) scroll_ = c.box.bottom() - view_bottom_ + 4;
  if (c.box.y - scroll_ < MARGIN / 2) scroll_ = c.box.y - MARGIN / 2;
  scroll_ = std::clamp(scroll_, 0.0f, scroll_range_);
}

// Works in three steps: stack the controls in their columns, settle the bottom row's width and
// height, then derive the scroll range from what is left above that row.
FormSize DrawnForm::layout(const TextMeasure &m) {
  measure_ = &m;
  // Hidden controls count towards the columns, so hiding one does not change the form's width, but
  // buttons do not. A column button therefore relies on a heading, note or field in its column or
  // one further right, since y and line_x have only this many entries.
  int columns = 1;
  for (const Control &c : controls_)
    if (c.kind != Kind::button) columns = std::max(columns, c.column + 1);
  const float col_w = LABEL_W + FIELD_W;
  float width = 2 * MARGIN + columns * col_w + (columns - 1) * GAP;
  std::vector<float> y(static_cast<std::size_t>(columns), MARGIN);
  // A line of column buttons open in each column: where its next button goes (negative: none open).
  std::vector<float> line_x(static_cast<std::size_t>(columns), -1), line_y(static_cast<std::size_t>(columns));
  for (Control &c : controls_) {
    if (c.kind == Kind::button && !c.in_column) continue;
    const auto col = static_cast<std::size_t>(c.column);
    const float x = MARGIN + c.column * (col_w + GAP);
    float &cy = y[col];
    // A hidden control takes no height. It also leaves an open line of buttons open, so the
    // buttons before and after a hidden one stand side by side.
    if (c.hidden) {
      c.box = {};
      continue;
    }
    // Anything but a button ends the line, so a later button starts a new one below it instead of
    // joining the old.
    if (c.kind != Kind::button) line_x[col] = -1;
    switch (c.kind) {
      case Kind::heading:
        c.box = {x, cy, col_w, HEADING_H};
        cy += HEADING_H;
        break;
      case Kind::note: {
        const float w = m.text_width(c.label, FONT - 2, 400);
        // The line count is estimated from the width of the text on one line: 2.3 times the usable
        // width gives 3 lines, and an empty note still gets one. The 8 taken off here matches the
        // width paint_control wraps in.
        const float lines = std::max(1.0f, std::ceil(w / (col_w - 8)));
        c.box = {x, cy - 2, col_w, lines * NOTE_LINE + NOTE_PAD};
        cy += c.box.h;
        break;
      }
      case Kind::toggle:
        c.box = {x, cy + (ROW - FIELD_H) / 2, col_w, FIELD_H};
        cy += ROW;
        break;
      case Kind::button: {
        const float bw = std::min(col_w, std::max(BUTTON_W, m.text_width(c.label, FONT, 500) + 28));
        // The column moves down once for each line, not for each button. In a column 300 wide,
        // buttons of 110 would stand at 0 and 118; a third would end at 346 and so opens a new
        // line.
        if (line_x[col] < 0 || line_x[col] + bw > x + col_w) {
          line_x[col] = x;
          line_y[col] = cy + 2;
          cy += BUTTON_H + 6;
        }
        c.box = {line_x[col], line_y[col], bw, BUTTON_H};
        line_x[col] += bw + 8;
        break;
      }
      default:  // a field with its label on the left, or across the column without one
        // The box covers the field only. paint_control puts the label to its left, so a click on
        // the label does not reach the field.
        c.box = c.label.empty() ? RectF{x, cy + (ROW - FIELD_H) / 2, col_w, FIELD_H}
                                : RectF{x + LABEL_W, cy + (ROW - FIELD_H) / 2, FIELD_W, FIELD_H};
        cy += ROW;
        break;
    }
  }
  const float fields_bottom = *std::max_element(y.begin(), y.end());
  // The bottom row: as wide as its buttons need (a narrow form widens for them), the status beside them
  // where it has room, else on a line of its own above them.
  float buttons_w = 0;
  int buttons = 0;
  for (const Control &c : controls_)
    if (c.kind == Kind::button && !c.in_column) {
      buttons_w += std::max(BUTTON_W, m.text_width(c.label, FONT, 500) + 28) + (buttons ? 8 : 0);
      ++buttons;
    }
  width = std::max(width, 2 * MARGIN + buttons_w);
  // Without buttons the status has the whole row and never needs a line of its own.
  const bool status_above = buttons && width - 2 * MARGIN - buttons_w - 8 < STATUS_MIN_W;
  const float status_line = status_above ? BUTTON_H + 4 : 0;
  float by = fields_bottom + 12;
  // Too tall for its room: the fields scroll above the buttons, which stay at the window's foot.
  const float foot = status_line + (buttons ? BUTTON_H : 0) + MARGIN;
  // The lower bound keeps some rows of fields in view, even if the form then ends up taller than
  // max_h_.
  if (max_h_ > 0 && by + foot > max_h_) by = std::max(MARGIN + 2 * ROW, max_h_ - foot);
  view_bottom_ = by - 8;
  // With fields ending at 500, a foot of 60 and max_h_ 400, by drops from 512 to 340, the view
  // ends at 332 and the range is 172. When nothing is cut, view_bottom_ equals fields_bottom + 4
  // and the range is 0.
  scroll_range_ = std::max(0.0f, fields_bottom + 4 - view_bottom_);
  // The offset outlives a layout, so it is brought back into a range that may have shrunk.
  scroll_ = std::clamp(scroll_, 0.0f, scroll_range_);
  // Placed from the right edge in reverse, so the buttons read left to right in the order they
  // were added. What is left of bx afterwards bounds the status box.
  float bx = width - MARGIN;
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (it->kind != Kind::button || it->in_column) continue;
    const float bw = std::max(BUTTON_W, m.text_width(it->label, FONT, 500) + 28);
    bx -= bw;
    it->box = {bx, by + status_line, bw, BUTTON_H};
    bx -= 8;
  }
  status_box_ = status_above ? RectF{MARGIN, by - 4, width - 2 * MARGIN, BUTTON_H + 8}
                             : RectF{MARGIN, by - 4, std::max(40.0f, bx - MARGIN), BUTTON_H + 8};
  by += status_line;
  size_ = {width, by + (buttons ? BUTTON_H : 0) + MARGIN};
  return size_;
}

void DrawnForm::paint(Canvas &c) const {
  c.fill_round_rect({0, 0, size_.w, size_.h}, 0, BACKGROUND);
  // Runs twice: first for the controls that scroll, then, once the band has covered their
  // overhang, for those that stay put. The other order would let the band paint over the bottom
  // buttons.
  auto paint_if = [&](bool scrolled) {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      const Control &k = controls_[i];
      if (k.hidden || scrolls(k) != scrolled) continue;
      const RectF b = shown_box(k);
      if (scrolled && (b.bottom() <= 0 || b.y >= view_bottom_)) continue;
      paint_control(c, k, focus_ && *focus_ == i, b);
    }
  };
  paint_if(true);
  if (scroll_range_ > 0) {
    // What scrolled below the fields' room goes under the buttons' band; a bar says how far down we are.
    c.fill_round_rect({0, view_bottom_, size_.w, size_.h - view_bottom_}, 0, BACKGROUND);
    c.line(MARGIN, view_bottom_ + 0.5f, size_.w - MARGIN, view_bottom_ + 0.5f, 1, BORDER);
    const float track = view_bottom_ - 8;
    // The thumb's share of the track is the visible share of the content, but at least 24. With a
    // view of 332 and a range of 172 it is about 213 of 324; at full scroll it ends at 328, 4
    // above the view's end.
    const float thumb = std::max(24.0f, track * view_bottom_ / (view_bottom_ + scroll_range_));
    const float at = 4 + (track - thumb) * scroll_ / scroll_range_;
    c.fill_round_rect({size_.w - 7, at, 4, thumb}, 2, BORDER);
  }
  paint_if(false);
  if (!status_.empty()) c.text(status_, status_box_, {FONT - 1, 400, LABEL, Align::left, true});
}

// b is the box as scrolled. Drawing has to use it and not k.box, which ignores the offset.
void DrawnForm::paint_control(Canvas &c, const Control &k, bool focus, const RectF &b) const {
  const TextStyle label{FONT, 400, LABEL};
  switch (k.kind) {
    case Kind::heading:
      c.text(k.label, {b.x, b.y + 4, b.w, b.h - 4}, {FONT + 1, 600, TEXT});
      break;
    case Kind::note:
      c.text(k.label, {b.x, b.y, b.w - 8, b.h}, {FONT - 2, 400, LABEL, Align::left, true});
      break;
    case Kind::toggle: {
      const RectF box{b.x + 2, b.y + 4, 16, 16};
      c.fill_round_rect(box, 3, k.on ? ACCEPT : FIELD);
      c.stroke_round_rect(box, 3, 1, focus ? FOCUS : BORDER);
      if (k.on) {
        c.line(box.x + 4, box.y + 8, box.x + 7, box.y + 11, 2, TEXT);
        c.line(box.x + 7, box.y + 11, box.x + 12, box.y + 5, 2, TEXT);
      }
      c.text(k.label, {b.x + 26, b.y, b.w - 26, b.h}, {FONT, 400, TEXT});
      break;
    }
    case Kind::button:
      c.fill_round_rect(b, 5, k.role == Role::accept ? ACCEPT : BUTTON);
      if (focus) c.stroke_round_rect(b, 5, 1.5f, FOCUS);
      c.text(k.label, b, {FONT, 500, TEXT, Align::center});
      break;
    default: {  // text, hotkey and choice fields
      if (!k.label.empty()) c.text(k.label, {b.x - LABEL_W, b.y, LABEL_W - 8, b.h}, label);
      c.fill_round_rect(b, 4, FIELD);
      c.stroke_round_rect(b, 4, 1, focus ? FOCUS : BORDER);
      const RectF inner{b.x + 6, b.y, b.w - 12, b.h};
      if (k.kind == Kind::choice) {
        // Only the painted text differs; the selected index is the same in both lists.
        const std::vector<std::string> &texts = k.shown.empty() ? k.choices : k.shown;
        const std::string &v = k.choice < texts.size() ? texts[k.choice] : std::string();
        c.text(v, {inner.x, inner.y, inner.w - 14, inner.h}, {FONT, 400, TEXT});
        const float ax = b.right() - 12, ay = b.y + b.h / 2;  // a small arrow: the next choice on a click
        c.line(ax - 3, ay - 4, ax + 1, ay, 1.5f, LABEL);
        c.line(ax + 1, ay, ax - 3, ay + 4, 1.5f, LABEL);
        break;
      }
      const std::string &t = k.entry.text();
      // A colour field shows its colour beside the text.
      float text_x = inner.x;
      // Text shorter than seven characters gets no swatch even if it parses. The swatch is drawn
      // opaque whatever alpha the text gives.
      if (const auto colour = parse_color(t); colour && t.size() >= 7) {
        c.fill_round_rect({b.right() - 22, b.y + 5, 16, b.h - 10}, 3, colour->with_alpha(1));
      }
      // The part of a long text that holds the caret: characters drop off the left until it fits.
      const std::size_t caret = k.entry.all_selected() ? t.size() : k.entry.caret();
      std::size_t from = 0;
      const float room = inner.w - 4;
      // Steps by whole UTF-8 characters so the visible part never starts inside one. Only the text
      // up to the caret is measured; what follows it may be cut on the right.
      while (from < caret && c.text_width(std::string_view(t).substr(from, caret - from), FONT, 400) > room)
        from += utf8_length_at(t, from);
      const std::string_view shown = std::string_view(t).substr(from);
      if (focus && k.entry.all_selected() && !t.empty())
        c.fill_round_rect({text_x - 1, b.y + 4, std::min(room, c.text_width(shown, FONT, 400)) + 2, b.h - 8},
                          2, SELECTION);
      c.text(shown, {text_x, inner.y, inner.w, inner.h}, {FONT, 400, k.read_only ? LABEL : TEXT});
      // A hotkey field has no caret because a key press replaces its whole content.
      if (focus && k.kind == Kind::text && !k.read_only) {
        const float cx = text_x + c.text_width(std::string_view(t).substr(from, caret - from), FONT, 400);
        c.line(cx + 0.5f, b.y + 5, cx + 0.5f, b.bottom() - 5, 1, TEXT);
      }
      break;
    }
  }
}

void DrawnForm::move_focus(int step) {
  if (controls_.empty()) return;
  const auto n = static_cast<long>(controls_.size());
  // Without a focus, a forward step starts from -1 so that the first control is tried first, and a
  // backward step from 0 so that the last one is.
  long i = focus_ ? static_cast<long>(*focus_) : (step > 0 ? -1 : 0);
  for (long tries = 0; tries < n; ++tries) {
    // The remainder of a negative number is negative in C++, hence the added n: with 5 controls,
    // stepping back from 0 gives -1, then 4. After n tries without a match the focus stays as it
    // was.
    i = ((i + step) % n + n) % n;
    if (focusable(controls_[static_cast<std::size_t>(i)])) {
      focus_ = static_cast<std::size_t>(i);
      return;
    }
  }
}

// A button changes nothing in the form; its key goes to the owner, who acts on it. A choice moves
// on by one and wraps, so the last of three leads back to the first.
DrawnForm::Action DrawnForm::activate(Control &c) {
  switch (c.kind) {
    case Kind::button:
      return {Action::Kind::button, c.key};
    case Kind::toggle:
      c.on = !c.on;
      return {Action::Kind::redraw, {}};
    case Kind::choice:
      if (!c.choices.empty()) c.choice = (c.choice + 1) % c.choices.size();
      return {Action::Kind::redraw, {}};
    default:
      return {Action::Kind::redraw, {}};
  }
}

// Tab, Escape and Enter are dealt with before the focused control sees the key, so a hotkey field
// cannot capture them.
DrawnForm::Action DrawnForm::key(const KeyInput &k) {
  auto press_role = [&](Role role) -> Action {
    for (Control &c : controls_)
      if (c.kind == Kind::button && c.role == role) return {Action::Kind::button, c.key};
    return {};
  };
  if (k.vk == VK_KEY_TAB) {
    move_focus((k.mods & MOD_SHIFT_BIT) ? -1 : 1);
    reveal_focus();
    return {Action::Kind::redraw, {}};
  }
  if (k.vk == VK_KEY_ESCAPE) return press_role(Role::cancel);
  Control *f = focus_ ? &controls_[*focus_] : nullptr;
  if (k.vk == VK_KEY_ENTER) {
    // Enter presses the focused button itself; on a field, toggle or choice it stands for the
    // accept button.
    if (f && f->kind == Kind::button) return activate(*f);
    return press_role(Role::accept);
  }
  if (!f) return {};
  switch (f->kind) {
    case Kind::text:
      if (f->read_only) return {};
      return f->entry.key(k) ? Action{Action::Kind::redraw, {}} : Action{};
    case Kind::hotkey: {
      // The combination pressed, not the characters typed; Tab, Enter and Escape still do their work.
      const std::string binding = capture_binding(k.mods, k.vk);
      // A press that makes no binding leaves the old one in place.
      if (binding.empty()) return {};
      f->entry.set(binding);
      return {Action::Kind::redraw, {}};
    }
    case Kind::toggle:
    case Kind::button:
      return k.vk == VK_KEY_SPACE ? activate(*f) : Action{};
    case Kind::choice:
      if (f->choices.empty()) return {};
      if (k.vk == VK_KEY_SPACE || k.vk == VK_KEY_RIGHT || k.vk == VK_KEY_DOWN) return activate(*f);
      if (k.vk == VK_KEY_LEFT || k.vk == VK_KEY_UP) {
        // The size is added before subtracting because the index is unsigned: with three choices,
        // going back from 0 gives (0 + 3 - 1) % 3 = 2.
        f->choice = (f->choice + f->choices.size() - 1) % f->choices.size();
        return {Action::Kind::redraw, {}};
      }
      return {};
    default:
      return {};
  }
}

// x and y are in the form's painted coordinates, with the scroll offset still in them. The first
// matching control in list order takes the press, and a press elsewhere leaves the focus alone.
DrawnForm::Action DrawnForm::press(float x, float y) {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Control &c = controls_[i];
    // Below the fields' room only the bottom row answers: a field scrolled under it is not there.
    if (!focusable(c) || !shown_box(c).contains(x, y) || (scrolls(c) && y >= view_bottom_)) continue;
    focus_ = i;
    // This may scroll a partly visible control into view, so the hit test has to be finished
    // before it.
    reveal_focus();
    if (c.kind == Kind::text || c.kind == Kind::hotkey) return {Action::Kind::redraw, {}};
    return activate(c);
  }
  return {};
}

// A positive dy moves further down the form. At either end the clamp leaves the offset unchanged,
// and the empty action tells the owner there is nothing to repaint.
DrawnForm::Action DrawnForm::wheel(float dy) {
  const float to = std::clamp(scroll_ + dy, 0.0f, scroll_range_);
  if (to == scroll_) return {};
  scroll_ = to;
  return {Action::Kind::redraw, {}};
}

}  // namespace veskar::overlay::ui
