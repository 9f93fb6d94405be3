// The settings window: the portable form's sections as titled group boxes in columns, one standard
// control per field (drop-down lists, number fields, colour fields with a swatch that opens the system's
// colour picker, hotkey capture fields, check boxes), a grey line of explanation under each field that
// needs one, and "Reset to defaults", Apply and Close with a line for refused entries. Changes are shown
// on the overlay at once (a preview) and kept only by Apply. Other parts of the program add sections of
// their own (SettingsSection). Interface thread; the message loop lets it see its dialog keys through
// dialog_message().
//
// It fits the screen it opens on: laid out at its monitor's DPI, with as many columns as the work area's
// width takes (three at most), no taller than the work area. Content taller than that scrolls (scroll bar,
// mouse wheel, and the focus moving through the fields) while the buttons' strip stays in view. A change
// of language, DPI or work area makes its controls anew in place: the same window, what the player typed
// kept.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/settings_table.h"

namespace veskar::overlay::ui {

// A section another part of the program adds below the table's own (the clan link's, for one): it makes
// its own controls inside the group box the window gives it and answers for them.
class SettingsSection {
 public:
  virtual ~SettingsSection() = default;
  virtual std::wstring title() const = 0;
  // The height its controls take in a box `width` px wide at `dpi` (96: unscaled).
  virtual int height(int width, int dpi) const = 0;
  // Makes its controls as children of `parent` inside `at`, with ids from first_id to first_id + 99, in
  // `font`, sized for `dpi`. Called again, after closed(), whenever the window makes its controls anew.
  virtual bool create(HWND parent, const RECT &at, int first_id, HFONT font, int dpi) = 0;
  // A WM_COMMAND for one of its ids; true when it handled it.
  virtual bool command(int /*id*/, int /*code*/, HWND /*control*/) { return false; }
  // The window and its controls are gone.
  virtual void closed() {}
};

class SettingsWindow {
 public:
  struct Callbacks {
    // The settings with the valid entries placed over them; the owner saves them and applies them.
    std::function<void(const Json &)> applied;
    std::function<void(const std::string &)> log;
    // The form as it stands, not saved: the overlay shows it. When the window closes without Apply,
    // it is called with the settings in force again.
    std::function<void(const Json &)> preview;
  };
  static constexpr int APPLY_ID = 1, CLOSE_ID = 2, RESET_ID = 3;
  static constexpr int FIRST_FIELD_ID = 100;     // a field's control: FIRST_FIELD_ID + its place in the form
  static constexpr int FIRST_SWATCH_ID = 300;    // a colour field's swatch: FIRST_SWATCH_ID + the same
  static constexpr int FIRST_SECTION_ID = 1000;  // an added section's ids: 100 for each
  static constexpr UINT TIMER_PREVIEW = 1;
  static constexpr UINT WM_REMAKE = WM_APP + 1;  // make the controls anew (posted by retext())

  explicit SettingsWindow(Callbacks cb) : cb_(std::move(cb)) {}
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow &) = delete;
  SettingsWindow &operator=(const SettingsWindow &) = delete;

  // A section shown after the table's sections, from the next open() on.
  void add_section(std::unique_ptr<SettingsSection> section);

  // Shows the window with its fields filled from settings (brought forward when already open).
  bool open(const Json &settings);
  void close();
  // The language changed: every text shown again in it, in place, as soon as the message loop runs (the
  // change may come from this window's own Apply, still on the stack).
  void retext();
  bool is_open() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  // The scrolling part (everything but the buttons' strip) and the sheet in it that holds the sections.
  HWND page() const { return page_; }
  HWND sheet() const { return sheet_; }
  int dpi() const { return dpi_; }
  int scroll() const { return scroll_; }       // how far the sheet is scrolled, px
  HWND button(int id) const;                   // APPLY_ID, CLOSE_ID or RESET_ID
  HWND control(const std::string &key) const;  // the field's control, or null
  HWND label(const std::string &key) const;    // its label (a check box is its own), or null
  HWND swatch(const std::string &key) const;   // a colour field's swatch button, or null
  HWND help(const std::string &key) const;     // the field's line of explanation, or null
  HWND group(const std::string &title) const;  // a section's group box, or null
  HWND status_line() const { return status_line_; }
  const std::string &status() const { return status_; }

  // Reads every field, applies the valid ones (through Callbacks::applied) and shows what was refused.
  // True when nothing was refused.
  bool apply();
  // "Reset to defaults": every field back to its default, applied.
  bool reset();
  bool dialog_message(MSG &msg);
  // The keyboard on one of the window's controls (an added section's too), scrolled into view.
  void focus(HWND control);
  // A colour chosen for a colour field, as the picker hands it back; the swatch shows it.
  void pick_colour(const std::string &key, COLORREF colour);

 private:
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK page_proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK hotkey_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool build(bool centre);
  void remake();
  void destroy_controls();
  void fill(const Json &settings);
  void show_entries(const std::map<std::string, std::string> &entries);
  void show_status();
  std::map<std::string, std::string> entries() const;
  void scroll_to(int y);
  void scroll_by_wheel(int delta);
  void scroll_into_view(HWND control);
  void changed();  // a field changed: the preview follows shortly
  void choose_colour(const std::string &key);
  const std::string *key_of_swatch(HWND h) const;

  Callbacks cb_;
  HWND hwnd_ = nullptr;
  HWND page_ = nullptr, sheet_ = nullptr;
  HWND status_line_ = nullptr;
  HWND buttons_[3] = {};  // by id - 1
  HFONT font_ = nullptr;  // DEFAULT_GUI_FONT's face at the window's DPI
  int dpi_ = 96;
  int scroll_ = 0, scroll_max_ = 0, wheel_rest_ = 0;
  enum class Shown { nothing, applied, refused } shown_ = Shown::nothing;  // what the status line says
  std::map<std::string, HWND> controls_, labels_, swatches_, helps_, groups_;
  std::set<HWND> help_lines_;
  std::vector<std::unique_ptr<SettingsSection>> sections_;
  Json settings_;
  std::string status_;
  bool filling_ = false;      // fill() sets the controls: their change notices are not the user's
  bool previewed_ = false;    // the overlay shows something not applied
  COLORREF custom_[16] = {};  // the picker's custom colours, kept while the program runs
};

}  // namespace veskar::overlay::ui
