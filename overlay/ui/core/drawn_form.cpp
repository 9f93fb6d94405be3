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

bool focusable(DrawnForm::Kind k) {
  return k != DrawnForm::Kind::heading && k != DrawnForm::Kind::note;
}

}  // namespace

DrawnForm::Control &DrawnForm::add(Kind kind, std::string key, std::string label, int column) {
  Control c;
  c.kind = kind;
  c.key = std::move(key);
  c.label = std::move(label);
  c.column = std::max(0, column);
  controls_.push_back(std::move(c));
  if (!focus_ && focusable(kind)) focus_ = controls_.size() - 1;
  return controls_.back();
}

void DrawnForm::add_heading(std::string text, int column) {
  add(Kind::heading, {}, std::move(text), column);
}

void DrawnForm::add_note(std::string text, int column) {
  add(Kind::note, {}, std::move(text), column);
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
  if (shown.size() == c.choices.size()) c.shown = std::move(shown);
  const auto it = std::find(c.choices.begin(), c.choices.end(), current);
  c.choice = it == c.choices.end() ? 0 : static_cast<std::size_t>(it - c.choices.begin());
}

void DrawnForm::add_hotkey(std::string key, std::string label, std::string binding, int column) {
  add(Kind::hotkey, std::move(key), std::move(label), column).entry = TextEntry(std::move(binding));
}

void DrawnForm::add_button(std::string key, std::string label, Role role) {
  add(Kind::button, std::move(key), std::move(label), 0).role = role;
}

void DrawnForm::set_value(const std::string &key, const std::string &value) {
  for (Control &c : controls_) {
    if (c.key != key) continue;
    switch (c.kind) {
      case Kind::text:
      case Kind::hotkey:
        c.entry.set(value);
        break;
      case Kind::toggle:
        c.on = value == "1";
        break;
      case Kind::choice: {
        const auto it = std::find(c.choices.begin(), c.choices.end(), value);
        if (it != c.choices.end()) c.choice = static_cast<std::size_t>(it - c.choices.begin());
        break;
      }
      default:
        break;
    }
  }
}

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
        if (c.choice < c.choices.size()) out[c.key] = c.choices[c.choice];
        break;
      default:
        break;
    }
  }
  return out;
}

const DrawnForm::Control *DrawnForm::control(const std::string &key) const {
  for (const Control &c : controls_)
    if (!c.key.empty() && c.key == key) return &c;
  return nullptr;
}

const DrawnForm::Control *DrawnForm::focused() const {
  return focus_ ? &controls_[*focus_] : nullptr;
}

void DrawnForm::focus(const std::string &key) {
  for (std::size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].key == key && focusable(controls_[i].kind)) focus_ = i;
}

FormSize DrawnForm::layout(const TextMeasure &m) {
  measure_ = &m;
  int columns = 1;
  for (const Control &c : controls_)
    if (c.kind != Kind::button) columns = std::max(columns, c.column + 1);
  const float col_w = LABEL_W + FIELD_W;
  const float width = 2 * MARGIN + columns * col_w + (columns - 1) * GAP;
  std::vector<float> y(static_cast<std::size_t>(columns), MARGIN);
  for (Control &c : controls_) {
    if (c.kind == Kind::button) continue;
    const float x = MARGIN + c.column * (col_w + GAP);
    float &cy = y[static_cast<std::size_t>(c.column)];
    switch (c.kind) {
      case Kind::heading:
        c.box = {x, cy, col_w, HEADING_H};
        cy += HEADING_H;
        break;
      case Kind::note: {
        const float w = m.text_width(c.label, FONT - 2, 400);
        const float lines = std::max(1.0f, std::ceil(w / (col_w - 8)));
        c.box = {x, cy - 2, col_w, lines * NOTE_LINE + NOTE_PAD};
        cy += c.box.h;
        break;
      }
      case Kind::toggle:
        c.box = {x, cy + (ROW - FIELD_H) / 2, col_w, FIELD_H};
        cy += ROW;
        break;
      default:  // a field with its label on the left, or across the column without one
        c.box = c.label.empty() ? RectF{x, cy + (ROW - FIELD_H) / 2, col_w, FIELD_H}
                                : RectF{x + LABEL_W, cy + (ROW - FIELD_H) / 2, FIELD_W, FIELD_H};
        cy += ROW;
        break;
    }
  }
  const float fields_bottom = *std::max_element(y.begin(), y.end());
  const float by = fields_bottom + 12;
  float bx = width - MARGIN;
  int buttons = 0;
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (it->kind != Kind::button) continue;
    const float bw = std::max(BUTTON_W, m.text_width(it->label, FONT, 500) + 28);
    bx -= bw;
    it->box = {bx, by, bw, BUTTON_H};
    bx -= 8;
    ++buttons;
  }
  status_box_ = {MARGIN, by - 4, std::max(40.0f, bx - MARGIN), BUTTON_H + 8};
  size_ = {width, by + (buttons ? BUTTON_H : 0) + MARGIN};
  return size_;
}

