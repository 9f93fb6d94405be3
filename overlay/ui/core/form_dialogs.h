// The two windows the overlay draws as DrawnForms where the system offers no standard controls: the
// nickname prompt (whose nickname, one line of text, Save and Cancel) and the settings form (the settings
// form model's sections in columns, each field with its explanation, Reset to defaults, Apply and Close,
// a line for what was refused). Portable; user interface thread.
#pragma once

#include <string>
#include <vector>

#include "ui/core/drawn_form.h"
#include "ui/core/settings_form.h"

namespace veskar::overlay::ui {

// The prompt's field and buttons.
inline constexpr const char *NICKNAME_KEY = "nickname";
inline constexpr const char *SAVE_BUTTON = "save";
inline constexpr const char *CANCEL_BUTTON = "cancel";
inline constexpr const char *APPLY_BUTTON = "apply";
inline constexpr const char *CLOSE_BUTTON = "close";
inline constexpr const char *DEFAULTS_BUTTON = "defaults";
inline constexpr std::size_t NICKNAME_MAX_CHARS = 64;

// The window's title and the prompt for `name`'s nickname (the one stored now, or empty).
std::string nickname_title(const std::string &name);
DrawnForm nickname_prompt(const std::string &name, const std::string &current);

// The settings form's columns: each section goes under the shortest one so far. At most
// SETTINGS_COLUMNS, fewer on a narrow screen: settings_columns_for gives how many fit in `width`
// device-independent pixels (one at least; a form taller than its screen scrolls).
inline constexpr int SETTINGS_COLUMNS = 4;
int settings_columns_for(float width);
// The room a dialog has on a screen whose work area is `work` (device pixels) at `scale`: the area less
// the window manager's frame, in device-independent pixels.
FormSize dialog_room(const Rect &work, float scale);

// with_clan: the "Clan" section (ui/core/clan_form.h) in the shortest column after the settings'.
DrawnForm settings_form(const Json &settings, int columns = SETTINGS_COLUMNS, bool with_clan = false);
// Every field back to what `settings` holds (after an apply: a new theme's colours, canonical hotkeys,
// refused entries back to their value).
void fill_settings_form(DrawnForm &form, const Json &settings);
// The status line after an apply: "Applied." or "Not taken: " with the refused fields.
std::string apply_status(const FormResult &result);

}  // namespace veskar::overlay::ui
