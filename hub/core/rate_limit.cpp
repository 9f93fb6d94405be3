/*
 * Keeps one counting window per key, opened by the key's first attempt and restarted once it has
 * run out. attempt does the counting, blocked only looks, and prune runs when a new key finds the
 * table full.
 */
#include "core/rate_limit.h"

namespace veskar::hub {

void RateLimiter::prune(int64_t now) {
  for (auto it = windows_.begin(); it != windows_.end();)
    it = (now - it->second.start >= window_) ? windows_.erase(it) : std::next(it);
}

bool RateLimiter::attempt(const std::string &key, int64_t now) {
  MutexLock lock(mutex_);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    if (windows_.size() >= max_keys_) prune(now);
    // Still full of live windows: refuse rather than forget someone's failures.
    if (windows_.size() >= max_keys_) return false;
    it = windows_.emplace(key, Window{now, 0}).first;
  }
  // A window exactly `window_` seconds old is over, the same bound that prune and blocked use.
  if (now - it->second.start >= window_) it->second = Window{now, 0};
  if (it->second.count >= max_attempts_) return false;
  ++it->second.count;
  return true;
}

bool RateLimiter::blocked(const std::string &key, int64_t now) {
  MutexLock lock(mutex_);
  auto it = windows_.find(key);
  return it != windows_.end() && now - it->second.start < window_ && it->second.count >= max_attempts_;
}

void RateLimiter::reset(const std::string &key) {
  MutexLock lock(mutex_);
  windows_.erase(key);
}

}  // namespace veskar::hub
