/*
 * Loads text catalogs from JSON, finds the text for a key and fills in its named placeholders.
 * Translator::text and Translator::plural go through lookup, which asks the chosen language first
 * and English second, and hand the pattern to format; a key without a text is returned as it
 * stands. set_language replaces the chosen catalog, so a pointer from lookup must not be kept
 * across it.
 */
#include "core/i18n/catalog.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace veskar::overlay::i18n {

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls `found(begin, end, name)` for each "{name}" in `pattern`.
template <class F>
void scan(std::string_view pattern, F found) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < pattern.size() && name_char(pattern[j])) ++j;
    // Only a non-empty name closed by '}' counts. In "{a {b}" the first brace fails at the blank,
    // and the scan goes on from the next character and still finds "{b}".
    if (j > i + 1 && j < pattern.size() && pattern[j] == '}') {
      found(i, j + 1, pattern.substr(i + 1, j - i - 1));
      i = j;
    }
  }
}

}  // namespace

std::string format(std::string_view pattern, const Args &args) {
  std::string out;
  // End of the part of the pattern already dealt with. With n = "Al", "Hi {n}, {x}" gives "Hi Al"
  // and copied = 6; the unknown x does not move it, so the last append writes ", {x}" unchanged.
  // Inserted values are not scanned again.
  std::size_t copied = 0;
  scan(pattern, [&](std::size_t b, std::size_t e, std::string_view name) {
    for (const auto &[k, v] : args) {
      if (k != name) continue;
      out.append(pattern.substr(copied, b - copied));
      out.append(v);
      copied = e;
      return;
    }
  });
  out.append(pattern.substr(copied));
  return out;
}

std::set<std::string> placeholders(std::string_view pattern) {
  std::set<std::string> out;
  scan(pattern, [&](std::size_t, std::size_t, std::string_view name) { out.emplace(name); });
  return out;
}

std::optional<Catalog> Catalog::parse(std::string_view json, std::string &error) {
  // The false turns exceptions off; malformed text yields a discarded value instead.
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  const auto lang = j.find("language");
  const auto texts = j.find("texts");
  if (lang == j.end() || !lang->is_string() || lang->get<std::string>().empty()) {
    error = "no \"language\"";
    return std::nullopt;
  }
  if (texts == j.end() || !texts->is_object()) {
    error = "no \"texts\" object";
    return std::nullopt;
  }
  Catalog c;
  c.language_ = lang->get<std::string>();
  c.name_ = j.value("name", c.language_);
  for (const auto &[key, value] : texts->items()) {
    Entry e;
    if (value.is_string()) {
      e.text = value.get<std::string>();
    } else if (value.is_object() && !value.empty()) {
      for (const auto &[form, text] : value.items()) {
        const auto p = plural_from_name(form);
        if (!p || !text.is_string()) {
          // One bad entry refuses the whole catalog, and the error names its key. An empty object
          // of forms is refused as well, by the branch below.
          error = "\"" + key + "\": \"" + form + "\" is not a plural form with a text";
          return std::nullopt;
        }
        e.forms[*p] = text.get<std::string>();
      }
    } else {
      error = "\"" + key + "\" is neither a text nor plural forms";
      return std::nullopt;
    }
    c.entries_.emplace(key, std::move(e));
  }
  return c;
}

std::optional<Catalog> Catalog::load(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file.string();
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  auto c = parse(s.str(), error);
  if (!c) error = file.filename().string() + ": " + error;
  return c;
}

const Catalog::Entry *Catalog::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

Translator::Translator(std::filesystem::path catalog_dir) : dir_(std::move(catalog_dir)) {
  std::string error;
  // The error is dropped here; a failed load leaves english_ empty, which set_language reports
  // when English is asked for.
  english_ = Catalog::load(dir_ / "en.json", error);
}

Translator::Translator(std::filesystem::path catalog_dir, Catalog english)
    : dir_(std::move(catalog_dir)), english_(std::move(english)) {}

bool Translator::set_language(std::string_view language, std::string &error) {
  if (language == "en" || language.empty()) {
    // With no current_, lookup goes straight to the English catalog held since construction.
    current_.reset();
    if (!english_) error = "no English catalog";
    return english_.has_value();
  }
  for (const char c : language) {
    if (!(c >= 'a' && c <= 'z') && c != '-') {  // a code, never a path
      error = "not a language code: " + std::string(language);
      current_.reset();
      return false;
    }
  }
  // A failed load also clears the previous language, so texts fall back to English although the
  // call returns false.
  current_ = Catalog::load(dir_ / (std::string(language) + ".json"), error);
  return current_.has_value();
}

const std::string *Translator::lookup(std::string_view key, std::optional<std::uint64_t> count) const {
  for (const auto *c : {current_ ? &*current_ : nullptr, english_ ? &*english_ : nullptr}) {
    if (!c) continue;
    const Catalog::Entry *e = c->find(key);
    if (!e) continue;
    if (!e->plural()) return &e->text;
    // The rule follows the language of the catalog being searched, so a text taken from the
    // English fallback gets its English plural form. Without a count, the form is "other".
    const Plural p = count ? plural_of(c->language(), *count) : Plural::other;
    if (const auto f = e->forms.find(p); f != e->forms.end()) return &f->second;
    // If this catalog has neither the wanted form nor "other", the loop moves on to the next one.
    if (const auto f = e->forms.find(Plural::other); f != e->forms.end()) return &f->second;
  }
  return nullptr;
}

std::string Translator::text(std::string_view key, const Args &args) const {
  const std::string *t = lookup(key, std::nullopt);
  return t ? format(*t, args) : std::string(key);
}

std::string Translator::plural(std::string_view key, std::uint64_t count, Args args) const {
  // Added last, and format takes the first match, so a "count" the caller passes in args wins over
  // this number.
  args.emplace_back("count", std::to_string(count));
  const std::string *t = lookup(key, count);
  return t ? format(*t, args) : std::string(key);
}

}  // namespace veskar::overlay::i18n
