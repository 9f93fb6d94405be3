// The deployment seam on Linux: Mumble's XDG folders, POSIX file calls, realpath, /proc for the
// process list.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "deploy/system_deploy_env.h"
#include "veskar/unique_fd.h"

namespace veskar::deploy {

const char *const PLUGIN_FILE_NAME = "libVeskarPlugin.so";
const char *const REPLACED_FILE_NAME = "libVeskarPlugin.replaced.so";
const char *const MUMBLE_PROCESS_NAME = "mumble";

namespace {

using Fd = veskar::UniqueFd;

Error from_errno(int err, const fs::path &path) {
  return {static_cast<std::uint32_t>(err), path.string() + ": " + std::strerror(err)};
}

fs::path home_dir() {
  const char *home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the default under $HOME.
fs::path xdg_dir(const char *variable, const char *fallback) {
  const char *value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  fs::path home = home_dir();
  if (home.empty()) return {};
  return home / fallback;
}

bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The folder of the `mumble` program that $PATH names, links resolved as Mumble's own view of its
// program folder has them; empty when $PATH holds none.
fs::path program_folder() {
  const char *path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;  // a relative entry depends on where we were started
    fs::path exe = fs::path(std::string(dir)) / MUMBLE_PROCESS_NAME;
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.c_str(), X_OK) != 0) continue;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(exe.c_str(), nullptr), &std::free);
    return real ? fs::path(real.get()).parent_path() : exe.parent_path();
  }
  return {};
}

// The real uid of a process, from /proc/<pid>/status; -1 when it cannot be read (it ended meanwhile).
long long process_uid(const char *pid) {
  Fd fd(::open((std::string("/proc/") + pid + "/status").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  char buffer[4096];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return -1;
  buffer[n] = '\0';
  const char *line = std::strstr(buffer, "\nUid:");
  if (!line) return -1;
  char *end = nullptr;
  long long uid = std::strtoll(line + 5, &end, 10);
  return end == line + 5 ? -1 : uid;
}

}  // namespace

bool file_in_use(const Error &error) {
  return error.code == static_cast<std::uint32_t>(ETXTBSY) || error.code == static_cast<std::uint32_t>(EBUSY);
}

DeployEnv &system_env() {
  static SystemDeployEnv env;
  return env;
}

MumbleFolders SystemDeployEnv::mumble_folders() {
  MumbleFolders folders;
  fs::path data = xdg_dir("XDG_DATA_HOME", ".local/share");
  fs::path config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!data.empty()) {
    folders.user_dir = data / "Mumble" / "Mumble";
    folders.plugins_dir = folders.user_dir / "Plugins";
  }
  // Mumble's own order of places; it reads and rewrites the first file that exists.
  const char *name = "mumble_settings.json";
  if (fs::path program = program_folder(); !program.empty())
    folders.settings_candidates.push_back(program / name);
  if (!data.empty()) folders.settings_candidates.push_back(folders.user_dir / name);
  if (!config.empty()) {
    folders.settings_candidates.push_back(config / "Mumble" / "Mumble" / name);
    folders.settings_candidates.push_back(config / name);
  }
  return folders;
}

bool SystemDeployEnv::is_file(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SystemDeployEnv::is_dir(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> SystemDeployEnv::read_file(const fs::path &path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return from_errno(errno, path);
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno, path);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> SystemDeployEnv::write_file(const fs::path &path, std::string_view bytes, const fs::path &like) {
  // A file that takes another's place is born private and only then given the other's rights, so
  // its text (Mumble's file holds the client certificate) is never readable by more than before.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, like.empty() ? 0644 : 0600));
  if (fd.get() < 0) return from_errno(errno, path);
  if (!like.empty()) {
    struct stat st {};
    if (::stat(like.c_str(), &st) == 0) {
      mode_t mode = st.st_mode & 07777;
      // Only root may give a file away; for anyone else the owner is already the right one. A group
      // we may not hand it to gets none of the group's rights.
      if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return from_errno(errno, path);
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) return from_errno(errno, path);
        if (now.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(02070);
      }
      if (::fchmod(fd.get(), mode) != 0) return from_errno(errno, path);
    } else if (::fchmod(fd.get(), 0600) != 0) {
      return from_errno(errno, path);
    }
  }
  if (!write_all(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0)
    return from_errno(errno, path);
  if (::close(fd.release()) != 0) return from_errno(errno, path);
  return {};
}

Result<void> SystemDeployEnv::copy_over(const fs::path &from, const fs::path &to) {
  Result<std::string> bytes = read_file(from);
  if (!bytes) return bytes.error();
  // A new inode renamed over the old name: a process that mapped the old file keeps it intact.
  fs::path temp = to;
  temp += ".veskar-copy";
  struct stat st {};
  mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return from_errno(errno, to);
    if (!write_all(fd.get(), bytes->data(), bytes->size()) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return from_errno(err, to);
    }
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return from_errno(err, to);
  }
  return {};
}

Result<void> SystemDeployEnv::move_file(const fs::path &from, const fs::path &to, bool replace) {
  if (!replace) {
    // Refuses an existing target, as a move without replacing does on Windows. File systems without
    // the flag get a check first instead.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return from_errno(errno, to);
    if (::access(to.c_str(), F_OK) == 0) return from_errno(EEXIST, to);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return from_errno(errno, to);
  return {};
}

Result<void> SystemDeployEnv::remove_file(const fs::path &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return from_errno(errno, path);
  return {};
}

Result<void> SystemDeployEnv::create_dirs(const fs::path &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error{static_cast<std::uint32_t>(ec.value()), path.string() + ": " + ec.message()};
  if (!is_dir(path)) return from_errno(ENOTDIR, path);
  return {};
}

std::int64_t SystemDeployEnv::find_process(std::string_view name) {
  DIR *proc = ::opendir("/proc");
  if (!proc) return -1;
  const long long own_uid = static_cast<long long>(::getuid());
  std::int64_t found = 0;
  while (dirent *entry = ::readdir(proc)) {
    const char *id = entry->d_name;
    if (id[0] < '1' || id[0] > '9' || std::strspn(id, "0123456789") != std::strlen(id)) continue;
    Result<std::string> status = read_file(fs::path("/proc") / id / "comm");
    if (!status) continue;  // ended meanwhile
    std::string &comm = *status;
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // Another account's Mumble writes another settings file: it must not hold ours back.
    if (comm == name && process_uid(id) == own_uid) {
      found = std::strtoll(id, nullptr, 10);
      break;
    }
  }
  ::closedir(proc);
  return found;
}

fs::path SystemDeployEnv::canonical_path(const fs::path &path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) : fs::path();
}

}  // namespace veskar::deploy