void DrawnForm::paint(Canvas &c) const {
  c.fill_round_rect({0, 0, size_.w, size_.h}, 0, BACKGROUND);
  const TextStyle label{FONT, 400, LABEL};
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const Control &k = controls_[i];
    const bool focus = focus_ && *focus_ == i;
    const RectF &b = k.box;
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
        if (const auto colour = parse_color(t); colour && t.size() >= 7) {
          c.fill_round_rect({b.right() - 22, b.y + 5, 16, b.h - 10}, 3, colour->with_alpha(1));
        }
        // The part of a long text that holds the caret: characters drop off the left until it fits.
        const std::size_t caret = k.entry.all_selected() ? t.size() : k.entry.caret();
        std::size_t from = 0;
        const float room = inner.w - 4;
        while (from < caret && c.text_width(std::string_view(t).substr(from, caret - from), FONT, 400) > room)
          from += utf8_length_at(t, from);
        const std::string_view shown = std::string_view(t).substr(from);
        if (focus && k.entry.all_selected() && !t.empty())
          c.fill_round_rect(
              {text_x - 1, b.y + 4, std::min(room, c.text_width(shown, FONT, 400)) + 2, b.h - 8}, 2,
              SELECTION);
        c.text(shown, {text_x, inner.y, inner.w, inner.h}, {FONT, 400, TEXT});
        if (focus && k.kind == Kind::text) {
          const float cx = text_x + c.text_width(std::string_view(t).substr(from, caret - from), FONT, 400);
          c.line(cx + 0.5f, b.y + 5, cx + 0.5f, b.bottom() - 5, 1, TEXT);
        }
        break;
      }
    }
  }
  if (!status_.empty()) c.text(status_, status_box_, {FONT - 1, 400, LABEL, Align::left, true});
}

void DrawnForm::move_focus(int step) {
  if (controls_.empty()) return;
  const auto n = static_cast<long>(controls_.size());
  long i = focus_ ? static_cast<long>(*focus_) : (step > 0 ? -1 : 0);
  for (long tries = 0; tries < n; ++tries) {
    i = ((i + step) % n + n) % n;
    if (focusable(controls_[static_cast<std::size_t>(i)].kind)) {
      focus_ = static_cast<std::size_t>(i);
      return;
    }
  }
}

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

DrawnForm::Action DrawnForm::key(const KeyInput &k) {
  auto press_role = [&](Role role) -> Action {
    for (Control &c : controls_)
      if (c.kind == Kind::button && c.role == role) return {Action::Kind::button, c.key};
    return {};
  };
  if (k.vk == VK_KEY_TAB) {
    move_focus((k.mods & MOD_SHIFT_BIT) ? -1 : 1);
    return {Action::Kind::redraw, {}};
  }
  if (k.vk == VK_KEY_ESCAPE) return press_role(Role::cancel);
  Control *f = focus_ ? &controls_[*focus_] : nullptr;
  if (k.vk == VK_KEY_ENTER) {
    if (f && f->kind == Kind::button) return activate(*f);
    return press_role(Role::accept);
  }
  if (!f) return {};
  switch (f->kind) {
    case Kind::text:
      return f->entry.key(k) ? Action{Action::Kind::redraw, {}} : Action{};
    case Kind::hotkey: {
      // The combination pressed, not the characters typed; Tab, Enter and Escape still do their work.
      const std::string binding = capture_binding(k.mods, k.vk);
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
        f->choice = (f->choice + f->choices.size() - 1) % f->choices.size();
        return {Action::Kind::redraw, {}};
      }
      return {};
    default:
      return {};
  }
}

DrawnForm::Action DrawnForm::press(float x, float y) {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Control &c = controls_[i];
    if (!focusable(c.kind) || !c.box.contains(x, y)) continue;
    focus_ = i;
    if (c.kind == Kind::text || c.kind == Kind::hotkey) return {Action::Kind::redraw, {}};
    return activate(c);
  }
  return {};
}

}  // namespace veskar::overlay::ui
