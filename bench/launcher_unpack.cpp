// bench_launcher: the launcher's warm start (every file already unpacked and unchanged) against the
// floor of the same run, decoding the same frame to nowhere plus CRC-32 of the same bytes; and the
// peak resident memory of a warm start, 100 MB of attached data against 1 MB. Each figure comes from
// a fresh process of this program, reading the attached data through a read-only file mapping as the
// launcher reads its linked data.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "extract.h"
#include "launcher_env.h"
#include "launcher_spawn.h"
#include "payload_stream.h"
#include "veskar/mapped_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace veskar::launcher;

namespace {

// Alternating rounds of warm start and floor; the fastest of each counts. Small payloads take
// fractions of a millisecond, where a busy machine's noise is largest, so they get more rounds.
int repetitions(std::size_t payload_bytes) {
  return payload_bytes < (8u << 20) ? 41 : 15;
}

// Text-like runs with some noise: roughly the ratio of a program folder.
void fill(std::string &out, std::size_t n, std::uint32_t seed) {
  static const char *const WORDS[] = {"overlay ", "channel ", "talking ",         "Veskar ",
                                      "mute ",    "volume ",  "\x00\x01\x02\x03", "plugin ",
                                      "window ",  "state ",   "{\"id\":",         "},\n"};
  std::mt19937 rng(seed);
  out.reserve(out.size() + n);
  std::size_t end = out.size() + n;
  while (out.size() < end) {
    if (rng() % 20 == 0) {
      for (int i = 0; i < 32 && out.size() < end; ++i) out.push_back(static_cast<char>(rng()));
    } else {
      const char *w = WORDS[rng() % std::size(WORDS)];
      std::size_t len = std::max<std::size_t>(std::strlen(w), 4);
      out.append(w, std::min(len, end - out.size()));
    }
  }
}

void put_le(std::string &out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string make_payload(std::size_t total, int entries) {
  std::string archive;
  double weight_sum = 0;
  for (int i = 0; i < entries; ++i) weight_sum += 1.0 / (i + 1);
  for (int i = 0; i < entries; ++i) {
    std::string name =
        i == 0 ? "Veskar.exe" : "lib\\part" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".bin";
    std::string data;
    fill(data, static_cast<std::size_t>(total * (1.0 / (i + 1)) / weight_sum),
         static_cast<std::uint32_t>(i + 1));
    for (char c : name) put_le(archive, static_cast<unsigned char>(c), 2);
    put_le(archive, 0, 2);
    put_le(archive, data.size(), 8);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    put_le(archive, crc == 0 ? 1 : crc, 4);
    archive += data;
  }
  put_le(archive, 0, 2);

  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  int window_log = 10;
  while (window_log < 27 && (std::size_t{1} << window_log) < archive.size()) ++window_log;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  std::string frame(ZSTD_compressBound(archive.size()), '\0');
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{archive.data(), archive.size(), 0};
  while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  frame.resize(out.pos);
  std::string payload = "ZRW" + frame;
  put_le(payload, payload.size(), 8);
  return payload;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One unpack phase: open the stream, walk and keep or write every entry, free the decoder. The payload
// is a read-only file view here as in the launcher, so its decoded pages are released the same way.
bool unpack_once(std::span<const unsigned char> payload, const std::string &target) {
  PayloadStream stream(payload, {.release_read_input = true});
  if (stream.open() != PayloadOpen::ok) return false;
  ArchiveReader reader(stream);
  Extractor extractor(system_env(), Text(target.begin(), target.end()));
  bool ok = extractor.run(reader).status == ExtractResult::Status::ok;
  stream.close();
  return ok;
}

double floor_once(std::span<const unsigned char> payload) {
  auto t = Clock::now();
  ZSTD_DCtx *dctx = ZSTD_createDCtx();
  std::vector<unsigned char> window(PayloadStream::WINDOW_SIZE);
  ZSTD_inBuffer in{payload.data() + 3, payload.size() - 3, 0};
  uLong crc = 0;
  for (;;) {
    ZSTD_outBuffer out{window.data(), window.size(), 0};
    std::size_t r = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(r)) break;
    crc = crc32(crc, window.data(), static_cast<uInt>(out.pos));
    if (r == 0) break;
  }
  ZSTD_freeDCtx(dctx);
  double ms = ms_since(t);
  // Keeps the checksum live, so the work cannot be optimised away.
  if (crc == 0x12345678) std::puts("");
  return ms;
}

// The file checks of a warm start alone: the checksum of every file already unpacked, as the
// launcher takes it through the system. Shows how much of the warm start is the system's file calls.
double file_checks_once(const std::vector<Text> &files) {
  auto t = Clock::now();
  std::uint32_t mix = 0;
  for (const Text &file : files) mix ^= system_env().file_checksum(file);
  double ms = ms_since(t);
  if (mix == 0x12345678) std::puts("");
  return ms;
}

std::vector<Text> files_below(const fs::path &folder) {
  std::vector<Text> files;
  for (const auto &item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path().native());
  }
  return files;
}

// "measure": warm unpacks and floors alternately, the fastest of each (the least disturbed by other
// work on the machine); "peak": one warm unpack and the peak resident memory; "cold": the first unpack.
int child_main(const std::vector<std::string> &args) {
  const std::string &mode = args[0];
  veskar::MappedFile payload(args[1]);
  if (payload.bytes().empty()) return 3;
  std::ofstream result(args.back());
  if (mode == "measure") {
    std::vector<double> warm, floor, checks;
    const std::vector<Text> files = files_below(args[2]);
    for (int i = 0, n = repetitions(payload.bytes().size()); i < n; ++i) {
      auto t = Clock::now();
      if (!unpack_once(payload.bytes(), args[2])) return 4;
      warm.push_back(ms_since(t));
      floor.push_back(floor_once(payload.bytes()));
      checks.push_back(file_checks_once(files));
    }
    result << *std::min_element(warm.begin(), warm.end()) << " "
           << *std::min_element(floor.begin(), floor.end()) << " "
           << *std::min_element(checks.begin(), checks.end()) << "\n";
  } else if (mode == "peak" || mode == "cold") {
    if (!unpack_once(payload.bytes(), args[2])) return 4;
    result << veskar::bench::peak_resident_bytes() << " " << veskar::bench::resident_bytes(payload.bytes())
           << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return child_main(std::vector<std::string>(argv + 1, argv + argc));

  fs::path dir =
      fs::temp_directory_path() / ("veskar-bench-launcher-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  struct Size {
    const char *label;
    std::size_t bytes;
    int entries;
    double unpack_ms = 0, floor_ms = 0, checks_ms = 0, compressed_mb = 0;
    std::uint64_t peak = 0, payload_resident = 0;
  };
  Size sizes[] = {{"1 MB", 1 << 20, 12}, {"100 MB", 100u << 20, 78}};
  bool ok = true;
  for (Size &s : sizes) {
    fs::path file = dir / (std::to_string(s.bytes) + ".payload");
    {
      std::string payload = make_payload(s.bytes, s.entries);
      std::ofstream(file, std::ios::binary)
          .write(payload.data(), static_cast<std::streamsize>(payload.size()));
    }
    s.compressed_mb = fs::file_size(file) / 1048576.0;
    fs::path target = dir / ("target-" + std::to_string(s.bytes));
    fs::path result = dir / "result.txt";
    if (veskar::bench::run_self({"cold", file.string(), target.string(), result.string()}) != 0 ||
        veskar::bench::run_self({"peak", file.string(), target.string(), result.string()}) != 0) {
      std::printf("%s: unpack failed\n", s.label);
      ok = false;
      continue;
    }
    std::ifstream(result) >> s.peak >> s.payload_resident;
    if (veskar::bench::run_self({"measure", file.string(), target.string(), result.string()}) != 0)
      ok = false;
    std::ifstream(result) >> s.unpack_ms >> s.floor_ms >> s.checks_ms;
    std::printf(
        "%-7s payload %6.1f MB compressed: warm unpack %8.2f ms, floor (decode + CRC-32) %8.2f ms, "
        "ratio %.3f (target <= 1.1): %s; peak RSS %.1f MB, of the payload still resident after it %.1f MB\n"
        "        of the warm unpack, checking the %d unpacked files alone (their file calls and CRC-32): "
        "%.2f ms\n",
        s.label, s.compressed_mb, s.unpack_ms, s.floor_ms, s.unpack_ms / s.floor_ms,
        s.unpack_ms <= 1.1 * s.floor_ms ? "met" : "missed", s.peak / 1048576.0,
        s.payload_resident / 1048576.0, s.entries, s.checks_ms);
  }
  double window = 128.0;  // the decoder's window for the 100 MB frame, 2^27 bytes, in MB
  double diff = (static_cast<double>(sizes[1].peak) - static_cast<double>(sizes[0].peak)) / 1048576.0;
  std::printf("peak RSS 100 MB - 1 MB: %.1f MB (target <= decoder window %.0f MB + 1 MB): %s\n", diff, window,
              diff <= window + 1 ? "met" : "missed");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
