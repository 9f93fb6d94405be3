// Mumble's settings file ("mumble_settings.json") read into a tree that writes back as it was read:
// member order, the exact text of every floating-point number and non-ASCII text all survive, so the
// only change we ever make to the user's file is the entry we add. Pure functions over bytes; callable
// from any thread, no shared state.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace veskar::deploy {

// Floating-point numbers are held as binary values carrying their original token text ("1E5", "0.10");
// a JSON text never yields binary values, so the two cannot be confused. Integers are held as numbers,
// which write back digit for digit, except "-0", which is held as its text too.
using SettingsJson = nlohmann::ordered_json;

struct SettingsDocument {
  SettingsJson root;  // always an object
  bool bom = false;   // the file began with a UTF-8 byte order mark; it is written back
};

// Parses the whole file. nullopt (and `error` set) for anything but a well-formed JSON object, and for
// nesting deeper than 512 levels, which no settings file has.
std::optional<SettingsDocument> parse_settings(std::string_view bytes, std::string *error = nullptr);

// The file's new text: indent of 4, non-ASCII characters as they are, numbers as they were read, a
// final line feed as Mumble writes it.
std::string write_settings(const SettingsDocument &doc);

// What the settings say about one plugin.
enum class EntryState { unreadable, missing, enabled, disabled };

struct EntryLookup {
  EntryState state = EntryState::unreadable;
  SettingsJson entry;  // the entry's value when there is one
};

// The entry of "plugins" under `key`. A "plugins" member that is not an object makes the settings
// unreadable (we could not add to it); an entry whose "enabled" is not true counts as switched off.
EntryLookup find_entry(const SettingsJson &root, const std::string &key);

// The "path" of the first entry of "plugins" whose path names a file called `file_name` (compared
// without regard to ASCII case, after either kind of slash), or nullopt.
std::optional<std::string> entry_path_for_file(const SettingsJson &root, std::string_view file_name);

// Adds the plugin's entry under `key`, creating "plugins" when it is absent: "enabled" true, "path"
// the given text, "keyboard_monitoring_allowed" and "positional_data_enabled" false unless present.
// Members of an existing entry are otherwise kept. False (and `error` set) when "plugins" or the
// existing entry is not an object.
bool add_entry(SettingsJson &root, const std::string &key, const std::string &path, std::string *error);

// The entry's key: the lower-case hex SHA-1 of the UTF-8 forward-slash path, as Mumble computes it.
std::string plugin_key(std::string_view forward_slash_path);

}  // namespace veskar::deploy
