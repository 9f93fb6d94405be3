// The one lookup every text the overlay shows goes through: tr("card.mute"),
// tr("card.nickname", {{"nickname", name}}), tr_plural("overlay.hidden", n). Keys and the English texts
// live in assets/lang/en.json (overlay/core/i18n/catalogs/en.json), which is also built into the program,
// so a text is English until a catalog is chosen and never a bare key when the payload lacks a file.
//
// Any thread: the language is swapped whole under a lock, and a lookup sees either the old catalog or
// the new one. Whoever shows texts must draw them again after set_ui_language() (see text_generation()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/i18n/catalog.h"

namespace veskar::overlay::i18n {

// The text of `key` in the language in use, else in English, else the key itself; "{name}" filled.
std::string tr(std::string_view key, const Args &args = {});
// The plural form of `key` for `count` by the language's rules, "{count}" set to it.
std::string tr_plural(std::string_view key, std::uint64_t count, Args args = {});

// Where the catalog files are (the payload's assets/lang beside the program). Until it is called, or
// when a file is missing there, only the built-in English is known.
void set_catalog_dir(const std::filesystem::path &dir);
// Switches every later lookup to `code` ("en", "de", ...). False with the reason in error, and English
// in use, when its catalog cannot be read.
bool set_ui_language(std::string_view code, std::string &error);
std::string ui_language();
// Changes with every switch of the language: a picture or size kept for a text is stale once it moves.
std::uint64_t text_generation();

// The English catalog built into the program (the en.json of the build).
const Catalog &builtin_english();

}  // namespace veskar::overlay::i18n
