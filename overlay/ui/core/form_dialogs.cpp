/*
 * Builds the nickname prompt and the settings form from DrawnForm calls, and words the status line
 * after an apply. settings_form puts each non-empty section under the column with the least
 * estimated height, then adds the bottom buttons; fill_settings_form later rewrites the values by
 * field key without rebuilding the form. The heights are guesses made without a TextMeasure and
 * only choose columns. The real placing is done by DrawnForm::layout(), which has to run before
 * the form is painted.
 */
#include "ui/core/form_dialogs.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/i18n/tr.h"
#include "ui/core/clan_form.h"

namespace veskar::overlay::ui {

std::string nickname_title(const std::string &name) {
  return i18n::tr("prompt.nickname_for", {{"name", name}});
}

DrawnForm nickname_prompt(const std::string &name, const std::string &current) {
  DrawnForm f;
  f.add_heading(nickname_title(name));
  f.add_text(NICKNAME_KEY, "", current, NICKNAME_MAX_CHARS);
  f.add_note(i18n::tr("prompt.nickname_help", {{"name", name}}));
  f.add_button(SAVE_BUTTON, i18n::tr("prompt.save"), DrawnForm::Role::accept);
  f.add_button(CANCEL_BUTTON, i18n::tr("prompt.cancel"), DrawnForm::Role::cancel);
  return f;
}

namespace {

// About how tall a section stands in the form: its heading, its fields and their explanations (wrapped
// at an average letter's width).
float section_height(const FormSection &s) {
  constexpr float LETTER = 6.5f;
  float h = DrawnForm::HEADING_H;
  for (const Field &f : s.fields) {
    h += DrawnForm::ROW;
    const std::string help = field_help(f.key);
    // The wrapped width is 176 + 150 - 8 = 318, so a help text of 100 bytes (650 wide) counts as 3
    // lines and adds 3 * 15 + 4 = 49.
    if (!help.empty())
      h += DrawnForm::NOTE_LINE * std::ceil(static_cast<float>(help.size()) * LETTER /
                                            (DrawnForm::LABEL_W + DrawnForm::FIELD_W - 8)) +
           DrawnForm::NOTE_PAD;
  }
  return h;
}

}  // namespace

// Drops columns until the margins, columns and gaps fit. Four need 32 + 4 * 326 + 3 * 24 = 1408
// and three need 1058, so a width of 1280 gives three. One is returned even when it does not fit.
int settings_columns_for(float width) {
  constexpr float COLUMN = DrawnForm::LABEL_W + DrawnForm::FIELD_W;
  int n = SETTINGS_COLUMNS;
  while (n > 1 && 2 * DrawnForm::MARGIN + n * COLUMN + (n - 1) * DrawnForm::GAP > width) --n;
  return n;
}

FormSize dialog_room(const Rect &work, float scale) {
  constexpr int FRAME_W = 16, FRAME_H = 48;  // a title bar and borders, with some to spare
  // A zero or negative scale counts as 1, which keeps the division defined. The frame comes off in
  // device pixels first: 1920 wide at 1.5 gives 1904 / 1.5, about 1269.
  const float s = scale > 0 ? scale : 1;
  return {static_cast<float>(work.width() - FRAME_W) / s, static_cast<float>(work.height() - FRAME_H) / s};
}

DrawnForm settings_form(const Json &settings, int columns, bool with_clan) {
  DrawnForm form;
  // Each section, in order, goes under the shortest column so far: the first ones take a column each, a
  // later one fills the shortest.
  float filled[SETTINGS_COLUMNS] = {};
  // Keeps the search below inside `filled` and never empty, whatever the caller passes.
  const int count = std::clamp(columns, 1, SETTINGS_COLUMNS);
  // min_element returns the first of equal minimums, so empty columns fill from left to right.
  auto shortest = [&] { return static_cast<int>(std::min_element(filled, filled + count) - filled); };
  for (const FormSection &s : settings_sections()) {
    if (s.fields.empty()) continue;
    const int column = shortest();
    filled[column] += section_height(s);
    form.add_heading(s.title, column);
    for (const Field &f : s.fields) {
      const std::string text = field_text(f, settings);
      switch (f.kind) {
        case FieldKind::toggle:
          form.add_toggle(f.key, field_label(f), text == "1", column);
          break;
        case FieldKind::choice: {
          // Parallel to f.choices, index by index: these are the texts on screen, while the form's
          // value stays the entry in f.choices.
          std::vector<std::string> shown;
          for (const std::string &c : f.choices) shown.push_back(choice_text(f, c));
          form.add_choice(f.key, field_label(f), f.choices, text, column, std::move(shown));
          break;
        }
        case FieldKind::hotkey:
          form.add_hotkey(f.key, field_label(f), text, column);
          break;
        default:
          form.add_text(f.key, field_label(f), text, 32, column);
          break;
      }
      if (const std::string help = field_help(f.key); !help.empty()) form.add_note(help, column);
    }
  }
  // Placed after the loop because shortest() needs the heights of all the settings sections.
  if (with_clan) {
    const int column = shortest();
    filled[column] += clan_section_height();
    add_clan_section(form, column);
  }
  form.add_button(DEFAULTS_BUTTON, i18n::tr("settings.reset"));
  form.add_button(APPLY_BUTTON, i18n::tr("settings.apply"), DrawnForm::Role::accept);
  form.add_button(CLOSE_BUTTON, i18n::tr("settings.close"), DrawnForm::Role::cancel);
  return form;
}

void fill_settings_form(DrawnForm &form, const Json &settings) {
  for (const Field &f : settings_fields()) form.set_value(f.key, field_text(f, settings));
}

std::string apply_status(const FormResult &result) {
  if (result.errors.empty()) return i18n::tr("settings.applied");
  std::string errors;
  // The separator goes before every entry but the first, so two errors read "a; b".
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    if (i) errors.append("; ");
    errors.append(result.errors[i]);
  }
  return i18n::tr("settings.not_taken", {{"errors", errors}});
}

}  // namespace veskar::overlay::ui
