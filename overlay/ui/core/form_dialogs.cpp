#include "ui/core/form_dialogs.h"

namespace veskar::overlay::ui {

std::string nickname_title(const std::string &name) {
  return "Nickname for " + name;
}

DrawnForm nickname_prompt(const std::string &name, const std::string &current) {
  DrawnForm f;
  f.add_heading(nickname_title(name));
  f.add_text(NICKNAME_KEY, "", current, NICKNAME_MAX_CHARS);
  f.add_note("Shown instead of " + name + " in the list. Empty removes it.");
  f.add_button(SAVE_BUTTON, "Save", DrawnForm::Role::accept);
  f.add_button(CANCEL_BUTTON, "Cancel", DrawnForm::Role::cancel);
  return f;
}

std::vector<FormSection> settings_sections() {
  // By kind, as the fields' order in the form already groups them: the look's choices and sizes, then
  // colours, hotkeys and the switches.
  std::vector<FormSection> out{
      {"Look and sizes", 0, {}}, {"Colours", 1, {}}, {"Hotkeys", 1, {}}, {"Behaviour", 2, {}}};
  for (const Field &f : settings_fields()) {
    switch (f.kind) {
      case FieldKind::colour:
        out[1].fields.push_back(f);
        break;
      case FieldKind::hotkey:
        out[2].fields.push_back(f);
        break;
      case FieldKind::toggle:
        out[3].fields.push_back(f);
        break;
      default:
        out[0].fields.push_back(f);
        break;
    }
  }
  return out;
}

DrawnForm settings_form(const Json &settings) {
  DrawnForm form;
  for (const FormSection &s : settings_sections()) {
    if (s.fields.empty()) continue;
    form.add_heading(s.title, s.column);
    for (const Field &f : s.fields) {
      const std::string text = field_text(f, settings);
      switch (f.kind) {
        case FieldKind::toggle:
          form.add_toggle(f.key, f.label, text == "1", s.column);
          break;
        case FieldKind::choice:
          form.add_choice(f.key, f.label, f.choices, text, s.column);
          break;
        case FieldKind::hotkey:
          form.add_hotkey(f.key, f.label, text, s.column);
          break;
        default:
          form.add_text(f.key, f.label, text, 32, s.column);
          break;
      }
    }
  }
  form.add_button(APPLY_BUTTON, "Apply", DrawnForm::Role::accept);
  form.add_button(CLOSE_BUTTON, "Close", DrawnForm::Role::cancel);
  return form;
}

void fill_settings_form(DrawnForm &form, const Json &settings) {
  for (const Field &f : settings_fields()) form.set_value(f.key, field_text(f, settings));
}

std::string apply_status(const FormResult &result) {
  if (result.errors.empty()) return "Applied.";
  std::string line = "Not taken: ";
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    if (i) line.append("; ");
    line.append(result.errors[i]);
  }
  return line;
}

}  // namespace veskar::overlay::ui
