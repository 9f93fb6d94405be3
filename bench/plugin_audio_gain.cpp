// The received-audio gain on 480-sample stereo buffers (10 ms at 48 kHz) with a gain set: nanoseconds
// per sample, and a count of allocations made while it runs, which must be zero.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "events.h"

// Sanitizer runtimes bring their own operator new; there the count is left out.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESKAR_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESKAR_SANITIZED 1
#endif

namespace {
std::atomic<long> allocations{0};
}

#ifndef VESKAR_SANITIZED
void *operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
#endif

using namespace veskar::plugin;

int main() {
  PluginState st;
  {
    MutexLock lock(st.gain_mutex);
    for (UserId u = 1; u <= 64; ++u) st.user_gain[u] = 1.5f;
  }
  constexpr uint32_t SAMPLES = 480;
  constexpr uint16_t CHANNELS = 2;
  std::vector<float> pcm(SAMPLES * CHANNELS);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
  const std::vector<float> source = pcm;

  constexpr int BUFFERS = 200000;
  const long before = allocations.load();
  double best_ns = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < BUFFERS; ++b) {
      // Copying back keeps the samples in range, so each pass does the same work.
      std::copy(source.begin(), source.end(), pcm.begin());
      apply_received_gain(st, pcm.data(), SAMPLES, CHANNELS, true, 32);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best_ns = std::min(best_ns, ns);
  }
  const long made = allocations.load() - before;
  const double per_sample = best_ns / (static_cast<double>(BUFFERS) * SAMPLES * CHANNELS);
  std::printf("bench_audio_gain: 480-sample stereo buffers, gain 1.5\n");
  std::printf("  %.3f ns per sample (including refilling the buffer), %.1f ns per buffer\n", per_sample,
              best_ns / BUFFERS);
#ifdef VESKAR_SANITIZED
  std::printf("  allocations: not counted in a sanitizer build\n");
#else
  std::printf("  allocations during the run: %ld\n", made);
#endif
  return made == 0 ? 0 : 1;
}
