// The shipped catalogs against each other, the plural rules against CLDR's, and the lookup, formatting
// and language choice the window will go through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/i18n/catalog.h"
#include "core/i18n/language.h"
#include "core/i18n/plural.h"
#include "core/i18n/tr.h"
#include "tests/test_dirs.h"
#include "ui/core/settings_form.h"

namespace veskar::overlay::i18n {
namespace {

namespace fs = std::filesystem;

// The path macro is read as UTF-8, so a build folder with other than ASCII letters in its name
// opens on Windows as well.
fs::path catalog_dir() {
  return fs::u8path(VESKAR_CATALOG_DIR);
}

// A failed load is recorded as a test failure with the loader's reason but does not stop the
// caller, which goes on with an empty catalog. A test that loops over the result therefore needs a
// check of its own that there is something in it.
Catalog load(const std::string &code) {
  std::string error;
  auto c = Catalog::load(catalog_dir() / (code + ".json"), error);
  EXPECT_TRUE(c) << code << ": " << error;
  return c ? *c : Catalog{};
}

// A plural entry answers with the union over its forms: if one form holds {count} and another
// {count} and {name}, the result is both names. It is the measure the translated forms are held
// to.
std::set<std::string> entry_placeholders(const Catalog::Entry &e) {
  if (!e.plural()) return placeholders(e.text);
  std::set<std::string> out;
  for (const auto &[form, text] : e.forms) {
    const auto p = placeholders(text);
    out.insert(p.begin(), p.end());
  }
  return out;
}

TEST(TranslationCatalogs, EveryCatalogHoldsEveryKeyWithTheSamePlaceholders) {
  const Catalog en = load("en");
  // With an empty or cut-down English catalog the loops below would compare next to nothing and
  // still pass.
  ASSERT_GT(en.entries().size(), 50u);
  for (const Language &lang : languages()) {
    SCOPED_TRACE(lang.code);
    const Catalog c = load(lang.code);
    EXPECT_EQ(c.language(), lang.code);
    EXPECT_EQ(c.name(), lang.name);
    for (const auto &[key, english] : en.entries()) {
      const Catalog::Entry *e = c.find(key);
      if (!e) {
        ADD_FAILURE() << "missing " << key;
        // The checks below read through e, so a missing key is reported and the loop moves on to
        // the next one.
        continue;
      }
      EXPECT_EQ(e->plural(), english.plural()) << key;
      if (e->plural()) {
        // The forms asked for come from the translation's own language, not from English: Russian
        // must give "few" and "many", which no whole number needs in English.
        for (const Plural p : plural_forms(lang.code))
          EXPECT_TRUE(e->forms.count(p)) << key << " " << plural_name(p);
        for (const auto &[form, text] : e->forms) {
          // Each form must hold the whole English set by itself. A "one" form that spells out the
          // number and drops {count} fails here, and since English is in the list too, its own
          // forms are held to the same rule.
          EXPECT_EQ(placeholders(text), entry_placeholders(english)) << key << " " << plural_name(form);
          EXPECT_FALSE(text.empty()) << key;
        }
      } else {
        EXPECT_EQ(placeholders(e->text), placeholders(english.text)) << key << ": " << e->text;
        EXPECT_FALSE(e->text.empty()) << key;
      }
    }
    // The other direction: a key renamed or removed in English but left behind in a translation is
    // found only by this loop.
    for (const auto &[key, _] : c.entries()) EXPECT_TRUE(en.find(key)) << "no English text for " << key;
  }
}

TEST(TranslationCatalogs, TheLanguageListAndTheCatalogFilesAgree) {
  std::set<std::string> files;
  for (const auto &f : fs::directory_iterator(catalog_dir()))
    if (f.path().extension() == ".json") files.insert(f.path().stem().string());
  std::set<std::string> listed;
  for (const Language &l : languages()) listed.insert(l.code);
  // Comparing whole sets fails both for a catalog file that nobody listed and for a listed
  // language without a file.
  EXPECT_EQ(files, listed);
  EXPECT_STREQ(languages().front().code, "en");
}

// The system's own texts stay word for word in English.
TEST(TranslationCatalogs, EnglishKeepsTheFixedTextsExactly) {
  // No language is set on this translator, so the answers are the English ones it starts with.
  const Translator t(catalog_dir());
  const std::pair<const char *, const char *> fixed[] = {
      {"card.update_plugin", "Update the Mumble plugin and restart Mumble to use this."},
      {"notice.plugin_updated", "Plugin updated. Restart Mumble"},
      {"notice.plugin_outdated", "Mumble plugin is outdated"},
      {"notice.open_plugin_folder", "Open the plugin folder"},
      {"notice.plugin_installed", "Plugin installed. Restart Mumble"},
      {"notice.turn_on_plugin", "Turn on Veskar in Mumble: Configure \u2192 Plugins"},
      {"overlay.waiting", "Waiting for Mumble"},
      {"tray.check_updates", "Check for updates"},
  };
  for (const auto &[key, text] : fixed) EXPECT_EQ(t.text(key), text) << key;
  EXPECT_EQ(t.text("notice.update_ready", {{"version", "2.3.0"}}),
            "Veskar 2.3.0 is ready \u2014 restart to update");
  EXPECT_EQ(t.text("stats.confirm_week"), "Click again to reset this week");
  // Only the number is handed over; the lookup picks the form for it and fills it into the text
  // itself.
  EXPECT_EQ(t.plural("overlay.hidden", 3), "+3 more");
  EXPECT_EQ(t.text("overlay.no_server"), "Not connected to a server");
}

TEST(TranslationPlural, WholeNumbersFollowEachLanguagesRules) {
  using P = Plural;
  // Chosen around the edges of the rules: 11, 12 and 14 break the last-digit pattern of Russian
  // and Polish, 111, 112 and 122 show that the last two digits decide, and the millions reach the
  // "many" of French and Spanish.
  const std::uint64_t numbers[] = {0,  1,  2,  3,   4,   5,   11,  12,      14,
                                   21, 22, 25, 101, 111, 112, 122, 1000000, 2000000};
  // The columns line up with the numbers above. For Russian, 21 and 101 are "one" like 1, while 11
  // and 111 are "many"; Polish gives "many" for 21 and 101, since only 1 itself is "one" there.
  // French counts 0 as "one", the others do not.
  const struct {
    const char *lang;
    std::vector<P> expected;  // one per number above
  } table[] = {
      {"en",
       {P::other, P::one, P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other,
        P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other}},
      {"de",
       {P::other, P::one, P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other,
        P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other}},
      {"fr",
       {P::one, P::one, P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other,
        P::other, P::other, P::other, P::other, P::other, P::other, P::many, P::many}},
      {"es",
       {P::other, P::one, P::other, P::other, P::other, P::other, P::other, P::other, P::other, P::other,
        P::other, P::other, P::other, P::other, P::other, P::other, P::many, P::many}},
      {"ru",
       {P::many, P::one, P::few, P::few, P::few, P::many, P::many, P::many, P::many, P::one, P::few, P::many,
        P::one, P::many, P::many, P::few, P::many, P::many}},
      {"pl",
       {P::many, P::one, P::few, P::few, P::few, P::many, P::many, P::many, P::many, P::many, P::few, P::many,
        P::many, P::many, P::many, P::few, P::many, P::many}},
  };
  for (const auto &row : table) {
    // The loop below indexes the row by the position of the number, so a row that is too short has
    // to stop the test before it is read past its end.
    ASSERT_EQ(row.expected.size(), std::size(numbers));
    // The categories are compared by name, so that a failure prints words such as "few" and
    // "many".
    for (std::size_t i = 0; i < std::size(numbers); ++i)
      EXPECT_EQ(plural_name(plural_of(row.lang, numbers[i])), std::string(plural_name(row.expected[i])))
          << row.lang << " " << numbers[i];
    // Every category a number falls into is one the catalogs must give.
    const auto forms = plural_forms(row.lang);
    // This ties the two functions together: if plural_of could return a form that plural_forms
    // leaves out, the catalog test would never ask translators for it.
    for (const auto n : numbers)
      EXPECT_NE(std::find(forms.begin(), forms.end(), plural_of(row.lang, n)), forms.end()) << row.lang << n;
  }
  // A language without rules gets "other" even for 1.
  EXPECT_EQ(plural_of("xx", 1), P::other);
}

TEST(TranslationLookup, FormatsPlaceholdersAndNothingElse) {
  EXPECT_EQ(format("Nickname: {nickname}", {{"nickname", "Bo"}}), "Nickname: Bo");
  // Placeholders may touch each other and repeat; each occurrence is filled.
  EXPECT_EQ(format("{a}{b} {a}", {{"a", "1"}, {"b", "2"}}), "12 1");
  // What is not a known name in closed braces stays as written: an unknown name, empty braces, a
  // name after a space and a brace that never closes.
  EXPECT_EQ(format("{unknown} {} { a} {a", {{"a", "1"}}), "{unknown} {} { a} {a");
  EXPECT_EQ(format("{a}", {{"a", "{b}"}, {"b", "no"}}), "{b}");  // a value is never expanded again
  // The result is a set, so the second {min} adds nothing.
  EXPECT_EQ(placeholders("between {min} and {max}, {min}"), (std::set<std::string>{"max", "min"}));
}

TEST(TranslationLookup, FallsBackToEnglishThenTheKeyAndSwitchesAtOnce) {
  test::TempDir dir;
  // The key "b" exists only here, which is what makes the fallback visible once Russian is in use.
  test::write_text(dir.path() / "en.json", R"({"language": "en", "texts": {"a": "Mute", "b": "Only English",
      "n": {"one": "{count} person", "other": "{count} people"}}})");
  // The Russian plural has no "other", because whole numbers never fall into it in that language.
  test::write_text(dir.path() / "ru.json", R"({"language": "ru", "texts": {"a": "Заглушить",
      "n": {"one": "{count} человек", "few": "{count} человека", "many": "{count} человек"}}})");
  test::write_text(dir.path() / "pl.json", R"({"language": "pl", "texts": {"a": 5}})");
  Translator t(dir.path());
  EXPECT_EQ(t.text("a"), "Mute");
  EXPECT_EQ(t.plural("n", 1), "1 person");
  std::string error;
  ASSERT_TRUE(t.set_language("ru", error)) << error;
  EXPECT_EQ(t.language(), "ru");
  EXPECT_EQ(t.text("a"), "Заглушить");
  // The fallback works key by key: one text missing from the Russian file does not turn the rest
  // back to English.
  EXPECT_EQ(t.text("b"), "Only English");
  // With no text in either language the key itself comes back, so a lookup always has something to
  // show.
  EXPECT_EQ(t.text("missing.key"), "missing.key");
  // 3 takes "few", 11 takes "many" although it ends in 1, and 21 takes "one" again.
  EXPECT_EQ(t.plural("n", 3), "3 человека");
  EXPECT_EQ(t.plural("n", 11), "11 человек");
  EXPECT_EQ(t.plural("n", 21), "21 человек");

  EXPECT_FALSE(t.set_language("pl", error));  // a text that is not a text
  // The message has to name the offending key, so that whoever edits the catalog can find it.
  EXPECT_NE(error.find("\"a\""), std::string::npos) << error;
  // Russian was in use before the failed switch. A failure does not keep it but goes back to
  // English.
  EXPECT_EQ(t.language(), "en");
  EXPECT_EQ(t.text("a"), "Mute");
  EXPECT_FALSE(t.set_language("../en", error));
  EXPECT_FALSE(t.set_language("de", error));  // no such file
  EXPECT_EQ(t.text("a"), "Mute");
}

