// Counts attempts per key (an account, an address) in a fixed window and says when a key has had
// enough. Any thread: one lock guards the table. The table forgets keys whose window has passed and
// holds at most `max_keys`, so a flood of made-up names cannot grow it without end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "veskar/thread_annotations.h"

namespace veskar::hub {

class RateLimiter {
 public:
  RateLimiter(int max_attempts, int64_t window_seconds, std::size_t max_keys = 100000)
      : max_attempts_(max_attempts), window_(window_seconds), max_keys_(max_keys) {}

  // Whether one more attempt is allowed now; counts it when it is.
  bool attempt(const std::string &key, int64_t now) EXCLUDES(mutex_);
  // Whether the key is over its limit, without counting.
  bool blocked(const std::string &key, int64_t now) EXCLUDES(mutex_);
  // Forgets the key (a successful sign-in clears the account's failures).
  void reset(const std::string &key) EXCLUDES(mutex_);

 private:
  struct Window {
    int64_t start = 0;
    int count = 0;
  };
  void prune(int64_t now) REQUIRES(mutex_);

  const int max_attempts_;
  const int64_t window_;
  const std::size_t max_keys_;
  Mutex mutex_;
  std::unordered_map<std::string, Window> windows_ GUARDED_BY(mutex_);
};

}  // namespace veskar::hub
