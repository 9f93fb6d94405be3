// Draws the overlay's rows, its edit toolbar and the person's card onto a Canvas, from a layout. Portable:
// the Win32 window and any later one share it. User interface thread, inside one frame.
#pragma once

#include <optional>
#include <string>

#include "ui/core/canvas.h"
#include "ui/core/layout.h"

namespace veskar::overlay::ui {

inline constexpr float TOOLBAR_H = 30;
inline constexpr float TOOLBAR_GAP = 6;
inline constexpr float TOOLBAR_BUTTON = 26;

// tree: the clan's channel tree panel.
enum class ToolButton { settings, stats, music, tree, done };
inline constexpr ToolButton TOOL_BUTTONS[] = {ToolButton::settings, ToolButton::stats, ToolButton::music,
                                              ToolButton::tree, ToolButton::done};

// Colours the painter uses beyond the look's own.
inline constexpr Color MUTE_RED{0.91f, 0.145f, 0.173f, 1};  // #e8252c
inline constexpr Color LOCAL_MUTE_ORANGE{1.0f, 0.55f, 0.1f, 1};

// Rows whose top lies below `visible_h` are left out (they would fall off the screen). `salt` changes
// whenever the look does; each row is painted through Canvas::cached under a key of its content and salt.
void paint_rows(Canvas &c, const Layout &layout, const RowModel &rows, const Look &look, float dx = 0,
                std::uint64_t salt = 0, float visible_h = 1e9f);

// A person's volume as his row shows it ("+6 dB", "-3 dB"); empty at 0 dB.
std::string volume_text(const PersonRow &row);

// Initials on an avatar disc of `disc` px: two letters where they reach MIN_INITIALS_PX, else the first,
// else none (the person icon is drawn instead). The letters' font size for a disc.
inline constexpr float MIN_INITIALS_PX = 9;
inline constexpr float INITIALS_TWO = 0.5f, INITIALS_ONE = 0.65f;
std::string avatar_letters(const std::string &initials, float disc);
float initials_size(const std::string &letters, float disc);

RectF tool_button_rect(ToolButton b);
void paint_toolbar(Canvas &c, const Look &look, std::optional<ToolButton> hover);
std::optional<ToolButton> tool_button_at(float x, float y);

// Edit mode is never taken for the click-through overlay: an amber tint and frame around the list, and
// a hint beside the toolbar that Esc leaves it. Amber is no talk, whisper or join colour.
inline constexpr Color EDIT_AMBER{1.0f, 0.69f, 0.13f, 1};  // #ffb020
inline constexpr float EDIT_FRAME_PAD = 3;                 // the frame's room around the rows
float edit_hint_width(const TextMeasure &m);
void paint_edit_hint(Canvas &c, float x);  // x: the hint's left edge in the toolbar band
void paint_edit_tint(Canvas &c, const RectF &rows);
void paint_edit_frame(Canvas &c, const RectF &rows);

// The person's card: mute switch, dB slider, reset, priority and nickname; or the one line telling the
// user to update the plugin while local audio is not available.
struct CardState {
  std::uint32_t user = 0;
  std::string title;
  bool capable = false;
  bool self = false;  // the local user's own card: nickname and priority only
  // Mute, volume and reset are offered: the plugin can do them and the card is not one's own.
  bool audio_controls() const { return capable && !self; }
  bool mute = false;
  int db = 0;
  bool priority = false;
  std::string nickname;   // empty: none
  std::string pushed_by;  // "Muted by <officer>" while a clan push holds him; empty: none
};
inline constexpr float CARD_W = 240;
inline constexpr float CARD_H = 184;
inline constexpr int DB_MIN = -30;
inline constexpr int DB_MAX = 30;
inline constexpr int DB_PAGE_STEP = 3;
enum class CardPart { none, mute, slider, reset, priority, nickname, close };
void paint_card(Canvas &c, const RectF &at, const CardState &card, const Look &look);
CardPart card_part_at(const RectF &at, float x, float y);
RectF card_slider_track(const RectF &at);
int card_db_at(const RectF &at, float x);  // the slider's value under x, DB_MIN..DB_MAX

// A press on the slider at x while it shows db: on the knob it starts a drag (the value stays);
// beside it the value moves one page (DB_PAGE_STEP) towards x, without passing the point pressed.
struct SliderPress {
  int db = 0;
  bool drag = false;
};
SliderPress card_slider_press(const RectF &at, int db, float x);

// A notice box (plugin deployment and the like), with an optional button.
struct Notice {
  std::string text;
  std::string button;  // empty: no button
};
// The notice's height at `width`: its text wraps onto as many lines as it needs (a translation may
// need two where English needs one), the button below them.
float notice_height(const Notice &n, const TextMeasure &m, float width);
void paint_notice(Canvas &c, const RectF &at, const Notice &n, const Look &look);
RectF notice_button_rect(const RectF &at);

}  // namespace veskar::overlay::ui