TEST(TranslationLanguage, TheSettingThenTheSystemThenEnglish) {
  // Region, script, encoding and modifier are cut off and the case is lowered: "ru_RU.UTF-8@euro"
  // gives "ru". Locales that name no language, and tags that do not begin with a proper language
  // code, give an empty string.
  const std::pair<const char *, const char *> bases[] = {
      {"de-DE", "de"},      {"pt_BR.UTF-8", "pt"}, {"ru_RU.UTF-8@euro", "ru"},
      {"sr-Latn-RS", "sr"}, {"FR", "fr"},          {"C", ""},
      {"POSIX", ""},        {"C.UTF-8", ""},       {"", ""},
      {"d3", ""},           {"../de", ""},
  };
  for (const auto &[tag, base] : bases) EXPECT_EQ(base_language(tag), base) << tag;

  // A shipped language in the setting wins over whatever the system prefers.
  EXPECT_EQ(choose_language("pl", {"de-DE"}), "pl");
  EXPECT_EQ(choose_language("system", {"de-DE", "en-US"}), "de");
  // An empty setting counts as "system". The list is walked in order: pt-BR has no catalog and is
  // passed over, then es-MX matches by its base "es".
  EXPECT_EQ(choose_language("", {"pt-BR", "es-MX"}), "es");
  EXPECT_EQ(choose_language("ja", {"ru-RU"}), "ru");  // a language we do not ship yields to the system
  EXPECT_EQ(choose_language("system", {"ja-JP"}), "en");
  EXPECT_EQ(choose_language("system", {}), "en");

  using S = std::optional<std::string>;
  // The first variable that is set and not empty answers alone; the later ones are not added as
  // further choices.
  EXPECT_EQ(languages_from_locale(S("fr_FR.UTF-8"), S("de_DE"), S("ru_RU")),
            std::vector<std::string>{"fr_FR.UTF-8"});
  // An empty value counts as unset, so the next variable is asked.
  EXPECT_EQ(languages_from_locale(S(""), S("de_DE"), S("ru_RU")), std::vector<std::string>{"de_DE"});
  EXPECT_EQ(languages_from_locale(std::nullopt, std::nullopt, S("ru_RU")), std::vector<std::string>{"ru_RU"});
  EXPECT_TRUE(languages_from_locale(std::nullopt, std::nullopt, std::nullopt).empty());
}

