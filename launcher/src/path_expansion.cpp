/*
 * Expands a path pattern in one pass: plain characters go straight to the output, and a name in
 * braces is resolved once its closing brace arrives. A step that fails ends the whole expansion,
 * so no partial path gets out. Time and random values are looked up in the environment first and
 * stored there when newly made, so the first expansion that needs one fixes it for the later ones.
 */
#include "path_expansion.h"

#include <cstdio>

namespace veskar::launcher {
namespace {

constexpr std::size_t NAME_CAPACITY = 1024;
constexpr std::size_t ENV_NAME_LIMIT = 39;

Char lower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(TextView a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(static_cast<Char>(b[i]))) return false;
  }
  return true;
}

bool all_digits(const Text &s) {
  if (s.empty()) return false;
  for (Char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Serves one expansion: run() moves the output away at its end, so the object is not to be run
// twice.
class Expansion {
 public:
  Expansion(LauncherEnv &env, std::size_t capacity) : env_(env), capacity_(capacity) {}

  std::optional<Text> run(TextView pattern) {
    if (capacity_ == 0) return std::nullopt;
    bool collecting = false;
    Text name;
    for (Char c : pattern) {
      if (c == '{') {
        collecting = true;
        name.clear();
      } else if (c == '}') {
        // A closing brace with nothing open would otherwise vanish silently.
        if (!collecting || !resolve(name)) return std::nullopt;
        collecting = false;
      } else if (collecting) {
        if (name.size() + 1 >= NAME_CAPACITY) return std::nullopt;
        name.push_back(c);
      } else if (!append(TextView(&c, 1))) {
        return std::nullopt;
      }
    }
    return std::move(out_);
  }

 private:
  bool append(TextView value) {
    // The 1 is the terminator: a capacity of 4096 takes 4095 characters. The check comes before
    // the append, so a refused value leaves the output as it was.
    if (out_.size() + value.size() + 1 > capacity_) return false;
    out_.append(value);
    return true;
  }

  // Removes trailing separators of the value just appended, never reaching before `start`.
  void strip_separators(std::size_t start) {
    while (out_.size() > start && out_.back() == SEPARATOR) out_.pop_back();
  }

  // Strips only what the folder itself brought: "/tmp/" followed by "/x" in the pattern gives
  // "/tmp/x", and separators written before the placeholder stay.
  bool append_folder(const std::optional<Text> &folder) {
    if (!folder) return false;
    std::size_t start = out_.size();
    if (!append(*folder)) return false;
    strip_separators(start);
    return true;
  }

  bool append_stored(std::string_view var, Text (Expansion::*compute)()) {
    if (auto stored = env_get_copy(env_, var)) return append(*stored);
    Text value = (this->*compute)();
    // Stored before the append, so the value is kept even when this path turns out too long.
    env_set(env_, var, value);
    return append(value);
  }

  Text make_time() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(env_.now_filetime()));
    return widen_ascii(buf);
  }

  // Divides by 10, then keeps the last six digits, zero-padded: 10000420 gives 1000042 and then
  // "000042".
  Text make_time_us() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06ld", static_cast<long>((env_.now_filetime() / 10) % 1000000));
    return widen_ascii(buf);
  }

  Text make_random() { return random_text(env_.random_seed()); }

  bool resolve(const Text &name) {
    // With no temporary folder (on POSIX: a runtime folder refused because another account planted
    // it) the expansion fails: going on would turn "{TEMP}\Veskar" into a folder at the root.
    if (equals_ignoring_case(name, "TEMP")) return append_folder(env_.temp_folder());
    if (equals_ignoring_case(name, "HOME")) return append_folder(env_.home_folder());
    if (equals_ignoring_case(name, "CACHE_DIR")) return append_folder(env_.cache_folder());
    if (equals_ignoring_case(name, "PROGRAM")) {
      auto program = env_.program_path();
      return program && !program->empty() && append(*program);
    }
    if (equals_ignoring_case(name, "PROGRAM_BASE")) {
      std::size_t start = out_.size();
      if (!resolve(VESKAR_T("PROGRAM"))) return false;
      // Measured from `start`, so only the program's own text can lose the suffix: "App.EXE"
      // becomes "App".
      if (out_.size() - start >= 4 && equals_ignoring_case(TextView(out_).substr(out_.size() - 4), ".exe")) {
        out_.resize(out_.size() - 4);
      }
      return true;
    }
    if (equals_ignoring_case(name, "PROGRAM_DIR")) {
      std::size_t start = out_.size();
      if (!resolve(VESKAR_T("PROGRAM"))) return false;
      std::size_t cut = out_.rfind(SEPARATOR);
      // A separator before `start` belongs to the pattern and must not be cut at; a program path
      // without one stays whole.
      if (cut != Text::npos && cut >= start) out_.resize(cut);
      return true;
    }
    if (equals_ignoring_case(name, "PID")) {
      // A stored id wins over this process's own. It must be digits only, so it cannot bring
      // separators into the path; an empty one fails too.
      if (auto parent = env_get_copy(env_, PARENT_VAR)) return all_digits(*parent) && append(*parent);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(env_.process_id()));
      return append(widen_ascii(buf));
    }
    if (equals_ignoring_case(name, "RANDOM")) return append_stored(RANDOM_VAR, &Expansion::make_random);
    if (equals_ignoring_case(name, "TIME_US")) return append_stored(TIME_US_VAR, &Expansion::make_time_us);
    if (equals_ignoring_case(name, "TIME")) return append_stored(START_VAR, &Expansion::make_time);
    return false;
  }

  LauncherEnv &env_;
  std::size_t capacity_;
  Text out_;
};

}  // namespace

std::optional<Text> expand_path_spec(LauncherEnv &env, TextView pattern, std::size_t capacity) {
  return Expansion(env, capacity).run(pattern);
}

std::array<std::uint8_t, 8> random_bytes(std::uint32_t seed) {
  // From 0 the shifts and xors would yield only zeros. Seed 1 becomes 0x42021 after the first
  // round, so its first byte is 0x21.
  std::uint32_t x = seed == 0 ? 1 : seed;
  std::array<std::uint8_t, 8> bytes{};
  for (auto &b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x & 0xFF);
  }
  return bytes;
}

Text random_text(std::uint32_t seed) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto bytes = random_bytes(seed);
  Text text;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Fewer than 6 bits are waiting when a byte comes in, so older bits may fall off the top
    // unnoticed.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(static_cast<Char>(ALPHABET[(acc >> bits) & 0x3F]));
    }
  }
  // The 64 bits fill ten characters and leave 4, which are shifted up by 2 to make the eleventh.
  if (bits > 0) text.push_back(static_cast<Char>(ALPHABET[(acc << (6 - bits)) & 0x3F]));
  return text;
}

Text widen_ascii(std::string_view ascii) {
  Text out;
  out.reserve(ascii.size());
  // Through unsigned char, so a byte of 0x80 or more is not sign-extended where Char is wider.
  for (char c : ascii) out.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  return out;
}

std::optional<Text> env_get_copy(LauncherEnv &env, std::string_view name) {
  if (name.size() > ENV_NAME_LIMIT) return std::nullopt;
  return env.env_get(name);
}

void env_set(LauncherEnv &env, std::string_view name, const Text &value) {
  if (name.size() <= ENV_NAME_LIMIT) env.env_set(name, value);
}

void env_unset(LauncherEnv &env, std::string_view name) {
  if (name.size() <= ENV_NAME_LIMIT) env.env_unset(name);
}

}  // namespace veskar::launcher
