// Any bytes as Mumble's settings file: a file that parses must write back to the same tree, writing
// is stable, and adding the plugin's entry changes nothing but that entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deploy/mumble_settings.h"

using veskar::deploy::add_entry;
using veskar::deploy::EntryState;
using veskar::deploy::find_entry;
using veskar::deploy::parse_settings;
using veskar::deploy::write_settings;

// Here doc keeps the tree as it was first parsed, while again, proved equal to it, is the copy
// that gets the new entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  auto doc = parse_settings(bytes);
  if (!doc) return 0;

  std::string text = write_settings(*doc);
  auto again = parse_settings(text);
  if (!again || again->root != doc->root || again->bom != doc->bom) std::abort();
  if (write_settings(*again) != text) std::abort();

  const std::string key = "0123456789abcdef0123456789abcdef01234567";
  const std::string path = "C:/Users/\xC3\x84rger/Plugins/VeskarPlugin.dll";
  bool had_plugins = doc->root.contains("plugins");
  EntryState before = find_entry(doc->root, key).state;
  bool added = add_entry(again->root, key, path, nullptr);
  // The add must succeed exactly when the entry was missing or its value is an object, and be
  // refused when it was unreadable. The order of the tests keeps the indexing from running for a
  // missing or unreadable entry.
  if (added != (before != EntryState::unreadable &&
                (before == EntryState::missing || again->root["plugins"][key].is_object())))
    std::abort();
  if (!added) {
    // A refused add must leave the tree untouched.
    if (again->root != doc->root) std::abort();
    return 0;
  }
  auto rewritten = parse_settings(write_settings(*again));
  if (!rewritten || find_entry(rewritten->root, key).state != EntryState::enabled) std::abort();
  if (before == EntryState::missing) {
    // Undoes the add before comparing: only the entry goes if "plugins" was there already,
    // otherwise the whole object that was created for it.
    if (had_plugins) {
      rewritten->root["plugins"].erase(key);
    } else {
      rewritten->root.erase("plugins");
    }
    if (rewritten->root != doc->root) std::abort();
  }
  return 0;
}
