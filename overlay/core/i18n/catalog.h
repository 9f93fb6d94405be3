// Translation catalogs: one JSON file per language in the payload ("assets/lang/<code>.json"), looked
// up by key, with {name} placeholders and plural forms. A Catalog is immutable once read (any thread);
// a Translator belongs to the UI thread, which alone changes its language (applied at the next lookup).
//
// File form: {"language": "de", "name": "Deutsch", "texts": {"<key>": "<text>",
//             "<key>": {"one": "<text>", "other": "<text>", ...}}}
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/i18n/plural.h"

namespace veskar::overlay::i18n {

// Where the payload puts the catalogs, relative to the program's folder.
inline constexpr const char *CATALOG_FOLDER = "assets/lang";

using Args = std::vector<std::pair<std::string, std::string>>;

// `pattern` with every "{name}" (letters, digits, '_') that names an argument replaced by its value;
// anything else, unknown names included, stays as written. Values are not scanned again.
std::string format(std::string_view pattern, const Args &args);
// The names of the placeholders in `pattern`.
std::set<std::string> placeholders(std::string_view pattern);

class Catalog {
 public:
  struct Entry {
    std::string text;                     // a plain text ("" for a plural entry)
    std::map<Plural, std::string> forms;  // a plural entry's texts by category
    bool plural() const { return !forms.empty(); }
  };

  // nullopt with the reason in error when the text is not a catalog: no language or texts, a text that
  // is neither a string nor an object of plural category names to strings.
  static std::optional<Catalog> parse(std::string_view json, std::string &error);
  static std::optional<Catalog> load(const std::filesystem::path &file, std::string &error);

  const std::string &language() const { return language_; }
  const std::string &name() const { return name_; }
  const std::map<std::string, Entry, std::less<>> &entries() const { return entries_; }
  const Entry *find(std::string_view key) const;

 private:
  std::string language_, name_;
  std::map<std::string, Entry, std::less<>> entries_;
};

class Translator {
 public:
  // English, the fallback of every lookup, comes from `catalog_dir`/en.json.
  explicit Translator(std::filesystem::path catalog_dir);
  // English given (the program's built-in copy); the other languages from `catalog_dir`.
  Translator(std::filesystem::path catalog_dir, Catalog english);

  // Switches to `language`'s catalog; false with the reason in error (and English in use) when it cannot
  // be read.
  bool set_language(std::string_view language, std::string &error);
  const std::string &language() const { return current_ ? current_->language() : english_language_; }

  // The text of `key` in the current language, else in English, else the key itself, formatted.
  std::string text(std::string_view key, const Args &args = {}) const;
  // The form of `key` for `count` by the current language's rules, with "{count}" set to it.
  std::string plural(std::string_view key, std::uint64_t count, Args args = {}) const;

 private:
  const std::string *lookup(std::string_view key, std::optional<std::uint64_t> count) const;

  std::filesystem::path dir_;
  std::optional<Catalog> english_;
  std::optional<Catalog> current_;
  std::string english_language_ = "en";
};

}  // namespace veskar::overlay::i18n
