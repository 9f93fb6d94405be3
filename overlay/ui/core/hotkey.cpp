/*
 * Converts hotkeys between text and a Hotkey made of modifier bits and a Windows virtual-key code.
 * parse_hotkey lowers the text, splits it at '+' and looks each part up among the modifiers, then
 * through key_code; fmt_hotkey goes back through key_name. Both directions share NAMED_KEYS, so
 * accepted spellings come back in one canonical form: "Shift + Control + Return" becomes
 * "ctrl+shift+enter". Failure is reported as nullopt when parsing and as an empty string when
 * formatting.
 */
#include "ui/core/hotkey.h"

#include <array>
#include <cctype>
#include <utility>

namespace veskar::overlay::ui {
namespace {

// Names must be lower case and free of '+', because parse_hotkey lowers its text and splits at
// '+'. That is why the table spells that key "plus".
struct Named {
  std::string_view name;
  std::uint32_t vk;
};

// The first name of a code is the one written back; the others are accepted spellings.
constexpr std::array<Named, 62> NAMED_KEYS{{
    {"space", 0x20},      {"enter", 0x0D},     {"return", 0x0D},      {"tab", 0x09},     {"esc", 0x1B},
    {"escape", 0x1B},     {"backspace", 0x08}, {"insert", 0x2D},      {"ins", 0x2D},     {"delete", 0x2E},
    {"del", 0x2E},        {"home", 0x24},      {"end", 0x23},         {"pageup", 0x21},  {"pgup", 0x21},
    {"pagedown", 0x22},   {"pgdn", 0x22},      {"up", 0x26},          {"down", 0x28},    {"left", 0x25},
    {"right", 0x27},      {"pause", 0x13},     {"printscreen", 0x2C}, {"prtsc", 0x2C},   {"capslock", 0x14},
    {"scrolllock", 0x91}, {"numlock", 0x90},   {"multiply", 0x6A},    {"numpad*", 0x6A}, {"add", 0x6B},
    {"numpadadd", 0x6B},  {"subtract", 0x6D},  {"numpad-", 0x6D},     {"decimal", 0x6E}, {"numpad.", 0x6E},
    {"divide", 0x6F},     {"numpad/", 0x6F},   {"-", 0xBD},           {"minus", 0xBD},   {"=", 0xBB},
    {"plus", 0xBB},       {"equals", 0xBB},    {",", 0xBC},           {"comma", 0xBC},   {".", 0xBE},
    {"period", 0xBE},     {"/", 0xBF},         {"slash", 0xBF},       {";", 0xBA},       {"semicolon", 0xBA},
    {"'", 0xDE},          {"quote", 0xDE},     {"[", 0xDB},           {"]", 0xDD},       {"\\", 0xDC},
    {"backslash", 0xDC},  {"`", 0xC0},         {"backquote", 0xC0},   {"tilde", 0xC0},   {"apps", 0x5D},
    {"menu", 0x5D},       {"break", 0x13},
}};

// Several spellings share a bit, and bits are OR-ed together, so "ctrl+control+a" equals "ctrl+a".
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 9> MODIFIERS{{
    {"ctrl", MOD_CONTROL_BIT},
    {"control", MOD_CONTROL_BIT},
    {"alt", MOD_ALT_BIT},
    {"shift", MOD_SHIFT_BIT},
    {"win", MOD_WIN_BIT},
    {"super", MOD_WIN_BIT},
    {"meta", MOD_WIN_BIT},
    {"cmd", MOD_WIN_BIT},
    {"windows", MOD_WIN_BIT},
}};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects a trimmed, lower-case name. A single punctuation character matches neither range below
// and falls through to the table.
std::optional<std::uint32_t> key_code(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return 0x41 + (c - 'a');
    if (c >= '0' && c <= '9') return 0x30 + (c - '0');
  }
  // The length limit keeps stoi to two digits at most, and a leading zero is refused, so "f05" is
  // no key. "f5" gives 0x70 + 4 = 0x74; "f25" fails the range check and ends as nullopt.
  if (name.size() >= 2 && name[0] == 'f' && all_digits(name.substr(1)) && name.size() <= 3 &&
      name[1] != '0') {
    const int n = std::stoi(std::string(name.substr(1)));
    if (n >= 1 && n <= 24) return 0x70 + (n - 1);
  }
  // Exactly one digit must follow the prefix: "numpad7" and "num7" both give 0x67, while "numlock"
  // passes on to the table.
  for (std::string_view prefix : {std::string_view("numpad"), std::string_view("num")}) {
    if (name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
        all_digits(name.substr(prefix.size())))
      return 0x60 + (name.back() - '0');
  }
  for (const Named &k : NAMED_KEYS) {
    if (k.name == name) return k.vk;
  }
  return std::nullopt;
}

// Returns a view into the caller's characters, so their storage must outlive it. Text of spaces
// alone becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hk;
  bool have_key = false;
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // `rest` and each `part` point into `lower`, which must not change from here on.
  std::string_view rest(lower);
  while (true) {
    // Without a further '+', `plus` is npos: substr then takes all that remains, and the same
    // value ends the loop. After a trailing '+', the loop runs once more on an empty rest and is
    // refused.
    const auto plus = rest.find('+');
    const std::string_view part = trim(rest.substr(0, plus));
    if (part.empty()) return std::nullopt;  // "ctrl+", "+x", "ctrl++x"
    bool is_mod = false;
    for (const auto &[name, bit] : MODIFIERS) {
      if (name == part) {
        hk.mods |= bit;
        is_mod = true;
        break;
      }
    }
    if (!is_mod) {
      const auto vk = key_code(part);
      // Just one key that is not a modifier is allowed, so "a+b" fails. Its position is free:
      // "a+ctrl" equals "ctrl+a".
      if (!vk || have_key) return std::nullopt;
      hk.vk = *vk;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Modifiers alone, such as "ctrl+shift", make no hotkey.
  if (!have_key) return std::nullopt;
  return hk;
}

// The inverse of key_code, using the same ranges: 0x87 gives 0x87 - 0x70 + 1 = 24, so "f24". An
// unknown code gives an empty string.
std::string key_name(std::uint32_t vk) {
  if (vk >= 0x41 && vk <= 0x5A) return std::string(1, static_cast<char>('a' + (vk - 0x41)));
  if (vk >= 0x30 && vk <= 0x39) return std::string(1, static_cast<char>('0' + (vk - 0x30)));
  // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on literal + temporary.
  std::string out;
  if (vk >= 0x70 && vk <= 0x87) return out.append("f").append(std::to_string(vk - 0x70 + 1));
  if (vk >= 0x60 && vk <= 0x69) return out.append("numpad").append(std::to_string(vk - 0x60));
  // The first match wins, so the order of the table decides the spelling: 0x13 is written "pause",
  // not "break".
  for (const Named &k : NAMED_KEYS) {
    if (k.vk == vk) return std::string(k.name);
  }
  return {};
}

std::string fmt_hotkey(const Hotkey &hotkey) {
  std::string key = key_name(hotkey.vk);
  // Checked before the modifiers are added, so an unknown key never yields a dangling "ctrl+".
  if (key.empty()) return {};
  std::string out;
  // The fixed order gives equal hotkeys equal text, however they were typed.
  if (hotkey.mods & MOD_CONTROL_BIT) out += "ctrl+";
  if (hotkey.mods & MOD_ALT_BIT) out += "alt+";
  if (hotkey.mods & MOD_SHIFT_BIT) out += "shift+";
  if (hotkey.mods & MOD_WIN_BIT) out += "win+";
  out += key;
  return out;
}

}  // namespace veskar::overlay::ui
