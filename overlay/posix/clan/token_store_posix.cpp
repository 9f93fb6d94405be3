// The token store on Linux: the desktop's secret service through libsecret when the session bus
// offers one, else a file "<config>/veskar/account_token" of mode 0600 in a 0700 folder. The settings
// value only says which ("secret-service:v1" or "file:v1").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <cerrno>

#include "core/clan/token_store.h"
#include "veskar/system_error.h"
#include "veskar/unique_fd.h"

namespace veskar::overlay::clan {

namespace {

namespace fs = std::filesystem;
// These tags are saved in the settings and matched exactly by load() and forget(); changing one
// orphans tokens already stored under it.
constexpr std::string_view SECRET_VALUE = "secret-service:v1";
constexpr std::string_view FILE_VALUE = "file:v1";

// Store, lookup and clear must use the same schema and "key" attribute, or they will not find each
// other's item. The null name ends the attribute list.
const SecretSchema *schema() {
  static const SecretSchema s = {
      "org.veskar.Overlay.AccountToken",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Takes ownership of e and frees it, so the caller must not use it afterwards. Null is accepted.
std::string take_error(GError *e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return "secret service: " + text;
}

// Only looks for signs of a bus and does not connect, so store() must still cope with a bus that
// has no secret service.
bool session_bus_present() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Without the variable libsecret would try the bus in the runtime folder, which systemd sessions have.
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus");
}

// "token file: <why>", from errno.
std::string file_error() {
  return "token file: " + last_error_text();
}

}  // namespace

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither usable the folder stays
// empty, and store() then reports an error instead of writing a file.
TokenStore::TokenStore(TokenStoreOptions options) : options_(std::move(options)) {
  if (options_.config_dir.empty()) {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (xdg && *xdg == '/')
      options_.config_dir = xdg;
    else if (home && *home)
      options_.config_dir = fs::path(home) / ".config";
  }
}

// Worked out afresh on each call and only a forecast: store() may still end up using the file.
std::string TokenStore::where() const {
  return options_.use_secret_service && session_bus_present() ? "secret-service" : "file";
}

// Returns the tag of the place that really took the token. It has to be kept, because load() and
// forget() choose by it and not by where().
std::optional<std::string> TokenStore::store(std::string_view token, std::string &error) {
  if (where() == "secret-service") {
    GError *e = nullptr;
    // A string_view need not end in a null character, which the C call requires.
    const std::string t(token);
    if (secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Veskar: this PC's clan link",
                                   t.c_str(), nullptr, &e, "key", "account_token", nullptr))
      return std::string(SECRET_VALUE);
    // A bus without a secret service (a bare window manager): the file does the job.
    if (e) g_error_free(e);
  }
  if (options_.config_dir.empty()) {
    error = "no config folder for the token file";
    return std::nullopt;
  }
  const fs::path dir = options_.config_dir / "veskar";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories leaves an existing folder's mode alone and gives a new one the umask's, so
  // chmod sets 0700 in both cases.
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    error = "token folder: " + (ec ? ec.message() : last_error_text());
    return std::nullopt;
  }
  const fs::path file = dir / "account_token";
  // Written beside the target so the rename stays on one file system and swaps the token in one
  // step; a failure before it leaves the old token intact. A leftover temporary file is removed
  // first, since O_EXCL would fail on it.
  const fs::path temp = dir / "account_token.new";
  ::unlink(temp.c_str());
  // Created 0600 from the start (never widened by the umask, never through a planted link).
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    error = file_error();
    return std::nullopt;
  }
  const char *p = token.data();
  std::size_t left = token.size();
  bool ok = true;
  // write() may take only part: if 10 of 40 bytes go out, the next turn sends the other 30. An
  // interrupted call is repeated.
  while (left > 0 && ok) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Flushed before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  ok = ok && ::fsync(fd.get()) == 0;
  // Read errno now, because closing the descriptor may change it.
  if (!ok) error = file_error();
  fd.reset();
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = file_error();
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return std::string(FILE_VALUE);
}

std::optional<std::string> TokenStore::load(std::string_view settings_value, std::string &error) {
  if (settings_value == SECRET_VALUE) {
    GError *e = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &e, "key", "account_token", nullptr);
    if (!secret) {
      // A null result without an error means the service answered but holds no such item.
      error = e ? take_error(e) : "secret service: no token stored";
      return std::nullopt;
    }
    std::string token(secret);
    secret_password_free(secret);
    return token;
  }
  if (settings_value != FILE_VALUE) {
    error = "the stored token is not in a form this program writes";
    return std::nullopt;
  }
  const fs::path file = options_.config_dir / "veskar" / "account_token";
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    error = file_error();
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> token;
  // Checks the open descriptor, not the path, so the file examined is the one read. Mode 0600 &
  // 077 is 0 and passes; 0640 leaves 040 and is refused.
  if (::fstat(fd.get(), &st) != 0) {
    error = file_error();
  } else if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
    // Someone else's file, or one others can read: not a token we trust or keep using.
    error = "token file: not a private file of this user";
  } else if (st.st_size > 4096) {
    // Bounds the buffer allocated below from the file's own size; 4096 bytes still pass.
    error = "token file: too large";
  } else {
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    // One read must deliver the whole file; an error, returned as -1, lands in the same branch as
    // a short count.
    if (n == st.st_size)
      token = std::move(text);
    else
      error = "token file: short read";
  }
  return token;
}

// Clears only the place the tag names and ignores unknown tags. Failures are not reported, so the
// caller cannot tell whether anything was removed.
void TokenStore::forget(std::string_view settings_value) {
  if (settings_value == SECRET_VALUE) {
    secret_password_clear_sync(schema(), nullptr, nullptr, "key", "account_token", nullptr);
  } else if (settings_value == FILE_VALUE && !options_.config_dir.empty()) {
    ::unlink((options_.config_dir / "veskar" / "account_token").c_str());
  }
}

}  // namespace veskar::overlay::clan
