// A scripted view for the window tests and the screenshot program: a raid channel with talking,
// whispering, muted and deafened people, and two people talking elsewhere; and the rows the core's
// builder makes of a view, as the application hands them to the window; and the clan's channel tree
// the hub would send for it.
#pragma once

#include <map>
#include <string>

#include "core/rows.h"
#include "ui/core/clan_tree_panel.h"

namespace veskar::overlay::ui {

PluginView demo_view();

// Preferences set directly: nicknames and priorities by person key, audio choices by person key.
struct DemoPrefs : PersonPrefs {
  std::map<std::string, std::string> nicknames;
  std::map<std::string, int> priority;  // key -> rank
  std::map<std::string, AudioPreference> audio_prefs;
  AudioPreference audio_default;
  const std::string *nickname(const std::string &key, const std::string &) const override;
  int priority_rank(const std::string &key, const std::string &) const override;
  AudioPreference audio(const std::string &key) const override;
};

// The rows of a view seen once at time 0, with the default settings.
RowModel rows_for(const PluginView &view, const PersonPrefs &prefs = DemoPrefs{});

// The clan's tree as the player's panel shows it: his raid channel first with Marrow talking, clan
// members marked, two other channels, and a member in the overlay only.
ClanTreePanel demo_clan_tree();

}  // namespace veskar::overlay::ui
