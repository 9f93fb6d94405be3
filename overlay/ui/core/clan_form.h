// The settings form's "Clan" section where the settings are a drawn form (Linux): the hub's address,
// "Link this PC", the code while linking with "Open the page" and "Cancel", "Unlink" once linked, and the
// status line, all shown from ui/core/clan_section.h's view of the link. What the buttons do is the
// owner's (the link's calls, the browser). Portable; user interface thread.
#pragma once

#include <string>

#include "ui/core/clan_section.h"
#include "ui/core/drawn_form.h"

namespace veskar::overlay::ui {

// The section's controls in the form; none of them is a settings key (the link keeps its own), nor a
// text key (their texts are looked up under clan.*).
inline constexpr const char *CLAN_ADDRESS_KEY = "clan_form.address";
inline constexpr const char *CLAN_CODE_KEY = "clan_form.code";
inline constexpr const char *CLAN_STATUS_KEY = "clan_form.status";
inline constexpr const char *CLAN_LINK_BUTTON = "clan_form.link";
inline constexpr const char *CLAN_OPEN_BUTTON = "clan_form.open";
inline constexpr const char *CLAN_CANCEL_BUTTON = "clan_form.cancel";
inline constexpr const char *CLAN_UNLINK_BUTTON = "clan_form.unlink";

// About how tall the section stands in a column, to choose its column.
float clan_section_height();
void add_clan_section(DrawnForm &form, int column);
// The view shown again. While the address may be typed, what the player typed stays.
void show_clan_section(DrawnForm &form, const ClanSectionView &view);
// The section of a program built without the link: it says so and offers nothing.
ClanSectionView clan_section_unavailable();
bool is_clan_button(const std::string &key);

}  // namespace veskar::overlay::ui
