/*
 * Keeps the overlay's settings in one JSON file and turns whatever is on disk into an object that
 * holds at least the default keys. A load goes from read_file through parse_settings_text and
 * migrate_theme to merged_over, which lays the saved members over DEFAULTS(). When migrate_theme
 * changed something, the migrated members are saved before that merge. migrate_config has to run
 * before the first save_cfg, because once the config file exists it takes nothing over.
 */
#include "core/settings.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/json_tree.h"
#include "core/logger.h"
#include "core/platform.h"

namespace veskar::overlay {
namespace fs = std::filesystem;

namespace {

constexpr const char *CONFIG_NAME = "overlay_config.json";
constexpr int REPLACE_ATTEMPTS = 5;
constexpr std::chrono::milliseconds REPLACE_RETRY{20};

// An empty file gives an empty string, not nullopt, since copying no characters marks only out as
// failed; load_cfg then cannot parse it and sets it aside.
std::optional<std::string> read_file(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string random_part() {
  static thread_local std::mt19937_64 rng{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(12, 'x');
  // sizeof counts the terminating zero: 37 - 1 leaves the 36 letters and digits.
  for (char &c : out) c = digits[rng() % (sizeof(digits) - 1)];
  return out;
}

std::string stamp_now() {
  char buf[32] = {};
  // UTC: the stamp only has to be unique and sortable, not local.
  if (auto tm = utc_tm(std::time(nullptr))) std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &*tm);
  return buf;
}

}  // namespace

std::optional<Json> parse_settings_text(std::string_view text) {
  Json out;
  JsonTreeBuilder builder(out, MAX_DEPTH);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return out;
}

// saved's members over a copy of base, in one pass: base's keys keep their places, new keys follow
// in saved's order.
Json merged_over(const Json &base, const Json &saved) {
  // Members are reached by position because an ordered object searches its keys one after another,
  // which would make a large merge quadratic. With base {a:1, b:2} and saved {b:3, c:4} the result
  // is {a:1, b:3, c:4}; a nested object is replaced whole, not merged.
  Json result = base;
  Json::object_t::Container &members = result.get_ref<Json::object_t &>();
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
  for (const auto &[key, value] : saved.items()) {
    if (const auto it = index.find(key); it != index.end()) {
      members[it->second].second = value;
    } else {
      index.emplace(key, members.size());
      members.emplace_back(key, value);
    }
  }
  return result;
}

const Json &DEFAULTS() {
  static const Json defaults = [] {
    Json d = Json::object();
    // Rows without with_defaults stay out, so a loaded object lacks them until they are saved;
    // read_settings supplies their default.
    for (const SettingRow &setting : setting_rows())
      if (setting.with_defaults) d[setting.key] = setting.fallback;
    return d;
  }();
  return defaults;
}

// Versions before the two overlay styles kept a boolean "transparent" and called the stock theme
// "classic"; the oldest ones kept the accent as "color".
bool migrate_theme(Json &cfg) {
  if (!cfg.is_object()) return false;
  bool changed = false;
  if (auto it = cfg.find("transparent"); it != cfg.end()) {
    // An overlay_style already present wins, and a value that is not a boolean is dropped:
    // {"transparent": false} alone becomes "panel".
    if (it->is_boolean() && !cfg.contains("overlay_style"))
      cfg["overlay_style"] = it->get<bool>() ? "transparent" : "panel";
    // Erased by key, because adding overlay_style can move the members and invalidate the
    // iterator.
    cfg.erase("transparent");
    changed = true;
  }
  if (auto it = cfg.find("theme");
      it != cfg.end() && it->is_string() && it->get<std::string>() == "classic") {
    *it = "default";
    changed = true;
  }
  if (auto it = cfg.find("color"); it != cfg.end()) {
    if (it->is_string() && !cfg.contains("accent_color")) cfg["accent_color"] = *it;
    cfg.erase("color");
    changed = true;
  }
  return changed;
}

SettingsStore::SettingsStore(fs::path install_dir, std::optional<fs::path> legacy_dir)
    : install_dir_(std::move(install_dir)),
      legacy_dir_(std::move(legacy_dir)),
      config_dir_(install_dir_ / "config"),
      config_file_(config_dir_ / CONFIG_NAME) {}

bool SettingsStore::migrate_config() const {
  std::error_code ec;
  if (fs::exists(config_file_, ec)) return false;
  std::vector<fs::path> older{install_dir_ / CONFIG_NAME};
  if (legacy_dir_) older.push_back(*legacy_dir_ / CONFIG_NAME);
  for (const auto &old : older) {
    if (!fs::is_regular_file(old, ec)) continue;
    fs::create_directories(config_dir_, ec);
    // skip_existing leaves alone a config file that appeared since the check above. A copy that
    // fails moves on to the next candidate.
    if (fs::copy_file(old, config_file_, fs::copy_options::skip_existing, ec)) {
      log_line("settings taken over from " + path_utf8(old));
      return true;
    }
  }
  return false;
}

Json SettingsStore::load_cfg() const {
  std::error_code ec;
  fs::create_directories(config_dir_, ec);
  Json result = DEFAULTS();
  auto text = read_file(config_file_);
  if (!text) return result;  // missing (or unreadable): defaults, and nothing to keep aside

  std::optional<Json> parsed = parse_settings_text(*text);
  if (!parsed || !parsed->is_object()) {
    // Keep the user's file for him to recover; the next save must not be able to overwrite it.
    fs::path aside = config_file_;
    aside += ".bad-" + stamp_now();
    if (Result<void> kept = replace_file(config_file_, aside); !kept)
      log_line("settings file unreadable, could not keep it: " + kept.error().text);
    else
      log_line("settings file unreadable, kept as " + path_utf8(aside.filename()));
    return result;
  }
  Json &saved = *parsed;
  // Only the file's own members are written back, without the defaults. If this save fails, the
  // migrated values still serve this load and the next load migrates again.
  if (migrate_theme(saved)) save_cfg(saved);
  return merged_over(result, saved);
}

bool SettingsStore::save_cfg(const Json &cfg, std::string *error) const {
  auto fail = [&](std::string why) {
    if (error) *error = why;
    log_line("settings save failed: " + why);
    return false;
  };
  std::error_code ec;
  fs::create_directories(config_dir_, ec);
  // In the target's own folder, so the final swap stays on one volume.
  const fs::path tmp = config_dir_ / (".overlay_config." + random_part() + ".tmp");
  std::string text;
  try {
    // Bytes that are not valid UTF-8 become the replacement character instead of making dump
    // throw.
    text = cfg.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  {
    // The block closes the stream before flush_file and replace_file work on the path.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + path_utf8(tmp.filename()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return fail("cannot write " + path_utf8(tmp.filename()));
    }
  }
  if (Result<void> flushed = flush_file(tmp); !flushed) {
    fs::remove(tmp, ec);
    return fail(flushed.error().text);
  }
  // The last failure returns before the pause, so five attempts sleep four times, 80 ms or a
  // little more, on the calling thread.
  for (int attempt = 1;; ++attempt) {
    Result<void> replaced = replace_file(tmp, config_file_);
    if (replaced) return true;
    if (attempt == REPLACE_ATTEMPTS) {
      fs::remove(tmp, ec);
      return fail(replaced.error().text);
    }
    std::this_thread::sleep_for(REPLACE_RETRY);
  }
}

}  // namespace veskar::overlay
