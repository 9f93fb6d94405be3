/*
 * Holds one process-wide Translator behind a mutex and answers each lookup from a shared_ptr to
 * it, so a swap never pulls a catalog away from a lookup in progress. current() builds the
 * translator on first need; set_ui_language() prepares a new one and swaps it in, and
 * set_catalog_dir() drops the old one.
 */
#include "core/i18n/tr.h"

#include <atomic>
#include <memory>

#include "veskar/thread_annotations.h"

namespace veskar::overlay::i18n {
namespace {

// The generated en_catalog.inc holds en.json as one raw string literal.
constexpr const char EN_JSON[] =
#include "core/i18n/en_catalog.inc"
    ;

struct State {
  Mutex mutex;
  std::filesystem::path dir GUARDED_BY(mutex);
  // Swapped whole; lookups keep the one they took.
  std::shared_ptr<const Translator> translator GUARDED_BY(mutex);
  std::atomic<std::uint64_t> generation{0};
};

State &state() {
  static State s;
  return s;
}

std::shared_ptr<const Translator> current() {
  State &s = state();
  MutexLock lock(s.mutex);
  if (!s.translator) s.translator = std::make_shared<const Translator>(s.dir, builtin_english());
  return s.translator;
}

}  // namespace

const Catalog &builtin_english() {
  static const Catalog english = [] {
    std::string error;
    auto c = Catalog::parse(EN_JSON, error);
    return c ? std::move(*c) : Catalog{};  // the build's own file: the catalog test reads it too
  }();
  return english;
}

std::string tr(std::string_view key, const Args &args) {
  return current()->text(key, args);
}

std::string tr_plural(std::string_view key, std::uint64_t count, Args args) {
  return current()->plural(key, count, std::move(args));
}

void set_catalog_dir(const std::filesystem::path &dir) {
  State &s = state();
  MutexLock lock(s.mutex);
  s.dir = dir;
  // Also forgets the chosen language: current() rebuilds the translator in English, so
  // set_ui_language() has to come after this call.
  s.translator.reset();
  s.generation.fetch_add(1);
}

bool set_ui_language(std::string_view code, std::string &error) {
  State &s = state();
  std::filesystem::path dir;
  {
    MutexLock lock(s.mutex);
    dir = s.dir;
  }
  // Not const yet, because set_language() changes it; once stored in s.translator it can only be
  // read.
  auto next = std::make_shared<Translator>(dir, builtin_english());
  const bool ok = next->set_language(code, error);  // read outside the lock: lookups go on meanwhile
  MutexLock lock(s.mutex);
  // With the same language and folder already in use, the generation stays put and pictures kept
  // for texts remain valid.
  if (s.translator && s.translator->language() == next->language() && s.dir == dir) return ok;
  s.translator = std::move(next);
  s.generation.fetch_add(1);
  return ok;
}

std::string ui_language() {
  return current()->language();
}

std::uint64_t text_generation() {
  return state().generation.load();
}

}  // namespace veskar::overlay::i18n
