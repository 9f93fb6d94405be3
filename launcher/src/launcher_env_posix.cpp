// POSIX side of the launcher's seam: {TEMP} is the per-user runtime folder, {HOME} is $HOME,
// {CACHE_DIR} is $XDG_CACHE_HOME or ~/.cache, the own path comes from /proc/self/exe.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "checksum.h"
#include "launcher_env.h"
#include "veskar/runtime_dir.h"
#include "veskar/unique_fd.h"

namespace veskar::launcher {
namespace {

constexpr std::size_t VALUE_LIMIT = 32767;

using Fd = veskar::UniqueFd;

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  bool write(std::span<const unsigned char> bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  Fd fd_;
};

std::optional<Text> non_empty_env(const char *name) {
  const char *value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return Text(value);
}

// Below this size a kept file is read through a small buffer that stays in the CPU's cache: mapping
// and unmapping cost more than the copy there (a dozen files of 1 MB in all: 0.41 ms read, 0.57 ms
// mapped). Larger files are mapped, which spares copying them and measured a little faster.
constexpr std::uint64_t MAP_FROM = std::uint64_t{1} << 20;

std::uint32_t read_checksum(int fd, std::uint64_t size) {
  unsigned char buffer[32768];
  std::uint32_t crc = 0;
  while (size > 0) {
    ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // unreadable, or shorter than it was a moment ago
    crc = crc32_update(crc, {buffer, static_cast<std::size_t>(n)});
    size -= static_cast<std::uint64_t>(n);
  }
  return stored_checksum(crc);
}

std::uint32_t mapped_checksum(int fd, std::uint64_t size) {
  const auto length = static_cast<std::size_t>(size);
  // Populated at once: every page is read, and one call beats a fault per page.
  void *view = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (view == MAP_FAILED) return 0;
  const std::uint32_t crc = entry_checksum({static_cast<const unsigned char *>(view), length});
  ::munmap(view, length);
  return crc;
}

class PosixEnv final : public LauncherEnv {
 public:
  std::optional<Text> env_get(std::string_view name) override {
    auto value = non_empty_env(std::string(name).c_str());
    if (value && value->size() > VALUE_LIMIT) return std::nullopt;
    return value;
  }
  void env_set(std::string_view name, const Text &value) override {
    ::setenv(std::string(name).c_str(), value.c_str(), 1);
  }
  void env_unset(std::string_view name) override { ::unsetenv(std::string(name).c_str()); }

  std::optional<Text> temp_folder() override { return veskar::runtime_dir(); }
  std::optional<Text> home_folder() override { return non_empty_env("HOME"); }
  std::optional<Text> cache_folder() override {
    auto cache = non_empty_env("XDG_CACHE_HOME");
    if (cache && cache->front() == '/') return cache;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home + "/.cache";
  }
  std::optional<Text> program_path() override {
    if (!program_path_) {
      char buf[4097];
      ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
      program_path_ = Text(buf, static_cast<std::size_t>(n));
    }
    return program_path_;
  }
  std::optional<Text> full_path(const Text &path) override {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    Text text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() + 1 > PATH_CAPACITY) return std::nullopt;
    return text;
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }
  std::int64_t now_filetime() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    constexpr std::int64_t EPOCH_DELTA = 11644473600;  // seconds from 1601 to 1970
    return (static_cast<std::int64_t>(ts.tv_sec) + EPOCH_DELTA) * 10000000 + ts.tv_nsec / 100;
  }
  std::uint32_t random_seed() override {
    timespec counter{};
    ::clock_gettime(CLOCK_MONOTONIC, &counter);
    std::uint64_t ticks = static_cast<std::uint64_t>(counter.tv_sec) * 1000000000u + counter.tv_nsec;
    auto address = reinterpret_cast<std::uintptr_t>(&counter);
    return process_id() ^ static_cast<std::uint32_t>(ticks >> 32) ^ static_cast<std::uint32_t>(ticks) ^
           static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32) ^
           static_cast<std::uint32_t>(address);
  }

  std::uint32_t file_checksum(const Text &path) override {
    // A link is never a kept file, whatever it points to.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size < MAP_FROM ? read_checksum(fd.get(), size) : mapped_checksum(fd.get(), size);
  }
  MakeDirectory make_directory(const Text &path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return MakeDirectory::created;
    return errno == EEXIST ? MakeDirectory::already_exists : MakeDirectory::failed;
  }
  std::unique_ptr<OutputFile> create_file(const Text &path, bool executable) override {
    // A link that appeared since the extraction removed it is refused (ELOOP), never written through.
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0777 : 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixOutputFile>(fd);
  }
  long last_error() override { return errno; }

  PathKind path_kind(const Text &path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::missing : PathKind::other;
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
  }
  bool remove_entry(const Text &path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }
  bool folder_is_own(const Text &path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  }

 private:
  std::optional<Text> program_path_;
};

}  // namespace

LauncherEnv &system_env() {
  static PosixEnv env;
  return env;
}

}  // namespace veskar::launcher
