// The statistics file's bytes through TalkStats' loader (which keeps an unparsable file aside), the
// periods, a feed and a save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/talk_stats.h"

using namespace veskar::overlay;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A memory-backed folder when there is one: the saves flush every file to the disk.
  static const fs::path base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  // The folder goes with the process; a set-aside ".bad-" file is one more entry in it.
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder{base / ("veskar-fuzz-stats-" + std::to_string(getpid()))};
  const fs::path &dir = folder.path;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  {
    std::ofstream out(dir / TalkStats::FILE, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  auto now = std::chrono::steady_clock::time_point{};
  TalkStats stats(
      dir, [&] { return now; }, [] { return std::chrono::sys_days{std::chrono::year{2026} / 10 / 5}; });
  for (Period p : {Period::today, Period::week, Period::all}) {
    for (const auto &[channel, secs] : stats.channels(p)) {
      (void)TalkStats::clock(secs);
      (void)stats.ranking(p, channel);
    }
    (void)stats.ranking(p, std::nullopt);
  }
  now += std::chrono::milliseconds(100);
  stats.feed({{"Ann", "Lobby"}});
  if (!stats.save()) __builtin_trap();
  return 0;
}
