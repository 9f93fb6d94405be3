// A small window that asks for one line of text (a person's nickname): an edit field, OK and Cancel,
// Enter and Escape. It takes the foreground while open, since the user types into it. Interface thread;
// the message loop lets it see its dialog keys through dialog_message().
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace veskar::overlay::ui {

class TextPrompt {
 public:
  // nullopt when cancelled.
  using Done = std::function<void(std::optional<std::string>)>;
  static constexpr int EDIT_ID = 100;

  TextPrompt() = default;
  ~TextPrompt();
  TextPrompt(const TextPrompt &) = delete;
  TextPrompt &operator=(const TextPrompt &) = delete;

  // Opens at screen point `at`; an earlier prompt still open counts as cancelled. False (and the
  // reason in *error) when the window cannot be made.
  bool open(const std::wstring &title, const std::string &initial, POINT at, Done done,
            std::string *error = nullptr);
  bool is_open() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  HWND edit() const { return edit_; }
  // Enter, Escape and Tab for the prompt; true when the message was its own and is handled.
  bool dialog_message(MSG &msg);
  // What the buttons do: hand over the text (ok) or nothing, and close.
  void finish(bool ok);

 private:
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
  HWND edit_ = nullptr;
  Done done_;
};

}  // namespace veskar::overlay::ui