// The system's own answer: Windows (Wine) always names at least one language; on POSIX the variables.
TEST(TranslationLanguage, TheSystemNamesItsLanguages) {
#ifdef _WIN32
  // The answer depends on the machine, so the test only asks that the first entry has a usable
  // language part.
  const auto list = system_ui_languages();
  ASSERT_FALSE(list.empty());
  EXPECT_FALSE(base_language(list.front()).empty()) << list.front();
#else
  // Set to empty, LC_ALL hides a value from the machine that would otherwise win, and LC_MESSAGES
  // gets to answer.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "pl_PL.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(choose_language(FOLLOW_SYSTEM, system_ui_languages()), "pl");
  // With LC_MESSAGES gone, LANG is the last one left to answer.
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(choose_language(FOLLOW_SYSTEM, system_ui_languages()), "de");
#endif
}

// Every literal key the code looks up, and every key it builds from the settings table, is in English: a
// misspelt key would show itself on the screen.
TEST(TranslationSources, EveryKeyTheCodeUsesIsInEnglish) {
  const Catalog en = load("en");
  // The first parts of the English keys, "card" from "card.mute" for example. They tell a key from
  // other quoted texts with dots in them.
  std::set<std::string> areas;
  for (const auto &[key, _] : en.entries()) areas.insert(key.substr(0, key.find('.')));
  // Matches a whole quoted literal of lower-case parts joined by dots: "card.mute" gives "card" as
  // the first group and ".mute" as the second.
  const std::regex literal(R"re("([a-z]+)((?:\.[a-z0-9_]+)+)")re");
  std::size_t seen = 0;
  for (const char *part : {"ui", "app", "core"}) {
    for (const auto &f : fs::recursive_directory_iterator(fs::u8path(VESKAR_OVERLAY_SOURCE_DIR) / part)) {
      const auto ext = f.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(f.path());
      std::stringstream text;
      text << in.rdbuf();
      // The match iterator points into this string, so it must be a named variable that outlives
      // the loop.
      const std::string src = text.str();
      for (std::sregex_iterator m(src.begin(), src.end(), literal), end; m != end; ++m) {
        // A literal whose first part is no known area, such as a file name, is not taken for a
        // key.
        if (!areas.count((*m)[1].str())) continue;
        const std::string key = (*m)[1].str() + (*m)[2].str();
        if (key.back() == '_' || key.back() == '.') continue;  // a prefix the code completes
        ++seen;
        EXPECT_TRUE(en.find(key)) << f.path().filename().string() << ": " << key;
      }
    }
  }
  // If the pattern stopped matching the way keys are written, the loop above would check nothing
  // and pass.
  EXPECT_GT(seen, 40u);
  for (const auto &f : ui::settings_fields()) {
    // These keys are put together at run time from the field's key, so the scan of the sources
    // cannot see them whole.
    EXPECT_TRUE(en.find(std::string("settings.field.") + f.key)) << f.key;
    if (std::string_view(f.key) == "language") continue;  // languages are named in their own tongue
    for (const std::string &choice : f.choices)
      EXPECT_TRUE(en.find(std::string("settings.choice.") + f.key + "." + choice)) << f.key << " " << choice;
  }
  // Keys completed from a prefix, "stats.reset_" and "week" for example, are skipped by the scan
  // above and are spelt out here instead.
  for (const char *period : {"today", "week", "all"})
    for (const char *kind : {"stats.reset_", "stats.confirm_"})
      EXPECT_TRUE(en.find(std::string(kind) + period));
  // The table's English labels are the catalog's: the settings file's tools and the form agree.
  for (const auto &f : ui::settings_fields()) EXPECT_EQ(ui::field_label(f), f.label) << f.key;
}

