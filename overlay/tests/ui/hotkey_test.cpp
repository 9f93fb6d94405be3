/*
 * Checks the text form of hotkeys, the window style bits that switch input on and off, and the
 * registry that keeps the system's registrations in step with the settings. The grammar tests push
 * text through parse_hotkey and fmt_hotkey. The sync tests turn JSON into Settings, hand them to a
 * HotkeyRegistry, and then read what reached a fake host, which records calls and refuses taken
 * combinations as the system would. Each test builds its own registry and host, so no registration
 * carries over.
 */
#include <gtest/gtest.h>

#include "ui/core/hotkey.h"
#include "ui/core/hotkey_sync.h"
#include "ui/core/input_style.h"

namespace veskar::overlay::ui {
namespace {

constexpr auto C = MOD_CONTROL_BIT, S = MOD_SHIFT_BIT, A = MOD_ALT_BIT, W = MOD_WIN_BIT;

TEST(InputStyle, SetsAndClearsOnlyTheInputBits) {
  const std::uint32_t other = 0x00080000 /*layered*/ | EX_TOPMOST | 0x80 /*tool window*/;
  EXPECT_EQ(input_ex_style(other, true), other | 0x20 | 0x08000000);
  EXPECT_EQ(input_ex_style(other | 0x20 | 0x08000000, false), other);
  EXPECT_EQ(input_ex_style(other | 0x20, true), other | 0x20 | 0x08000000);  // idempotent, half-set fixed
}

// Aliases and modifier order collapse into one spelling: "win+alt+1" comes back as "alt+win+1" and
// "ctrl+num0" as "ctrl+numpad0".
TEST(HotkeyGrammar, ParsesWhatUsersWrite) {
  struct Case {
    const char *text;
    Hotkey want;
    const char *canonical;
  } cases[] = {
      {"ctrl+shift+x", {C | S, 0x58}, "ctrl+shift+x"},
      {"Ctrl + Shift + X", {C | S, 0x58}, "ctrl+shift+x"},
      {"shift+control+z", {C | S, 0x5A}, "ctrl+shift+z"},
      {"alt+f9", {A, 0x78}, "alt+f9"},
      {"F24", {0, 0x87}, "f24"},
      {"ctrl+numpad5", {C, 0x65}, "ctrl+numpad5"},
      {"ctrl+num0", {C, 0x60}, "ctrl+numpad0"},
      {"win+alt+1", {A | W, 0x31}, "alt+win+1"},
      {"super+space", {W, 0x20}, "win+space"},
      {"ctrl+pgdn", {C, 0x22}, "ctrl+pagedown"},
      {"ctrl+escape", {C, 0x1B}, "ctrl+esc"},
      {"alt+-", {A, 0xBD}, "alt+-"},
      {"ctrl+plus", {C, 0xBB}, "ctrl+="},
  };
  for (const Case &c : cases) {
    const auto hk = parse_hotkey(c.text);
    ASSERT_TRUE(hk) << c.text;
    EXPECT_EQ(*hk, c.want) << c.text;
    EXPECT_EQ(fmt_hotkey(*hk), c.canonical) << c.text;
    EXPECT_EQ(parse_hotkey(fmt_hotkey(*hk)), hk) << c.text;  // what we write reads back
  }
}

TEST(HotkeyGrammar, RejectsBindingsWithoutOneKnownKey) {
  // The number must be in range and written plainly: F24 parses above, while f25, f0 and f01 do
  // not.
  for (const char *bad : {"", "ctrl+shift", "ctrl+", "+x", "ctrl++x", "ctrl+x+y", "ctrl+f25", "ctrl+f0",
                          "hyper+x", "ctrl+numpad10", "ctrl+xx", "ctrl+f01"}) {
    EXPECT_FALSE(parse_hotkey(bad)) << bad;
  }
  EXPECT_EQ(fmt_hotkey({C, 0xFF}), "");  // a code without a name is not written
}

// The system side of registration as a table of who holds which combination.
class FakeHost : public HotkeyHost {
 public:
  bool register_hotkey(int id, const Hotkey &hk) override {
    // Recorded before the outcome is known, so refused attempts show up in calls too.
    calls.push_back("reg " + std::to_string(id) + " " + fmt_hotkey(hk));
    // The scan covers every id, the requested one included, so a combination has to be released
    // before it can be registered again.
    for (const auto &[other, held] : held_by_us) {
      if (held == hk) return false;  // the system refuses a combination already registered
    }
    if (held_elsewhere.count(fmt_hotkey(hk))) return false;
    held_by_us[id] = hk;
    return true;
  }
  void unregister_hotkey(int id) override {
    calls.push_back("unreg " + std::to_string(id));
    held_by_us.erase(id);
  }
  std::map<int, Hotkey> held_by_us;
  std::set<std::string> held_elsewhere;
  std::vector<std::string> calls;
};

// Members initialise in declaration order, so host and log exist before reg is given access to
// them. The callback captures this, so a copied Registry would still log into the original.
struct Registry {
  FakeHost host;
  std::vector<std::string> log;
  HotkeyRegistry reg{host, [this](const std::string &line) { log.push_back(line); }};
};

TEST(HotkeySync, FirstRegistrationFallsBackToDefaults) {
  Registry r;
  // "ctrl+bogus" names no known key and nothing is registered yet, so that id gets its default,
  // while the valid radio binding is taken as written.
  const Settings s = read_settings({{"hotkey", "ctrl+bogus"}, {"radio_hotkey", "alt+f9"}});
  r.reg.sync(&s);
  EXPECT_EQ(r.reg.hotkeys(),
            (std::map<int, std::string>{{HOTKEY_ID, "ctrl+shift+x"}, {RADIO_HOTKEY_ID, "alt+f9"}}));
  EXPECT_EQ(r.host.held_by_us.size(), 2u);
  EXPECT_FALSE(r.reg.pending());
}

TEST(HotkeySync, LaterUnparsableBindingKeepsTheRegisteredOne) {
  Registry r;
  const Settings first = read_settings({{"hotkey", "alt+f1"}});
  r.reg.sync(&first);
  r.host.calls.clear();
  // One value is unparsable text and the other is not even a string; both ids keep what the first
  // sync registered, which for the radio was its default.
  const Settings later = read_settings({{"hotkey", "nonsense"}, {"radio_hotkey", 7}});
  r.reg.sync(&later);
  EXPECT_EQ(r.reg.hotkeys().at(HOTKEY_ID), "alt+f1");
  EXPECT_EQ(r.reg.hotkeys().at(RADIO_HOTKEY_ID), "ctrl+shift+z");
  EXPECT_TRUE(r.host.calls.empty());  // same set: nothing touched
  r.reg.sync(nullptr);
  EXPECT_TRUE(r.host.calls.empty());
}

TEST(HotkeySync, SwappedBindingsUnregisterAllBeforeRegistering) {
  Registry r;
  const Settings a = read_settings({{"hotkey", "ctrl+shift+x"}, {"radio_hotkey", "ctrl+shift+z"}});
  r.reg.sync(&a);
  r.host.calls.clear();
  const Settings b = read_settings({{"hotkey", "ctrl+shift+z"}, {"radio_hotkey", "ctrl+shift+x"}});
  r.reg.sync(&b);
  // Going one id at a time would fail: id 1 would ask for ctrl+shift+z while id 2 still held it.
  EXPECT_EQ(r.host.calls,
            (std::vector<std::string>{"unreg 1", "unreg 2", "reg 1 ctrl+shift+z", "reg 2 ctrl+shift+x"}));
  EXPECT_EQ(r.host.held_by_us.size(), 2u);
  EXPECT_TRUE(r.log.empty());
}

TEST(HotkeySync, RefusedBindingIsLoggedOnceAndRetriedUntilItTakes) {
  Registry r;
  // Matched against fmt_hotkey output, so the entry must use the canonical spelling.
  r.host.held_elsewhere.insert("ctrl+shift+x");
  const Settings s = read_settings(Json::object());
  r.reg.sync(&s);
  EXPECT_EQ(r.log, (std::vector<std::string>{"hotkey ctrl+shift+x (id 1): RegisterHotKey failed, retrying"}));
  EXPECT_TRUE(r.reg.pending());
  // One refused binding does not stop the other from being registered.
  EXPECT_EQ(r.host.held_by_us.count(RADIO_HOTKEY_ID), 1u);
  r.reg.retry();
  EXPECT_TRUE(r.reg.pending());
  // The failed retry adds no second line to the log.
  EXPECT_EQ(r.log.size(), 1u);
  r.host.held_elsewhere.clear();
  r.reg.retry();
  EXPECT_FALSE(r.reg.pending());
  EXPECT_EQ(r.host.held_by_us.count(HOTKEY_ID), 1u);
  r.reg.unregister_all();
  EXPECT_TRUE(r.host.held_by_us.empty());
}

}  // namespace
}  // namespace veskar::overlay::ui