// The program's one lookup: English built in (the same file), a switch seen by the next lookup and by
// text_generation, a missing catalog leaving English in use, and the language list behind the setting.
TEST(TranslationLookup, TheProgramsLookupSwitchesLanguageAtOnce) {
  const Catalog en = load("en");
  // Equal sizes, together with every English key being found below, mean that the built-in catalog
  // holds no key of its own.
  ASSERT_EQ(builtin_english().entries().size(), en.entries().size());
  for (const auto &[key, e] : en.entries()) {
    const Catalog::Entry *b = builtin_english().find(key);
    ASSERT_TRUE(b) << key;
    EXPECT_EQ(b->text, e.text) << key;
    EXPECT_EQ(b->forms, e.forms) << key;
  }
  std::string error;
  // The folder and the language are state of the whole process, which is why they are put back
  // further down.
  set_catalog_dir(catalog_dir());
  ASSERT_TRUE(set_ui_language("en", error)) << error;
  EXPECT_EQ(tr("card.mute"), "Mute");
  const std::uint64_t before = text_generation();
  ASSERT_TRUE(set_ui_language("ru", error)) << error;
  // Only a change is asked for, not a step of one.
  EXPECT_NE(text_generation(), before);
  EXPECT_EQ(ui_language(), "ru");
  // The expected text is read from the catalog, so a better translation does not break the test.
  EXPECT_EQ(tr("card.mute"), load("ru").find("card.mute")->text);
  EXPECT_EQ(tr_plural("overlay.hidden", 3), "ещё 3");
  EXPECT_EQ(tr("settings.not_taken", {{"errors", "x"}}), "Не принято: x");

  test::TempDir empty;  // a payload without the catalogs: English, never keys
  set_catalog_dir(empty.path());
  // Russian was in use until here. The failed switch drops it, and since the folder holds no
  // English file either, the answers below come from the built-in texts.
  EXPECT_FALSE(set_ui_language("de", error));
  EXPECT_EQ(tr("card.mute"), "Mute");
  EXPECT_EQ(tr_plural("overlay.hidden", 2), "+2 more");
  // Puts the real catalogs and English back for the tests that run later in the same process.
  set_catalog_dir(catalog_dir());
  ASSERT_TRUE(set_ui_language("en", error));

  const SettingRow *row = find_setting("language");
  ASSERT_TRUE(row);
  std::vector<std::string> expected{FOLLOW_SYSTEM};
  for (const Language &l : languages()) expected.push_back(l.code);
  // Order counts in this comparison: following the system comes first, then the languages as
  // listed.
  EXPECT_EQ(row->choices, expected);
  // A stored language that is not among the choices is read as following the system; a listed one
  // is kept.
  EXPECT_EQ(read_settings(Json{{"language", "ja"}}).language, FOLLOW_SYSTEM);
  EXPECT_EQ(read_settings(Json{{"language", "pl"}}).language, "pl");
}

}  // namespace
}  // namespace veskar::overlay::i18n
